import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { MainStore } from '../main/store.svelte';
import { handleMainKey } from '../keys/main-keys';
import { FakeShell, flush, uninstall } from '../test/fake-shell';
import type { Site } from '../sites/sites';
import { rankItems, type SwitcherItem } from './rank';
import { switcherItems } from './items';

class MemoryStorage {
  m = new Map<string, string>();
  getItem(k: string) {
    return this.m.get(k) ?? null;
  }
  setItem(k: string, v: string) {
    this.m.set(k, v);
  }
}

const site = (name: string, host: string): Site => ({
  name,
  protocol: 'sftp',
  host,
  port: 22,
  username: 'deploy',
  auth_mode: 'password',
  key_path: '',
  bucket: '',
  region: '',
  path: '',
  use_jump: false,
  jump_host: '',
  jump_port: 22,
  jump_user: '',
  jump_auth_mode: 'password',
  jump_key_path: '',
  save_password: false,
  color: '',
});

let shell: FakeShell;
let store: MainStore;

beforeEach(async () => {
  shell = new FakeShell().install();
  (globalThis as { localStorage?: unknown }).localStorage = new MemoryStorage();
  shell.handlers.list_sites = () => [site('Customers/Acme', 'acme.example'), site('web', 'saved.example.org')];
  const api = (window as unknown as { __WENDREL__: Record<string, unknown> }).__WENDREL__;
  api.appVersion = () => Promise.resolve('0.5.1');
  store = new MainStore();
  store.init();
  await store.sites.loadSites();
  await flush();
});
afterEach(() => {
  uninstall();
  delete (globalThis as { localStorage?: unknown }).localStorage;
});

function openTab(id: number, host: string, proto = 'sftp') {
  store.sessions.addSessionTab(
    // The back end declares what the server can do: only SSH runs commands.
    {
      session_id: id,
      path: '/srv',
      entries: [],
      features: { exec: proto === 'sftp', chmod: true, server_copy: false },
    },
    { ...store.connect.form, protocol: proto, host, username: 'u' },
    null,
  );
}

const view = (items: SwitcherItem[]) => items.map((i) => `${i.group}|${i.label}`);

describe('ranking', () => {
  it.each([
    ['host keys', ['Actions|Trusted host keys…']],
    ['keys host', ['Actions|Trusted host keys…']],
    ['pref', ['Actions|Preferences…']],
    // The group name matches every saved site (in list order), and the word in a
    // detail ("saved.example.org") or label only counts once.
    ['saved', ['Saved sites|Customers/Acme', 'Saved sites|web']],
    ['ACME  ', ['Saved sites|Customers/Acme']],
    ['zzz', []],
  ])('%j shows %j', (query, want) => {
    expect(view(rankItems(switcherItems(store), query))).toEqual(want);
  });

  it('label starts rank first, then labels holding every word, then detail or group matches, each in list order', () => {
    const item = (label: string, detail = '', group: SwitcherItem['group'] = 'Actions'): SwitcherItem => ({
      group,
      label,
      detail,
      run: () => {},
    });
    const items = [
      item('A pref', 'x'),
      item('Other', 'prefs here'),
      item('Preferences…'),
      item('prefix', '', 'Bookmarks'),
    ];
    expect(rankItems(items, 'pref').map((i) => i.label)).toEqual(['Preferences…', 'prefix', 'A pref', 'Other']);
    expect(rankItems(items, '')).toEqual(items);
  });
});

describe('entries', () => {
  it('while not connected lists no connection actions and no remote bookmarks', () => {
    localStorage.setItem('bm.local', JSON.stringify(['/home/u/docs']));
    localStorage.setItem('bm.remote', JSON.stringify(['/var/www']));
    const labels = switcherItems(store).map((i) => `${i.group}|${i.label}|${i.detail}`);
    expect(labels).toEqual([
      'Saved sites|Customers/Acme|deploy@acme.example',
      'Saved sites|web|deploy@saved.example.org',
      'Bookmarks|/home/u/docs|local',
      'Actions|New connection…|Connect dialog',
      'Actions|New site…|empty Connect form',
      'Actions|Transfers window|',
      'Actions|Transfer history…|',
      'Actions|Show hidden files|',
      'Actions|Trusted host keys…|',
      'Actions|Preferences…|',
      'Actions|Keyboard shortcuts|',
      'Actions|User manual|F1',
      "Actions|What's new|",
      'Actions|Copy diagnostics|for a bug report',
    ]);
  });

  it('connected: the other tabs (two to one server listed twice), remote bookmarks and the connection actions', () => {
    localStorage.setItem('bm.remote', JSON.stringify(['/var/www']));
    openTab(1, 'same.example');
    openTab(2, 'same.example');
    openTab(3, 'ftp.example', 'ftp');
    const items = switcherItems(store);
    expect(items.filter((i) => i.group === 'Open tabs').map((i) => i.detail)).toEqual([
      'u@same.example',
      'u@same.example',
    ]);
    const actions = items.filter((i) => i.group === 'Actions').map((i) => i.label);
    expect(actions.slice(2, 9)).toEqual([
      'Synchronize…',
      'Compare folders',
      'Turn on synchronized browsing',
      'Keep remote folder up to date…',
      'Find files…',
      'Console…',
      'Disconnect',
    ]);
    expect(actions).not.toContain('Open in Terminal');
    expect(items.find((i) => i.group === 'Bookmarks')).toMatchObject({ label: '/var/www', detail: 'u@ftp.example:22' });
    items.find((i) => i.label === 'Turn on synchronized browsing')?.run();
    expect(store.syncBrowsing).toBe(true);
    store.sessions.switchTab(1);
    expect(switcherItems(store).map((i) => i.label)).toContain('Open in Terminal');
  });

  it('a saved site opens the connect dialog and connects; an action closes the connect dialog first', async () => {
    shell.handlers.connect_session = () => ({ session_id: 7, path: '/', entries: [] });
    store.connect.closeDialog();
    const acme = switcherItems(store).find((i) => i.label === 'Customers/Acme');
    acme?.run();
    expect(store.connect.dialogOpen).toBe(true);
    await flush();
    // The site has no saved password: it is asked for before connecting.
    expect(store.sites.passwordAsk?.site).toBe('Customers/Acme');
    store.sites.passwordAsk?.answer('pw');
    await flush();
    const call = shell.callsOf('connect_session')[0];
    expect(call?.args).toMatchObject({ form: { host: 'acme.example', username: 'deploy', password: 'pw' } });
    store.connect.showDialog();
    switcherItems(store)
      .find((i) => i.label === 'Preferences…')
      ?.run();
    expect([store.connect.dialogOpen, store.prefs.dialogOpen]).toEqual([false, true]);
  });

  it('Ctrl+K opens the switcher over the connect dialog, which then counts as an open dialog', () => {
    store.connect.showDialog();
    const ev = { key: 'k', ctrlKey: true, metaKey: false, altKey: false, preventDefault: () => {} };
    handleMainKey(store, ev as unknown as KeyboardEvent, 0, null);
    expect(store.switcher.open).toBe(true);
    store.connect.closeDialog();
    expect(store.anyDialogOpen).toBe(true);
  });
});
