import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { MainStore } from '../main/store.svelte';
import { FakeShell, flush, uninstall } from '../test/fake-shell';
import { formDefaults } from '../login/form';
import { siteFromForm, type Site } from './sites';
import { copyName, importNotes, operationPairs, removeAllHint, renameClosedFolders } from './organise';
import { memoryStorage } from '../test/memory-storage';

const site = (name: string, extra: Partial<Site> = {}): Site => ({
  ...siteFromForm({ ...formDefaults, host: `${name.split('/').pop() ?? ''}.example` }, name, false),
  ...extra,
});

describe('organising texts and names', () => {
  it('a folder rename takes every site below it, not a folder that only starts alike', () => {
    const sites = [site('A/x'), site('A/y/z'), site('AB/w'), site('A')];
    expect(operationPairs({ mode: 'folder', from: 'A', name: 'B', folder: '', error: '' }, sites)).toEqual([
      ['A/x', 'B/x'],
      ['A/y/z', 'B/y/z'],
    ]);
    expect(operationPairs({ mode: 'move', from: 'A/x', name: ' x ', folder: ' /Deep/ ', error: '' }, sites)).toEqual([
      ['A/x', 'Deep/x'],
    ]);
    expect(renameClosedFolders(['A', 'A/y', 'AB', 'C'], 'A', 'Top/B')).toEqual(['Top/B', 'Top/B/y', 'AB', 'C']);
  });

  it('copy names count up past the ones taken', () => {
    expect(copyName('web', [site('web')])).toBe('web (copy)');
    expect(copyName('web', [site('web'), site('web (copy)')])).toBe('web (copy 2)');
    expect(copyName('web', [site('web'), site('web (copy)'), site('web (copy 2)')])).toBe('web (copy 3)');
  });

  it('the remove-all hint and the report notes read as written', () => {
    expect(removeAllHint(1)).toBe(
      'Deletes all 1 saved site and any password they hold in the OS keychain. This cannot be undone — importing the WinSCP.ini again is the way back.',
    );
    expect(removeAllHint(3)).toMatch(/^Deletes all 3 saved sites and any password they/);
    expect(importNotes({ imported: 1, passwords: 0, skipped: ['a — no host'], warnings: ['w1'] })).toEqual([
      'Skipped a — no host',
      'w1',
    ]);
  });
});

describe('site organisation and imports in the main window', () => {
  let shell: FakeShell;
  let store: MainStore;
  let saved: Site[];
  let order: string[];
  let listeners: Map<string, (e: unknown) => void>;
  let folderUnder: string | null;

  beforeEach(() => {
    shell = new FakeShell().install();
    listeners = new Map();
    folderUnder = null;
    const w = window as unknown as Record<string, unknown>;
    w.addEventListener = (t: string, f: (e: unknown) => void) => listeners.set(t, f);
    w.removeEventListener = (t: string) => listeners.delete(t);
    w.getSelection = () => ({ removeAllRanges() {} });
    (globalThis as { document?: unknown }).document = {
      elementFromPoint: () => ({
        closest: () => (folderUnder === null ? null : { getAttribute: () => folderUnder }),
      }),
    };
    (globalThis as { localStorage?: Storage }).localStorage = memoryStorage();
    saved = [site('A/x', { save_password: true }), site('A/y/z'), site('web'), site('web (copy)')];
    order = [];
    shell.handlers.list_sites = () => saved.map((s) => ({ ...s }));
    shell.handlers.rename_sites = (a) => {
      const pairs = a.renames as [string, string][];
      saved = saved.map((s) => {
        const p = pairs.find(([from]) => from === s.name);
        return p ? { ...s, name: p[1] } : s;
      });
      return null;
    };
    shell.handlers.duplicate_site = (a) => {
      const from = saved.find((s) => s.name === a.from);
      if (!from) throw new Error(`There is no site “${String(a.from)}”`);
      saved = [...saved, { ...from, name: String(a.to) }];
      return null;
    };
    shell.handlers.delete_all_sites = () => {
      order.push('sites');
      saved = [];
      return null;
    };
    shell.handlers.secret_delete = (a) => (order.push(`pw:${String(a.account)}`), null);
    store = new MainStore();
  });
  afterEach(() => {
    uninstall();
    delete (globalThis as { localStorage?: Storage }).localStorage;
    delete (globalThis as { document?: unknown }).document;
  });

  async function started() {
    store.sites.start();
    await flush();
  }

  it('renaming folder A to B moves every site below it in one call and keeps it collapsed', async () => {
    await started();
    store.sites.toggleFolder('A');
    await store.sites.selectSite('A/y/z');
    store.organise.openFolderRename('A');
    expect(store.organise.operation).toMatchObject({ mode: 'folder', from: 'A', name: 'A', folder: '' });
    store.organise.operation!.name = 'B';
    await store.organise.submitOperation();
    expect(shell.callsOf('rename_sites').map((c) => c.args)).toEqual([
      {
        renames: [
          ['A/x', 'B/x'],
          ['A/y/z', 'B/y/z'],
        ],
      },
    ]);
    expect(store.status).toBe('Moved 2 sites');
    expect(store.organise.operation).toBeNull();
    expect(store.sites.closedFolders).toEqual(['B']);
    expect(store.sites.currentName).toBe('B/y/z');
    expect(store.sites.formDirty).toBe(false);
  });

  it('an empty name, an unchanged name and a refused rename', async () => {
    await started();
    store.organise.openSiteOperation('rename', saved[2]);
    const op = store.organise.operation!;
    op.name = '  ';
    await store.organise.submitOperation();
    expect(store.organise.operation?.error).toBe('Give it a name');
    op.name = 'web';
    await store.organise.submitOperation();
    expect(shell.callsOf('rename_sites')).toHaveLength(0);
    expect(store.organise.operation).toBeNull();

    shell.handlers.rename_sites = () => {
      throw new Error('A site named “web (copy)” already exists');
    };
    store.organise.openSiteOperation('rename', saved[2]);
    store.organise.operation!.name = 'web (copy)';
    await store.organise.submitOperation();
    expect(store.organise.operation?.error).toBe('A site named “web (copy)” already exists');
  });

  it('one rename says what it became', async () => {
    await started();
    store.organise.openSiteOperation('move', saved[2]);
    store.organise.operation!.folder = 'Prod';
    await store.organise.submitOperation();
    expect(store.status).toBe('“web” is now “Prod/web”');
  });

  it('duplicating web when web (copy) exists makes web (copy 2) and loads it', async () => {
    await started();
    await store.organise.copySite(saved[2]);
    expect(shell.callsOf('duplicate_site')[0].args).toEqual({ from: 'web', to: 'web (copy 2)' });
    expect(store.sites.currentName).toBe('web (copy 2)');
    await store.organise.copySite(site('gone'));
    expect(store.sites.notice).toBe('Duplicate failed: There is no site “gone”');
  });

  it('remove all deletes the sites first, then every password, and says how many', async () => {
    await started();
    await store.sites.selectSite('web');
    store.organise.openRemoveAll();
    await store.organise.removeAllSites();
    expect(order[0]).toBe('sites');
    expect(order.slice(1).sort()).toEqual(['pw:A/x', 'pw:A/y/z', 'pw:web', 'pw:web (copy)']);
    expect(store.organise.removeAllState).toBeNull();
    expect(store.sites.currentName).toBe('');
    expect(store.status).toBe('Removed 4 saved sites');
  });

  it('a failed remove all keeps every password and offers the button again', async () => {
    await started();
    shell.handlers.delete_all_sites = () => {
      throw new Error('disk full');
    };
    store.organise.openRemoveAll();
    await store.organise.removeAllSites();
    expect(store.organise.removeAllState).toEqual({ busy: false, error: 'disk full' });
    expect(shell.callsOf('secret_delete')).toHaveLength(0);
  });

  function press(name: string, x = 10, y = 10) {
    const s = store.sites.sites.find((v) => v.name === name)!;
    store.organise.pressSite({ button: 0, clientX: x, clientY: y } as PointerEvent, s);
  }
  const move = (x: number, y: number) => listeners.get('pointermove')?.({ clientX: x, clientY: y });
  const release = async () => {
    listeners.get('pointerup')?.({});
    await flush();
  };

  it('dragging a site: a short move is a click, a drop on a folder moves it, its own folder does nothing', async () => {
    await started();
    press('web');
    folderUnder = 'A';
    move(13, 13); // 18 squared px: still a click
    expect(store.organise.ghost).toBeNull();
    await release();
    expect(shell.callsOf('rename_sites')).toHaveLength(0);
    expect(listeners.size).toBe(0);

    press('web');
    move(16, 10);
    expect(store.organise.ghost).toEqual({ x: 16, y: 10, label: 'web' });
    expect(store.organise.dropFolder).toBe('A');
    folderUnder = '';
    move(20, 40);
    expect(store.organise.dropFolder).toBeNull(); // its own folder, the top level
    folderUnder = 'A/y';
    move(20, 60);
    await release();
    expect(shell.callsOf('rename_sites')[0].args).toEqual({ renames: [['web', 'A/y/web']] });
    expect(store.organise.ghost).toBeNull();
    expect(store.organise.dropFolder).toBeNull();

    press('A/x');
    folderUnder = '';
    move(40, 40);
    expect(store.organise.dropFolder).toBe('');
    shell.handlers.rename_sites = () => {
      throw new Error('A site named “x” already exists');
    };
    await release();
    expect(store.sites.notice).toBe('A site named “x” already exists');
  });

  it('no drag starts while the search holds text', async () => {
    await started();
    store.sites.search = 'we';
    press('web');
    expect(listeners.size).toBe(0);
  });

  it('a WinSCP import writes the status line, and opens the report only when there is more to say', async () => {
    await started();
    const file = (text: string, name = 'WinSCP.ini') => ({
      value: 'C:\\fakepath\\x',
      files: [{ name, text: () => Promise.resolve(text) }],
    });
    shell.handlers.import_winscp = () => ({ imported: 1, passwords: 0, skipped: [], warnings: [] });
    const input = file('[Sessions\\a]');
    await store.imports.importWinscpFile(input as unknown as HTMLInputElement);
    expect(input.value).toBe('');
    expect(shell.callsOf('import_winscp')[0].args).toEqual({ text: '[Sessions\\a]' });
    expect(store.status).toBe('Imported 1 site from WinSCP.ini');
    expect(store.imports.result).toBeNull();

    shell.handlers.import_winscp = () => ({ imported: 3, passwords: 2, skipped: [], warnings: [] });
    await store.imports.importWinscpFile(file('x', 'old.txt') as unknown as HTMLInputElement);
    expect(store.status).toBe('Imported 3 sites from old.txt');
    expect(store.imports.result).toMatchObject({ source: 'WinSCP', passwords: 2 });
    store.imports.closeResult();

    shell.handlers.import_winscp = () => {
      throw new Error('No [Sessions\\…] entries found — is this a WinSCP.ini export?');
    };
    await store.imports.importWinscpFile(file('') as unknown as HTMLInputElement);
    expect(store.status).toBe('WinSCP import failed: No [Sessions\\…] entries found — is this a WinSCP.ini export?');
    expect(store.imports.result).toBeNull();
    await store.imports.importWinscpFile({ value: '', files: [] } as unknown as HTMLInputElement);
    expect(shell.callsOf('import_winscp')).toHaveLength(3);
  });

  it('an ssh config import: warnings open the report, a failure shows its text there', async () => {
    await started();
    shell.handlers.import_ssh_config = () => ({ imported: 2, passwords: 0, skipped: ['d — x'], warnings: [] });
    await store.imports.importSshConfig();
    expect(store.status).toBe('Imported 2 sites from ~/.ssh/config');
    expect(store.imports.result).toMatchObject({ source: 'ssh config', skipped: ['d — x'] });
    shell.handlers.import_ssh_config = () => {
      throw new Error('cannot locate home directory');
    };
    await store.imports.importSshConfig();
    expect(store.imports.result).toEqual({
      source: 'ssh config',
      error: 'cannot locate home directory',
      imported: 0,
      passwords: 0,
      skipped: [],
      warnings: [],
    });
  });
});
