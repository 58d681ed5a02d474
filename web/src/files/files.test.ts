import { afterEach, beforeEach, describe, expect, it, onTestFinished } from 'vitest';
import { MainStore } from '../main/store.svelte';
import { FakeShell, uninstall } from '../test/fake-shell';
import { fileEntry as entry } from '../test/entries';
import { storeWithRemoteTab } from '../test/main-store';
import type { FileEntry } from '../lib/types';
import { maskPattern, maskSelection } from './mask';
import { modeFromPerms, parseMode } from './perms';
import { remoteUrlOf } from './entries';

const settle = () => new Promise((r) => setTimeout(r, 0));

describe('masks', () => {
  it.each([
    ['*.LOG', ['a.log', 'B.Log'], ['a.txt', 'log', 'a.log.1']],
    ['file?.txt', ['file1.txt', 'FILEx.txt'], ['file10.txt', 'file.txt']],
    ['a+b.txt', ['a+b.txt', 'A+B.TXT'], ['aab.txt', 'ab.txt', 'a+bxtxt']],
    ['[ab](c)|^$.x', ['[ab](c)|^$.x'], ['a(c)|^$.x']],
    ['*', ['', 'anything'], []],
    // Every punctuation character stands for itself, "-" among them.
    ['file-00*', ['file-001.txt', 'FILE-00'], ['file001.txt', 'file_001']],
    ['rename-*', ['rename-me', 'rename-'], ['rename', 'renameme']],
    ...[...'!"#$%&\'()+,-./:;<=>@[\\]^_`{|}~'].map((p): [string, string[], string[]] => [
      `a${p}*`,
      [`a${p}`, `A${p}b${p}`],
      [`a`, `ab${p}`],
    ]),
    ['[!a-c]?{x,y}\\d+', ['[!a-c]z{x,y}\\d+'], ['bz{x,y}\\d+', 'x']],
    ['ÄÖ*ß', ['äöxß', 'ÄÖß'], ['aoxss']],
    ['*a*a*a*a*a*a*a*a*a*a*a*a*b', ['aaaaaaaaaaaab'], ['a'.repeat(200)]],
  ])('%s', (mask, yes, no) => {
    const re = maskPattern(mask);
    for (const n of yes) expect(re.test(n), n).toBe(true);
    for (const n of no) expect(re.test(n), n).toBe(false);
  });

  it('keeps the other selected names, drops hidden ones, and a blank mask changes nothing', () => {
    const shown = ['a.log', 'b.txt', 'c.log'];
    expect(maskSelection(shown, ['b.txt', 'hidden.log'], '*.log', true)).toEqual(['a.log', 'b.txt', 'c.log']);
    expect(maskSelection(shown, ['a.log', 'b.txt', 'hidden'], '*.LOG', false)).toEqual(['b.txt']);
    expect(maskSelection(shown, ['b.txt'], '   ', true)).toBeNull();
  });

  it('keeps the dialog open and says so when a mask matches no name shown', () => {
    new FakeShell().install();
    onTestFinished(uninstall);
    const store = new MainStore();
    store.local.setViewOrder(['file-001.txt', 'file-002.txt', 'notes.md']);
    store.files.openMask(true);
    store.files.maskText = 'file-1*';
    store.files.applyMask('local');
    expect(store.files.maskPrompt).toEqual({ add: true, problem: 'No name in this folder matches “file-1*”.' });
    expect(store.local.selected).toEqual([]);
    // Another try clears what was said, and a match closes the dialog.
    store.files.maskText = 'file-00*';
    expect(store.files.maskPrompt).toEqual({ add: true });
    store.files.applyMask('local');
    expect(store.files.maskPrompt).toBeNull();
    expect(store.local.selected).toEqual(['file-001.txt', 'file-002.txt']);
  });
});

describe('rights', () => {
  it.each([
    ['-rwxr-x---', '750'],
    ['rw-r--r--', '644'],
    ['drwsr-xr-x', '655'],
    [null, '644'],
    ['rwx', '644'],
  ])('modeFromPerms(%s) = %s', (perms, mode) => expect(modeFromPerms(perms)).toBe(mode));

  it.each([
    ['755', { mode: 0o755 }],
    ['  0644x', { mode: 0o644 }],
    ['7755', { mode: 0o7755 }],
    ['00007777', { mode: 0o7777 }],
    ['abc', null],
    ['', null],
    ['9', null],
    ['17777', { tooLarge: '17777' }],
    ['777777777777777777777', { tooLarge: '777777777777777777777' }],
  ])('parseMode(%j)', (text, want) => expect(parseMode(text)).toEqual(want));

  it('builds the URL without "@" for an empty user', () => {
    expect(remoteUrlOf({ proto: 'sftp', user: '', host: 'h', port: 22 }, '/srv', 'a b')).toBe('sftp://h:22/srv/a b');
    expect(remoteUrlOf({ proto: 'ftp', user: 'u', host: 'h', port: 21 }, '/', 'x')).toBe('ftp://u@h:21/x');
    expect(remoteUrlOf(null, '/', 'x')).toBe('');
  });
});

describe('file commands', () => {
  let shell: FakeShell;
  let store: MainStore;
  beforeEach(() => {
    shell = new FakeShell().install();
    store = storeWithRemoteTab([entry('a'), entry('b'), entry('c'), entry('d', { is_dir: true })], '', null);
    store.remote.cursor.viewOrder = ['d', 'a', 'b', 'c'];
    shell.handlers.list_remote_view = () => ({ entries: [entry('b')], unreadable: 0 });
  });
  afterEach(uninstall);

  const menuOf = () => store.contextMenu?.items.map((i) => (i.keys ? `${i.label} [${i.keys}]` : i.label));

  it('shows the row menu items in order, and right click on a selected row keeps three', () => {
    store.remote.select(['a', 'b', 'c']);
    store.files.openRowMenu('remote', entry('b'), 2, { clientX: 5, clientY: 6 } as MouseEvent);
    expect(store.remote.selected).toEqual(['a', 'b', 'c']);
    expect(menuOf()).toEqual([
      '← Download [F5]',
      'View [F3]',
      'Edit [F4]',
      'Rename… [F2]',
      'Duplicate…',
      'Checksum (SHA-256)',
      'Compress…',
      'Delete (3)… [Del]',
      'New folder… [F7]',
      'Copy path',
      'Copy URL',
      'Properties…',
    ]);
    store.files.openRowMenu('local', entry('z', { is_dir: true }), 0, { clientX: 5, clientY: 6 } as MouseEvent);
    expect(store.local.selected).toEqual(['z']);
    expect(menuOf()).toEqual([
      'Upload → [F5]',
      'Rename… [F2]',
      'Calculate size',
      'Delete… [Del]',
      'New folder… [F7]',
      'Copy path',
      'Open containing folder',
      'Properties…',
    ]);
  });

  // The row menu is the window's actions on the row: an item is offered
  // where its key would run on that row, and runs what the key runs.
  it('offers what the keys allow on the row, also once the tab is gone', async () => {
    const labels = () => store.files.rowMenuItems('remote', entry('a'), [entry('a')]).map((i) => i.label);
    expect(labels()).toContain('Edit');
    store.focus('remote');
    store.remote.select(['a']);
    expect(store.actions.enabled('viewer.edit')).toBe(true);
    await store.sessions.closeTab(7);
    expect(store.actions.enabled('viewer.edit')).toBe(false);
    // A menu on a row of the closed tab offers nothing that needs it.
    expect(labels()).toEqual(['View', 'Rename…', 'Delete…', 'New folder…', 'Copy path', 'Properties…']);
    // The item runs the action with the row: Edit on a file of a folder's selection.
    const store2 = storeWithRemoteTab([entry('d', { is_dir: true }), entry('f')], '', null);
    store2.remote.cursor.viewOrder = ['d', 'f'];
    store2.focus('remote');
    store2.remote.select(['d', 'f']);
    expect(store2.actions.enabled('viewer.edit')).toBe(false);
    const edit = store2.files.rowMenuItems('remote', entry('f'), [entry('d', { is_dir: true }), entry('f')]);
    expect(edit.map((i) => i.label)).toContain('Edit');
  });

  it('never offers a mount point for rename or delete, and F8 on one deletes nothing', async () => {
    const mount = entry('usb', { is_dir: true, is_mount: true });
    const labels = store.files.rowMenuItems('local', mount, [mount, entry('a')]).map((i) => i.label);
    expect(labels).not.toContain('Rename…');
    expect(labels.some((l) => l.startsWith('Delete'))).toBe(false);
    expect(labels).toContain('Calculate size');
    store.prefs.current.confirm_delete = false;
    store.files.requestDelete('local', [entry('a'), mount]);
    await settle();
    expect(shell.callsOf('local_delete')).toHaveLength(0);
    expect(store.status).toContain('\u201cusb\u201d is a mount point and was left in place');
  });

  it('deletes on past a failure, sends a link to a folder as a file, and lists again', async () => {
    store.prefs.current.confirm_delete = false;
    shell.handlers.remote_delete = (a) => {
      if (a.path === '/srv/b') throw new Error('[SFTP(3)] Permission denied');
    };
    store.remote.select(['a', 'b', 'ln']);
    store.files.requestDelete('remote', [entry('a'), entry('b'), entry('ln', { is_dir: true, is_symlink: true })]);
    await settle();
    await settle();
    expect(shell.callsOf('remote_delete').map((c) => [c.args?.path, c.args?.isDir])).toEqual([
      ['/srv/a', false],
      ['/srv/b', false],
      ['/srv/ln', false],
    ]);
    expect(shell.callsOf('list_remote_view')).toHaveLength(1);
    // The failure stays in sight over the listing's item count, and the
    // name it left stays selected.
    expect(store.status).toBe('Delete failed: [SFTP(3)] Permission denied');
    expect(store.remote.selected).toEqual(['b']);
    // Once the user acts, the next listing says its count again.
    store.userActed();
    await store.relistPane('remote');
    expect(store.status).toBe('/srv — 1 item(s)');
  });

  it('counts the failures of one delete, so none is hidden behind the last', async () => {
    store.prefs.current.confirm_delete = false;
    shell.handlers.remote_delete = (a) => {
      throw new Error(`busy: ${String(a.path)}`);
    };
    await store.files.deleteEntries('remote', [entry('a'), entry('b'), entry('c')]);
    expect(store.status).toBe('Delete failed: busy: /srv/c (and 2 more)');
  });

  // Each command's failure outlives a listing of its folder that comes
  // right after (its own, a transfer's or another command's), until the
  // user acts; a later message replaces it at once.
  it.each([
    [
      'rename',
      'remote_rename',
      async () => {
        store.files.openRename('remote', entry('a'));
        store.files.renamePrompt!.value = 'x';
        await store.files.submitRename();
      },
      'Rename failed: no',
    ],
    [
      'new folder',
      'remote_mkdir',
      async () => {
        store.files.openNewFolder('remote');
        store.files.newFolderPrompt!.value = 'n';
        await store.files.submitNewFolder();
      },
      'New folder failed: no',
    ],
    [
      'chmod',
      'remote_chmod',
      async () => {
        store.files.openProperties('remote', entry('a', { perms: 'rw-r--r--' }));
        store.files.propertiesView!.mode = '600';
        await store.files.applyMode();
      },
      'chmod failed: no',
    ],
    [
      'duplicate',
      'remote_copy',
      async () => {
        store.files
          .rowMenuItems('remote', entry('a'), [entry('a')])
          .find((i) => i.label === 'Duplicate…')!
          .action();
        store.files.duplicatePrompt!.value = 'a2';
        await store.files.submitDuplicate();
      },
      'Duplicate failed: no',
    ],
    [
      'extract',
      'remote_extract',
      async () => {
        await store.tools.extractArchive(entry('a.tar.gz'));
      },
      'Extract failed: no',
    ],
  ] as const)('a failed %s stays in sight', async (_, cmd, run, said) => {
    shell.handlers[cmd] = () => {
      throw new Error('no');
    };
    await run();
    await settle();
    expect(store.status).toBe(said);
    await store.relistPane('remote');
    expect(store.status).toBe(said);
    store.userActed();
    await store.relistPane('remote');
    expect(store.status).toBe('/srv — 1 item(s)');
  });

  it('asks first while confirm_delete is on', () => {
    store.files.requestDelete('remote', [entry('a')]);
    expect(store.files.deleteConfirm?.entries.map((e) => e.name)).toEqual(['a']);
    expect(shell.callsOf('remote_delete')).toHaveLength(0);
  });

  it('renames nothing to the same name or blanks, and trims the new name', async () => {
    for (const value of ['a', '   ', ' a ']) {
      store.files.openRename('remote', entry('a'));
      store.files.renamePrompt!.value = value;
      await store.files.submitRename();
    }
    expect(shell.callsOf('remote_rename')).toHaveLength(0);
    store.files.openRename('remote', entry('a'));
    store.files.renamePrompt!.value = ' new name ';
    await store.files.submitRename();
    expect(shell.callsOf('remote_rename')[0].args).toEqual({ sessionId: 7, from: '/srv/a', to: '/srv/new name' });
    shell.handlers.remote_rename = () => {
      throw new Error('not connected');
    };
    store.files.openRename('remote', entry('a'));
    store.files.renamePrompt!.value = 'x';
    await store.files.submitRename();
    expect(store.status).toBe('Rename failed: not connected');
  });

  it.each(['remote', 'local'] as const)(
    'asks before renaming onto a name the %s folder shows, and renames only on Replace',
    async (side) => {
      if (side === 'local')
        store.local.show({ ...store.local.view(), path: '/home', entries: [entry('a'), entry('b')], selected: [] });
      const calls = () => shell.callsOf(side === 'local' ? 'local_rename' : 'remote_rename');
      store.files.openRename(side, entry('a'));
      store.files.renamePrompt!.value = 'b';
      await store.files.submitRename();
      expect(calls()).toHaveLength(0);
      expect(store.files.renameClash?.name).toBe('b');
      store.files.closeRenameClash();
      expect(calls()).toHaveLength(0);

      store.files.openRename(side, entry('a'));
      store.files.renamePrompt!.value = 'b';
      await store.files.submitRename();
      await store.files.confirmRenameClash();
      expect(calls()).toHaveLength(1);
      expect(calls()[0].args).toMatchObject(
        side === 'local' ? { from: '/home/a', to: '/home/b' } : { from: '/srv/a', to: '/srv/b' },
      );
    },
  );

  it('F4 says so when no program opened the copy, instead of promising uploads', async () => {
    shell.handlers.edit_remote = () => ({ opened: false, path: '/run/w/wenedit-1-ab/a' });
    await store.viewer.editRemote(entry('a'));
    expect(store.status).toBe('No program is set to open a; its copy is /run/w/wenedit-1-ab/a');
    shell.handlers.edit_remote = () => null;
    await store.viewer.editRemote(entry('a'));
    expect(store.status).toMatch(/^Editing a on .* — saves upload automatically$/);
  });

  it('never duplicates onto a name the server folder shows', async () => {
    store.files.openRowMenu('remote', entry('a'), 1, { clientX: 0, clientY: 0 } as MouseEvent);
    store.contextMenu!.items.find((i) => i.label === 'Duplicate…')!.action();
    store.files.duplicatePrompt!.value = 'c';
    await store.files.submitDuplicate();
    expect(shell.callsOf('remote_copy')).toHaveLength(0);
    expect(store.status).toBe('Duplicate failed: \u201cc\u201d already exists');
  });

  it('Apply sends nothing for "abc" or "17777" and says why for the latter', async () => {
    for (const mode of ['abc', '17777']) {
      store.files.openProperties('remote', entry('a', { perms: '-rw-r--r--' }));
      expect(store.files.propertiesView?.mode).toBe('644');
      store.files.propertiesView!.mode = mode;
      await store.files.applyMode();
      expect(store.files.propertiesView).toBeNull();
    }
    expect(shell.callsOf('remote_chmod')).toHaveLength(0);
    expect(store.status).toBe('chmod failed: 17777 is not a permission value — use at most 7777 (octal)');
    shell.handlers.remote_chmod = () => {
      throw new Error('chmod is not implemented for this protocol');
    };
    store.files.openProperties('remote', entry('a'));
    store.files.propertiesView!.mode = '0755';
    await store.files.applyMode();
    expect(shell.callsOf('remote_chmod')[0].args).toEqual({ sessionId: 7, path: '/srv/a', mode: 0o755 });
    expect(store.status).toBe('chmod failed: chmod is not implemented for this protocol');
  });

  it('a folder size answer reaches only the dialog that asked', async () => {
    shell.holding.add('dir_size');
    store.files.openProperties('remote', entry('d', { is_dir: true }));
    void store.files.calculateInDialog();
    expect(store.files.propertiesView?.calc).toEqual({ busy: true });
    store.files.openProperties('remote', entry('d', { is_dir: true }));
    shell.take('dir_size').resolve(2048);
    await settle();
    expect(store.files.propertiesView?.calc).toBeNull();
  });

  it('the empty-area menu selects all rows and leaves the cursor', () => {
    store.remote.cursor.cursor = 1;
    store.files.openPaneMenu('remote', { clientX: 0, clientY: 0 } as MouseEvent);
    const items = store.contextMenu!.items;
    expect(items.map((i) => i.label)).toEqual(['Refresh', 'New folder…', 'Select all']);
    items[2].action();
    expect(store.remote.selected).toEqual(['d', 'a', 'b', 'c']);
    expect(store.remote.cursor.cursor).toBe(1);
  });
});

describe('the status line after a failure', () => {
  let shell: FakeShell;
  let store: MainStore;
  const open = (id: number, entries: FileEntry[]) =>
    store.sessions.addSessionTab(
      { session_id: id, path: '/srv', entries },
      { ...store.connect.form, host: `h${id}` },
      null,
    );
  beforeEach(() => {
    shell = new FakeShell().install();
    store = new MainStore();
    store.connect.closeDialog();
  });
  afterEach(uninstall);

  it('drops a tab failure once that tab lists again or is closed, and counts only shown names', async () => {
    open(1, [entry('a'), entry('.hidden')]);
    expect(store.status).toBe('Connected — 1 item(s)');
    shell.handlers.list_remote_view = () => {
      throw new Error('not connected');
    };
    await store.remote.refresh();
    expect(store.status).toBe('Error: not connected');
    shell.handlers.list_remote_view = () => ({ entries: [entry('a'), entry('b'), entry('.x')], unreadable: 0 });
    await store.remote.refresh();
    expect(store.status).toBe('/srv — 2 item(s)');

    shell.handlers.list_remote_view = () => {
      throw new Error('broken pipe');
    };
    await store.remote.refresh();
    open(2, [entry('z')]);
    store.sessions.switchTab(1);
    await store.remote.refresh();
    expect(store.status).toBe('Error: broken pipe');
    await store.sessions.closeTab(1);
    expect(store.tabs.activeId).toBe(2);
    expect(store.status).toBe('/srv — 1 item(s)');
  });
});
