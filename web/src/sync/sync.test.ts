import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { FakeShell, flush, uninstall } from '../test/fake-shell';
import { SyncStore } from './sync-store.svelte';
import { KeepUpStore } from './keepup-store.svelte';
import { compareListings } from './compare';
import { appliedText, planHead, resultText } from './sync-text';
import type { FileEntry } from '../lib/types';

let shell: FakeShell;
let session: number | null;
let remotePath: string;

beforeEach(() => {
  shell = new FakeShell().install();
  session = 7;
  remotePath = '/www';
});
afterEach(uninstall);

const plan = (deletes: string[] = []) => ({ items: [{ rel: 'a.txt', size: 3, reason: 'missing' }], dirs: [], deletes });

let notes: { title: string; body: string }[] = [];
let relists = 0;
beforeEach(() => {
  notes = [];
  relists = 0;
});

function syncStore(): SyncStore {
  const s = new SyncStore({
    sessionId: () => session,
    localPath: () => '/home/u/site',
    remotePath: () => remotePath,
    defaultExclude: () => '*.tmp',
    notify: (title, body) => notes.push({ title, body }),
    relistRemote: () => relists++,
  });
  s.open();
  return s;
}

describe('synchronize dialog', () => {
  it.each([
    ['direction', (s: SyncStore) => s.setDirection(s.direction === 'upload' ? 'download' : 'upload')],
    ['mirror', (s: SyncStore) => s.setMirror(!s.mirror)],
    ['exclude', (s: SyncStore) => s.setExclude(`${s.exclude}x`)],
  ])('changing %s drops the shown preview and an answer still on its way', async (_name, change) => {
    const s = syncStore();
    shell.handlers.sync_plan = () => plan();
    await s.preview();
    expect(s.plan).not.toBeNull();
    change(s);
    expect(s.plan).toBeNull();

    shell.holding.add('sync_plan');
    const pending = s.preview();
    change(s);
    shell.take('sync_plan').resolve(plan());
    await pending;
    expect(s.plan).toBeNull();
    expect(s.scanning).toBe(false);
  });

  it('sends the dialog settings with the preview and the run', async () => {
    const s = syncStore();
    s.setMirror(true);
    s.setDirection('download');
    shell.handlers.sync_plan = () => plan();
    await s.synchronize();
    const want = {
      sessionId: 7,
      local: '/home/u/site',
      remote: '/www',
      direction: 'download',
      mirror: true,
      exclude: '*.tmp',
    };
    // The preview asks for the removals of an empty source too; a run
    // nobody confirmed deletions for never says they were confirmed.
    expect(shell.callsOf('sync_plan')[0].args).toEqual({ ...want, confirmEmpty: true });
    expect(shell.callsOf('sync_run')[0].args).toEqual(want);
  });

  it.each([
    ['nothing to copy (an empty source)', { items: [], dirs: [], deletes: ['a', 'b/'] }, true],
    ['files to copy', plan(['old.css']), false],
    ['folders to create', { items: [], dirs: ['new'], deletes: ['old.css'] }, false],
  ])('a confirmed mirror run with %s sends confirmEmpty only for an empty source', async (_n, shown, sent) => {
    const s = syncStore();
    s.setMirror(true);
    shell.handlers.sync_plan = () => shown;
    await s.synchronize();
    expect(s.confirmCount).toBe(shown.deletes.length);
    await s.confirmDelete();
    const args = shell.callsOf('sync_run')[0].args as Record<string, unknown>;
    expect(args.confirmEmpty).toBe(sent ? true : undefined);
  });

  it('a mirror run that deletes asks with the count first, and runs only once confirmed', async () => {
    const s = syncStore();
    s.setMirror(true);
    shell.handlers.sync_plan = () => plan(['old.css', 'tmp/']);
    await s.synchronize();
    expect(s.confirmCount).toBe(2);
    expect(s.plan?.deletes).toEqual(['old.css', 'tmp/']);
    expect(shell.callsOf('sync_run')).toHaveLength(0);
    s.setExclude('x');
    expect(s.confirmCount).toBeNull(); // the question was about other settings
    s.setExclude('*.tmp');
    await s.synchronize();
    s.cancelDelete();
    expect(s.confirmCount).toBeNull();
    expect(shell.callsOf('sync_run')).toHaveLength(0);

    await s.synchronize();
    expect(shell.callsOf('sync_plan')).toHaveLength(2); // the shown preview is used
    await s.confirmDelete();
    expect(shell.callsOf('sync_run')).toHaveLength(1);
    expect(s.running).toBe(true);
  });

  it('a run without deletions starts without asking', async () => {
    const s = syncStore();
    await s.synchronize();
    expect(shell.callsOf('sync_plan')).toHaveLength(0);
    s.setMirror(true);
    s.handleEvent({ event: 'done', session: 7, copied: 0, skipped: 0, bytes: 0 });
    shell.handlers.sync_plan = () => plan();
    await s.synchronize();
    expect(s.confirmCount).toBeNull();
    expect(shell.callsOf('sync_run')).toHaveLength(2);
  });

  it('a second run cannot start while one is in flight, also after closing and reopening', async () => {
    const s = syncStore();
    await s.synchronize();
    s.close();
    s.open();
    expect(s.running).toBe(true);
    await s.synchronize();
    expect(shell.callsOf('sync_run')).toHaveLength(1);
    s.handleEvent({ event: 'done', session: 7, copied: 3, skipped: 10, bytes: 2048 });
    expect(s.running).toBe(false);
    expect(s.result && resultText(s.result)).toBe('Done — copied 3, skipped 10, 2.0 KB transferred.');
  });

  it('turns events into progress, result and error, ignoring other sessions', async () => {
    const s = syncStore();
    await s.synchronize();
    s.handleEvent({ event: 'progress', session: 8, done: 5, total: 10 });
    expect(s.progress).toEqual({ done: 0, total: 0 });
    s.handleEvent({ event: 'progress', session: 7, done: 5, total: 10 });
    expect(s.progress).toEqual({ done: 5, total: 10 });
    s.handleEvent({ event: 'done', session: 8, copied: 1, skipped: 0, bytes: 1 });
    expect(s.result).toBeNull();
    expect(s.running).toBe(true);
    s.handleEvent({ event: 'failed', session: 7, message: 'couldn\u2019t connect' });
    expect({ running: s.running, error: s.errorText }).toEqual({ running: false, error: 'couldn\u2019t connect' });
  });

  it('the end of a run of any session raises a notification, also with the dialog closed', () => {
    const s = syncStore();
    s.close();
    s.handleEvent({ event: 'progress', session: 8, done: 1, total: 2 });
    s.handleEvent({ event: 'done', session: 8, copied: 3, skipped: 10, bytes: 9 });
    s.handleEvent({ event: 'failed', session: 7, message: 'permission denied' });
    expect(notes).toEqual([
      { title: 'Synchronization finished', body: '3 copied, 10 already up to date' },
      { title: 'Synchronization failed', body: 'permission denied' },
    ]);
    // Only the end of the shown session's run (done or failed: it got to some
    // files) lists its remote pane again.
    expect(relists).toBe(1);
  });

  it('a refused run shows the refusal and leaves the dialog idle', async () => {
    const s = syncStore();
    shell.handlers.sync_run = () => {
      throw new Error('the source is empty; confirm to delete them');
    };
    await s.synchronize();
    expect({ running: s.running, error: s.errorText }).toEqual({
      running: false,
      error: 'the source is empty; confirm to delete them',
    });
  });

  it('a failed preview removes the old plan', async () => {
    const s = syncStore();
    shell.handlers.sync_plan = () => plan();
    await s.preview();
    shell.handlers.sync_plan = () => {
      throw new Error('not connected');
    };
    await s.preview();
    expect({ plan: s.plan, error: s.errorText }).toEqual({ plan: null, error: 'not connected' });
  });

  it.each([
    [{ items: [], dirs: [], deletes: [] }, '0 to copy · 0 new folders '],
    [{ items: [], dirs: ['a', 'b'], deletes: [] }, '0 to copy · 2 new folders '],
    [{ items: plan().items, dirs: [], deletes: ['x', 'y'] }, '1 to copy · 0 new folders · 2 to delete'],
  ])('plan head %#', (p, head) => expect(planHead(p)).toBe(head));
});

describe('keeping the remote folder up to date', () => {
  let status: string[];
  let relists: number;
  function keepUp(): KeepUpStore {
    status = [];
    relists = 0;
    return new KeepUpStore({
      sessionId: () => session,
      localPath: () => '/home/u/site',
      remotePath: () => remotePath,
      defaultExclude: () => 'node_modules/',
      status: (t) => status.push(t),
      relistRemote: () => (relists += 1),
      notify: (title, body) => notes.push({ title, body }),
    });
  }

  it('a batch with failed uploads raises one notification with the first error', () => {
    const k = keepUp();
    k.handleEvent({ event: 'applied', session: 7, uploaded: ['a'], deleted: [], errors: [] });
    expect(notes).toEqual([]);
    k.handleEvent({ event: 'applied', session: 7, uploaded: [], deleted: [], errors: ['a: denied', 'b: denied'] });
    expect(notes).toEqual([{ title: 'Keep up to date: upload failed', body: 'a: denied' }]);
  });

  it.each([
    [['index.html'], [], [], false, 'Keep up to date: ↑ index.html'],
    [['a', 'b', 'c'], ['old.css'], [], false, 'Keep up to date: ↑ 3 items · ✕ old.css'],
    [['assets/'], [], [], false, 'Keep up to date: ↑ assets/'],
    [[], [], ['e1', 'e2'], false, 'Keep up to date: ⚠ e1 (+1 more)'],
    [[], [], [], true, 'Keep up to date: whole folder checked, nothing to upload'],
  ])('applied text %#', (up, del, err, overflow, text) => expect(appliedText(up, del, err, overflow)).toBe(text));

  it.each([
    ['/www', '/www/img', 7, 1],
    ['/www', '/www2', 7, 0],
    ['/', '/anything', 7, 1],
    ['/www', '/www', 9, 0],
  ])('keep-up of %s relists the pane in %s for session %d: %d', (remote, pane, sess, want) => {
    const k = keepUp();
    k.handleEvent({ event: 'started', session: sess, local: '/home/u/site', remote });
    remotePath = pane;
    k.handleEvent({ event: 'applied', session: sess, uploaded: ['a'], deleted: [], errors: [] });
    expect(relists).toBe(want);
  });

  it('started and stopped set and clear the pill with their status texts', () => {
    const k = keepUp();
    k.handleEvent({ event: 'started', session: 7, local: '/l', remote: '/www' });
    expect(k.info).toEqual({ session: 7, local: '/l', remote: '/www' });
    k.handleEvent({ event: 'stopped', session: 7, reason: 'stopped' });
    expect(k.info).toBeNull();
    k.handleEvent({ event: 'stopped', session: 7, reason: 'disconnected' });
    expect(status).toEqual([
      'Keeping /www up to date with /l',
      'Stopped keeping the remote folder up to date',
      'Keep up to date stopped: disconnected',
    ]);
  });

  it('Start reads "Starting…" until the answer; a refusal keeps the dialog with its options', async () => {
    const k = keepUp();
    k.openDialog();
    expect(k.form).toEqual({ syncFirst: true, mirror: false, exclude: 'node_modules/', busy: false, error: '' });
    k.form!.mirror = true;
    shell.holding.add('start_keep_up');
    const p = k.startKeepUp();
    expect(k.form?.busy).toBe(true);
    shell.take('start_keep_up').reject('/home/u/site is not a folder');
    await p;
    expect(k.form).toMatchObject({ busy: false, mirror: true, error: '/home/u/site is not a folder' });
    shell.holding.clear();
    await k.startKeepUp();
    expect(k.form).toBeNull();
    expect(shell.callsOf('start_keep_up')[1].args).toEqual({
      sessionId: 7,
      local: '/home/u/site',
      remote: '/www',
      mirror: true,
      syncFirst: true,
      exclude: 'node_modules/',
    });
    await flush();
  });
});

describe('compare folders', () => {
  const e = (name: string, size: number, is_dir = false): FileEntry => ({
    name,
    size,
    is_dir,
    is_symlink: false,
    mtime: 0,
  });
  it('selects what the other side lacks or holds at another size; folders and file-versus-folder never differ', () => {
    const local = [e('same', 1), e('bigger', 5), e('dir', 0, true), e('clash', 1), e('only-here', 1), e('Case', 1)];
    const remote = [
      e('case', 1),
      e('dir', 0, true),
      e('bigger', 4),
      e('clash', 0, true),
      e('same', 1),
      e('.hidden', 1),
    ];
    expect(compareListings(local, remote)).toEqual({
      local: ['bigger', 'only-here', 'Case'],
      remote: ['case', 'bigger', '.hidden'],
    });
  });
});
