import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { MainStore } from '../main/store.svelte';
import { FakeShell, flush, uninstall } from '../test/fake-shell';
import type { FileEntry } from '../lib/types';
import { pictureNames, pictureType, positionText, stepTarget } from './pictures';
import { isPicture } from './viewer-store.svelte';

const file = (name: string, more: Partial<FileEntry> = {}): FileEntry => ({
  name,
  is_dir: false,
  is_symlink: false,
  size: 10,
  mtime: 0,
  ...more,
});

describe('picture names and media types', () => {
  it.each([
    ['Photo.JPG', 'image/jpeg'],
    ['a.jpeg', 'image/jpeg'],
    ['logo.Svg', 'image/svg+xml'],
    ['fav.ico', 'image/x-icon'],
    ['x.avif', 'image/avif'],
    ['png', 'image/png'],
    ['archive.png.bak', null],
    ['notes.txt', null],
    ['trailing.', null],
  ])('%s → %s', (name, type) => expect(pictureType(name)).toBe(type));

  it('lists picture files in display order, without folders, other files or names the pane hides', () => {
    const entries = [
      file('b.png'),
      file('Photo.JPG'),
      file('archive.png.bak'),
      file('shots.png', { is_dir: true }),
      file('hidden.gif'),
      file('a.txt'),
    ];
    const order = ['shots.png', 'Photo.JPG', 'a.txt', 'archive.png.bak', 'b.png'];
    expect(pictureNames(order, entries)).toEqual(['Photo.JPG', 'b.png']);
  });

  it('steps without wrapping around and says the position', () => {
    const names = ['a.png', 'b.png', 'c.png'];
    expect(positionText(names, 'b.png')).toBe('2 of 3');
    expect(positionText(['a.png'], 'a.png')).toBe('');
    expect(stepTarget(names, 'b.png', 1)).toBe('c.png');
    expect(stepTarget(names, 'b.png', -1)).toBe('a.png');
    expect(stepTarget(names, 'c.png', 1)).toBeNull();
    expect(stepTarget(names, 'a.png', -1)).toBeNull();
    expect(stepTarget(names, 'gone.png', 1)).toBeNull();
  });
});

describe('viewer and editing', () => {
  let shell: FakeShell;
  let store: MainStore;
  beforeEach(() => {
    shell = new FakeShell().install();
    store = new MainStore();
    store.local.show({
      ...store.local.view(),
      path: '/p',
      entries: [
        file('a.png'),
        file('b.png', { size: 26_214_401 }),
        file('c.png'),
        file('t.txt', { size: 1_048_577 }),
        file('u.txt', { size: 1_048_576 }),
      ],
    });
    store.local.cursor.viewOrder = ['a.png', 'b.png', 'c.png', 't.txt', 'u.txt'];
  });
  afterEach(uninstall);

  it('refuses files over the limits from the listed size, before any command', async () => {
    const t = store.local.entries.find((e) => e.name === 't.txt');
    await store.viewer.viewEntry('local', t!);
    expect(store.status).toBe('File too large to view (>1 MiB)');
    await store.viewer.viewEntry('local', store.local.entries[1]);
    expect(store.status).toBe('Image too large to view (>25 MiB)');
    expect(shell.calls.filter((c) => c.cmd.includes('read'))).toEqual([]);
    expect(store.viewer.content).toBeNull();
  });

  it('opens a text file of exactly 1 MiB and reports a failed read without opening', async () => {
    shell.handlers.local_read_text = () => '<b>hi</b>';
    const u = store.local.entries.find((e) => e.name === 'u.txt')!;
    await store.viewer.viewEntry('local', u);
    expect(store.viewer.content).toEqual({ name: 'u.txt', text: '<b>hi</b>' });
    expect(shell.callsOf('local_read_text')[0].args).toEqual({ path: '/p/u.txt' });
    store.viewer.close();
    shell.handlers.local_read_text = () => {
      throw new Error('stream did not contain valid UTF-8');
    };
    await store.viewer.viewEntry('local', u);
    expect(store.status).toBe('View failed: stream did not contain valid UTF-8');
    expect(store.viewer.content).toBeNull();
  });

  it('stepping onto a picture over 25 MiB keeps the current one; a late answer for another picture is dropped', async () => {
    shell.holding.add('local_read_image');
    void store.viewer.viewEntry('local', store.local.entries[0]);
    expect(store.viewer.stepPicture(1)).toBe(true);
    expect(store.status).toBe('Image too large to view (>25 MiB)');
    expect(store.viewer.content?.name).toBe('a.png');
    store.viewer.close();
    shell.take('local_read_image').resolve('AAAA');
    await flush();
    expect(store.viewer.content).toBeNull();
    expect(store.viewer.stepPicture(1)).toBe(false);
  });

  it('fills the picture with a data URL and sets the edit status and upload texts', async () => {
    shell.handlers.local_read_image = () => 'iVBO';
    await store.viewer.viewEntry('local', store.local.entries[2]);
    const c = store.viewer.content;
    expect(isPicture(c) && c.image).toBe('data:image/png;base64,iVBO');
    expect(isPicture(c) && c.names).toEqual(['a.png', 'b.png', 'c.png']);
    expect(store.anyDialogOpen).toBe(true);
    store.viewer.onEditEvent({ name: 'index.html', ok: true, message: '' });
    expect(store.status).toBe('Uploaded changes to index.html');
    store.viewer.onEditEvent({ name: 'index.html', ok: false, message: 'Permission denied [SFTP(3)]' });
    expect(store.status).toBe('Edit upload failed (index.html): Permission denied [SFTP(3)]');
  });

  it('lists the remote folder again after an edited file was uploaded, only where it came from', async () => {
    shell.handlers.edit_remote = () => null;
    shell.handlers.list_remote_view = () => ({ entries: [file('index.html', { size: 42 })], unreadable: 0 });
    store.sessions.addSessionTab(
      { session_id: 4, path: '/srv', entries: [file('index.html')] },
      { ...store.connect.form, host: 'h' },
      null,
    );
    await store.viewer.editRemote(store.remote.entries[0]);
    const listings = () => shell.callsOf('list_remote_view').length;
    store.viewer.onEditEvent({ name: 'index.html', ok: false, message: 'denied' });
    await flush();
    expect(listings()).toBe(0);
    store.viewer.onEditEvent({ name: 'index.html', ok: true, message: '' });
    await flush();
    expect(shell.callsOf('list_remote_view').map((c) => c.args)).toEqual([{ sessionId: 4, path: '/srv' }]);
    expect(store.remote.entries[0].size).toBe(42);
    // Elsewhere on the server, the pane is not the edited file's folder.
    store.remote.show({ ...store.remote.view(), path: '/other' });
    store.viewer.onEditEvent({ name: 'index.html', ok: true, message: '' });
    await flush();
    expect(listings()).toBe(1);
  });
});
