// Reopen through the whole window: the saved sites, the connect store and the
// tabs, against a fake back end.
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { MainStore } from '../main/store.svelte';
import { FakeShell, flush, uninstall } from '../test/fake-shell';
import { memoryStorage } from '../test/memory-storage';
import type { Site } from '../sites/sites';

const site = (name: string, extra: Partial<Site> = {}): Site =>
  ({
    name,
    protocol: 'sftp',
    host: '10.0.0.5',
    port: 22,
    username: 'deploy',
    auth_mode: 'password',
    path: '/srv',
    save_password: false,
    ...extra,
  }) as Site;

let shell: FakeShell;

beforeEach(() => {
  (globalThis as { localStorage?: unknown }).localStorage = memoryStorage();
  shell = new FakeShell().install();
});
afterEach(() => {
  uninstall();
  delete (globalThis as { localStorage?: unknown }).localStorage;
});

/** A window started with the last run's tabs on these sites. */
async function windowWith(sites: Site[], tabs: { site: string; path: string; active: boolean }[]) {
  localStorage.setItem('last-session', JSON.stringify({ tabs, local: '' }));
  shell.handlers.list_sites = () => sites;
  const store = new MainStore();
  store.init();
  store.start();
  await flush();
  return store;
}

describe('Reopen of the last sessions', () => {
  it('asks for a password a site has not saved, as a double-click does, and Home is the site’s own folder', async () => {
    let id = 0;
    shell.handlers.connect_session = (a) => ({
      status: 'connected',
      session_id: ++id,
      entries: [],
      path: String(a.openPath ?? '/srv'),
      home: '/srv',
    });
    const store = await windowWith([site('prod')], [{ site: 'prod', path: '/srv/www/deep', active: true }]);
    const reopening = store.reopen.reopen();
    await flush();
    // No attempt with an empty password: the question names the site.
    expect(shell.callsOf('connect_session')).toEqual([]);
    expect(store.sites.passwordAsk).toMatchObject({ site: 'prod', target: 'deploy@10.0.0.5:22' });
    expect(store.status).toBe('Reopening \u201cprod\u201d\u2026');
    store.sites.passwordAsk?.answer('s3cret');
    await reopening;
    const sent = shell.callsOf('connect_session')[0].args;
    expect(sent).toMatchObject({ openPath: '/srv/www/deep', form: { password: 's3cret', path: '/srv' } });
    expect(store.tabs.tabs.map((t) => t.siteName)).toEqual(['prod']);
    expect(store.remote.path).toBe('/srv/www/deep');
    await store.remote.goHome();
    expect(shell.callsOf('list_remote_view').at(-1)?.args).toEqual({ sessionId: 1, path: '/srv' });
  });

  it('a failure names the site, so that two sites on one server are told apart', async () => {
    shell.handlers.connect_session = (a) => {
      const form = a.form as { key_path: string };
      if (form.key_path === '/k/b')
        return { status: 'error', message: 'authentication failed: wrong user name or password' };
      return { status: 'connected', session_id: 1, entries: [], path: '/srv', home: '/srv' };
    };
    const sites = [
      site('a', { auth_mode: 'key', key_path: '/k/a' }),
      site('b', { auth_mode: 'key', key_path: '/k/b' }),
    ];
    const store = await windowWith(sites, [
      { site: 'a', path: '', active: true },
      { site: 'b', path: '', active: false },
    ]);
    await store.reopen.reopen();
    expect(store.tabs.tabs).toHaveLength(1);
    expect(store.connect.failure).toEqual({
      target: 'deploy@10.0.0.5:22',
      site: 'b',
      message: 'authentication failed: wrong user name or password',
    });
    expect(store.connect.dialogOpen).toBe(true);
  });

  it('a password not given stops the reopening without an attempt', async () => {
    const store = await windowWith([site('prod')], [{ site: 'prod', path: '', active: true }]);
    const reopening = store.reopen.reopen();
    await flush();
    store.sites.passwordAsk?.answer(null);
    await reopening;
    expect(shell.callsOf('connect_session')).toEqual([]);
    expect(store.tabs.tabs).toEqual([]);
    expect(store.connect.dialogOpen).toBe(true);
  });
});
