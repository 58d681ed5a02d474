import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { memoryStorage } from '../test/memory-storage';
import type { Site } from '../sites/sites';
import { ReopenStore, type ReopenHost } from './reopen-store.svelte';

const site = (name: string) => ({ name }) as Site;

/** A window whose connections open tab 1, 2, … in turn, unless `fail` names the site. */
function host(sites: Site[], fail: string | null = null) {
  const state = {
    loaded: true,
    connected: false,
    active: null as number | null,
    next: 1,
    form: '',
    statuses: [] as string[],
    connects: [] as [string, string | undefined][],
    switched: [] as number[],
    local: [] as string[],
    dialog: 0,
  };
  const h: ReopenHost = {
    status: (t) => state.statuses.push(t),
    sites: () => sites,
    sitesLoaded: () => state.loaded,
    connected: () => state.connected,
    connectSite: (s, path, loaded) => {
      state.form = s.name;
      loaded();
      state.connects.push([state.form, path]);
      if (state.form === fail) return Promise.resolve(false);
      state.active = state.next++;
      return Promise.resolve(true);
    },
    showConnectDialog: () => void (state.dialog += 1),
    activeTab: () => state.active,
    switchTab: (id) => void state.switched.push(id),
    navigateLocal: (p) => void state.local.push(p),
    record: () => ({ tabs: [], local: '' }),
    openedThisRun: () => false,
  };
  return { h, state };
}

const lastRun = {
  tabs: [
    { site: 'Work/db', path: '/var/lib', active: false },
    { site: 'gone', path: '', active: false },
    { site: 'web', path: '', active: true },
  ],
  local: '/home/u/src',
};

beforeEach(() => {
  (globalThis as { localStorage?: unknown }).localStorage = memoryStorage();
  localStorage.setItem('last-session', JSON.stringify(lastRun));
});
afterEach(() => {
  delete (globalThis as { localStorage?: unknown }).localStorage;
});

describe('the reopen offer', () => {
  it('offers the last run’s tabs whose site still exists, only once the sites loaded and while nothing is open', () => {
    const { h, state } = host([site('Work/db'), site('web')]);
    const store = new ReopenStore(h);
    expect(store.offeredTabs).toEqual([]);
    store.load();
    expect(store.offeredTabs.map((t) => t.site)).toEqual(['Work/db', 'web']);
    state.loaded = false;
    expect(store.offeredTabs).toEqual([]);
    state.loaded = true;
    state.connected = true;
    expect(store.offeredTabs).toEqual([]);
    state.connected = false;
    store.dismiss();
    expect(store.offer).toBeNull();
    expect(store.offeredTabs).toEqual([]);
  });

  it.each([
    ['nothing stored', null],
    ['unreadable', '{'],
    ['no tabs', JSON.stringify({ tabs: [], local: '/x' })],
  ])('offers nothing when the stored record is %s', (_label, stored) => {
    if (stored === null) localStorage.removeItem('last-session');
    else localStorage.setItem('last-session', stored);
    const store = new ReopenStore(host([site('web')]).h);
    store.load();
    expect(store.offer).toBeNull();
  });

  it('reopens each site in its folder, then the local folder, and brings the front tab back', async () => {
    const { h, state } = host([site('Work/db'), site('web')]);
    const store = new ReopenStore(h);
    store.load();
    await store.reopen();
    expect(state.connects).toEqual([
      ['Work/db', '/var/lib'],
      ['web', undefined],
    ]);
    expect(state.local).toEqual(['/home/u/src']);
    expect(state.switched).toEqual([2]);
    expect(state.statuses.at(-1)).toBe('Reopened 2 session(s)');
    expect(store.offer).toBeNull();
  });

  it('stops at a site that does not connect and shows the connect dialog', async () => {
    const { h, state } = host([site('Work/db'), site('web')], 'Work/db');
    const store = new ReopenStore(h);
    store.load();
    await store.reopen();
    expect(state.connects).toEqual([['Work/db', '/var/lib']]);
    expect(state.dialog).toBe(1);
    expect(state.local).toEqual([]);
    expect(state.statuses.at(-1)).toBe('Reopening \u201cWork/db\u201d\u2026');
  });
});
