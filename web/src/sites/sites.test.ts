import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { MainStore } from '../main/store.svelte';
import { FakeShell, flush, uninstall } from '../test/fake-shell';
import {
  buildSiteRows,
  joinSiteName,
  needsPassword,
  siteDetail,
  siteFolderPaths,
  siteFromForm,
  type Site,
} from './sites';
import { KEYRING_UNAVAILABLE_TEXT, keyringFailureNotice } from './sites-store.svelte';
import { formDefaults } from '../login/form';
import { memoryStorage } from '../test/memory-storage';

const site = (name: string, extra: Partial<Site> = {}): Site => ({
  ...siteFromForm({ ...formDefaults, host: `${name.split('/').pop() ?? ''}.example` }, name, false),
  ...extra,
});

describe('site list rows', () => {
  const sites = [
    site('Customers/Acme'),
    site('Customers/Globex', { username: 'Bob' }),
    site('web'),
    site('beta/x'),
    site('Alpha/y'),
    site('Customers/Deep/z'),
  ];

  it('builds folders from the names, folders first in case-blind order, sites in list order', () => {
    const rows = buildSiteRows(sites, '', []);
    expect(
      rows.map((r) => `${'  '.repeat(r.depth)}${r.kind === 'folder' ? `[${r.label} ${r.count}]` : r.label}`),
    ).toEqual([
      '[Alpha 1]',
      '  y',
      '[beta 1]',
      '  x',
      '[Customers 3]',
      '  [Deep 1]',
      '    z',
      '  Acme',
      '  Globex',
      'web',
    ]);
    expect(siteFolderPaths(sites)).toEqual(['Alpha', 'beta', 'Customers', 'Customers/Deep']);
  });

  it('a closed folder hides its rows and keeps its count', () => {
    const rows = buildSiteRows(sites, '', ['Customers']);
    const labels = rows.map((r) => r.label);
    expect(labels).toEqual(['Alpha', 'y', 'beta', 'x', 'Customers', 'web']);
    expect(rows[4]).toMatchObject({ kind: 'folder', open: false, count: 3 });
  });

  it.each([
    ['GLOBEX', ['Customers/Globex']],
    ['bob', ['Customers/Globex']],
    ['  web.example ', ['web']],
    ['nothing', []],
  ])('search %j lists hits flat under their full names', (q, names) => {
    const rows = buildSiteRows(sites, q, []);
    expect(rows.map((r) => r.label)).toEqual(names);
    expect(rows.every((r) => r.kind === 'site' && r.depth === 0)).toBe(true);
  });

  it('joins folder and name, trims blanks and slashes, and writes the detail line', () => {
    expect(joinSiteName(' /Team/ ', ' db ')).toBe('Team/db');
    expect(joinSiteName('', ' db ')).toBe('db');
    expect(siteDetail({ protocol: 'sftp', host: 'h', port: 2222, username: 'u', bucket: '' })).toBe('u@h:2222');
    expect(siteDetail({ protocol: 'ftp', host: 'h', port: 21, username: '', bucket: '' })).toBe('h');
    expect(siteDetail({ protocol: 's3', host: '', port: 443, username: 'k', bucket: 'b' })).toBe('b');
    expect(siteDetail({ protocol: 's3', host: '', port: 443, username: 'k', bucket: '' })).toBe('AWS S3');
  });

  it('an empty port is saved as 22 and no password goes into the record', () => {
    const s = siteFromForm(
      { ...formDefaults, protocol: 'ftp', port: '', password: 'pw', jump_password: 'j' },
      'x',
      true,
    );
    expect(s.port).toBe(22);
    expect(s.save_password).toBe(true);
    expect(Object.keys(s)).not.toContain('password');
    expect(Object.keys(s)).not.toContain('jump_password');
  });
});

describe('what a failed password save says', () => {
  it.each([
    [
      'a keyring without its default collection: its cause, never an object path',
      'The system keychain is unavailable (Platform secure storage failure: the keyring has no default collection to keep passwords in (it was deleted or never made; create one in the system\u2019s passwords and keys manager) [org.freedesktop.DBus.Error.UnknownMethod])',
      `${KEYRING_UNAVAILABLE_TEXT}. The keyring has no default collection to keep passwords in (it was deleted or never made; create one in the system\u2019s passwords and keys manager) [org.freedesktop.DBus.Error.UnknownMethod]`,
    ],
    [
      'no keyring on the bus',
      'The system keychain is unavailable (Couldn\u2019t access platform secure storage: no password keyring is running in this session [org.freedesktop.DBus.Error.ServiceUnknown])',
      `${KEYRING_UNAVAILABLE_TEXT}. No password keyring is running in this session [org.freedesktop.DBus.Error.ServiceUnknown]`,
    ],
    ['an unavailable keyring without a cause', 'The system keychain is unavailable ()', KEYRING_UNAVAILABLE_TEXT],
    [
      'any other failure: the site and the text as they came',
      'the password keyring crashed',
      'Saved \u201cdb\u201d without its password. the password keyring crashed',
    ],
  ])('%s', (_label, err, notice) => {
    expect(keyringFailureNotice('db', err)).toBe(notice);
    expect(keyringFailureNotice('db', err)).not.toContain('/org/freedesktop');
  });
});

describe('a password to ask for before connecting', () => {
  it.each([
    ['sftp', 'password', 'u', '', true],
    ['sftp', '', 'u', '', true],
    ['sftp', 'password', 'u', 'pw', false],
    ['sftp', 'key', 'u', '', false],
    ['sftp', 'agent', 'u', '', false],
    ['ftp', 'password', 'anonymous', '', false],
    ['ftp', 'password', '', '', false],
    ['ftps', 'password', 'u', '', true],
    ['s3', 'password', 'AKIA', '', true],
    ['s3', 'password', '', '', false],
  ])('%s, auth %j, user %j, password %j: %s', (protocol, auth_mode, username, password, asks) => {
    expect(needsPassword({ ...formDefaults, protocol, auth_mode, username, password })).toBe(asks);
  });
});

describe('sites store', () => {
  let shell: FakeShell;
  let store: MainStore;
  let saved: Site[];
  let secrets: Map<string, string>;

  beforeEach(() => {
    shell = new FakeShell().install();
    (globalThis as { localStorage?: Storage }).localStorage = memoryStorage();
    saved = [site('Customers/Acme', { color: 'green', save_password: true }), site('web')];
    secrets = new Map([['Customers/Acme', 'hunter2']]);
    shell.handlers.list_sites = () => saved.map((s) => ({ ...s }));
    shell.handlers.save_site = (a) => {
      const s = a.site as Site;
      saved = [...saved.filter((x) => x.name !== s.name), s].sort((x, y) =>
        x.name.toLowerCase().localeCompare(y.name.toLowerCase()),
      );
      return null;
    };
    shell.handlers.delete_site = (a) => {
      saved = saved.filter((x) => x.name !== a.name);
      return null;
    };
    shell.handlers.secret_get = (a) => secrets.get(String(a.account)) ?? null;
    shell.handlers.secret_set = (a) => (secrets.set(String(a.account), String(a.password)), null);
    shell.handlers.secret_delete = (a) => (secrets.delete(String(a.account)), null);
    store = new MainStore();
  });
  afterEach(() => {
    uninstall();
    delete (globalThis as { localStorage?: Storage }).localStorage;
  });

  async function started() {
    store.sites.start();
    await flush();
  }

  it('the dirty marker appears on an edit and goes when the old value is typed back', async () => {
    await started();
    await store.sites.selectSite('web');
    expect(store.sites.formDirty).toBe(false);
    store.connect.form.host = 'other.example';
    expect(store.sites.formDirty).toBe(true);
    store.connect.form.host = 'web.example';
    expect(store.sites.formDirty).toBe(false);
    store.connect.form.port = '22'; // typed text equals the stored number
    expect(store.sites.formDirty).toBe(false);
    store.connect.form.jump_password = 'x'; // never counts
    expect(store.sites.formDirty).toBe(false);
    store.connect.form.color = 'red';
    expect(store.sites.formDirty).toBe(true);
  });

  it('a saved password is filled in, and then editing it counts as a change', async () => {
    await started();
    await store.sites.selectSite('Customers/Acme');
    expect(store.connect.form.password).toBe('hunter2');
    expect(store.connect.form.color).toBe('green');
    expect(store.sites.formDirty).toBe(false);
    store.connect.form.password = 'other';
    expect(store.sites.formDirty).toBe(true);
  });

  it('a password that arrives after the user typed is dropped', async () => {
    await started();
    shell.holding.add('secret_get');
    const loading = store.sites.selectSite('Customers/Acme');
    store.connect.form.username = 'typed';
    shell.take('secret_get').resolve('hunter2');
    await loading;
    expect(store.connect.form.password).toBe('');
  });

  it('Save as proposes host and folder, saves the password in the keyring, and replaces a site whole', async () => {
    await started();
    await store.sites.selectSite('Customers/Acme');
    store.connect.form.color = 'purple';
    store.sites.openSaveDialog();
    expect([store.sites.saveAsName, store.sites.saveAsFolder, store.sites.savePasswordChoice]).toEqual([
      'Acme.example',
      'Customers',
      true,
    ]);
    expect(store.sites.saveAsReplaces).toBe(false);
    store.sites.saveAsName = ' Acme ';
    expect(store.sites.saveAsReplaces).toBe(true);
    await store.sites.submitSaveDialog();
    expect(saved.find((s) => s.name === 'Customers/Acme')?.color).toBe('purple');
    expect(store.sites.currentName).toBe('Customers/Acme');
    expect(store.sites.formDirty).toBe(false);
    expect(store.status).toBe('Saved site \u201cCustomers/Acme\u201d');
  });

  it('saving without a password removes one stored earlier; a keyring failure saves the site without it', async () => {
    await started();
    await store.sites.selectSite('Customers/Acme');
    store.connect.form.password = '';
    await store.sites.saveSiteFromForm('Customers/Acme', true);
    expect(secrets.has('Customers/Acme')).toBe(false);

    shell.handlers.secret_set = () => {
      throw new Error('keyring locked');
    };
    store.connect.form.password = 'pw';
    await store.sites.saveSiteFromForm('db', true);
    expect(saved.find((s) => s.name === 'db')?.save_password).toBe(false);
    expect(store.sites.notice).toBe('Saved \u201cdb\u201d without its password. keyring locked');
    expect(store.status).toBe('Saved site \u201cdb\u201d (without password)');
  });

  it('a save answered after another site was loaded leaves the form linked to that site', async () => {
    await started();
    store.connect.form.host = 'db.example';
    shell.holding.add('secret_delete');
    const saving = store.sites.saveSiteFromForm('db', false);
    await flush();
    await store.sites.selectSite('web');
    shell.holding.delete('secret_delete');
    shell.take('secret_delete').resolve(null);
    await saving;
    expect(saved.some((s) => s.name === 'db')).toBe(true);
    expect(store.sites.currentName).toBe('web');
    expect(store.sites.formDirty).toBe(false);
    store.connect.form.host = 'other.example';
    await store.sites.saveCurrentSite();
    expect(saved.find((s) => s.name === 'db')?.host).toBe('db.example');
    expect(saved.find((s) => s.name === 'web')?.host).toBe('other.example');
  });

  it('a failed save keeps the link to the earlier site', async () => {
    await started();
    await store.sites.selectSite('web');
    shell.handlers.save_site = () => {
      throw new Error('disk full');
    };
    await store.sites.saveSiteFromForm('new', false);
    expect(store.sites.notice).toBe('Save site failed: disk full');
    expect(store.sites.currentName).toBe('web');
  });

  it('removing the current site deletes it, then its password, and unlinks the form', async () => {
    await started();
    await store.sites.selectSite('Customers/Acme');
    await store.sites.removeSite('Customers/Acme');
    await flush();
    expect(shell.calls.map((c) => c.cmd).filter((c) => c === 'delete_site' || c === 'secret_delete')).toEqual([
      'delete_site',
      'secret_delete',
    ]);
    expect(store.sites.currentName).toBe('');
    expect(store.connect.form.host).toBe('Acme.example');
    expect(store.sites.sites.map((s) => s.name)).toEqual(['web']);
  });

  it('collapsed folders are kept in local storage; an unreadable value is none', async () => {
    localStorage.setItem('sites.closed', '{bad');
    await started();
    expect(store.sites.closedFolders).toEqual([]);
    store.sites.toggleFolder('Customers');
    expect(JSON.parse(localStorage.getItem('sites.closed') ?? '')).toEqual(['Customers']);
    const again = new MainStore();
    again.sites.start();
    await flush();
    expect(again.sites.closedFolders).toEqual(['Customers']);
    expect(again.sites.rows.find((r) => r.kind === 'folder')).toMatchObject({ open: false, count: 1 });
  });

  it('a connection from an unchanged site names the site; after an edit it names none', async () => {
    await started();
    let ids = 0;
    shell.handlers.connect_session = () => ({ status: 'connected', session_id: ++ids, path: '/', entries: [] });
    shell.handlers.list_local = () => [];
    const site0 = store.sites.sites[1];
    expect(await store.sites.connectSite(site0)).toBe(true);
    expect(store.tabs.active?.siteName).toBe('web');
    await store.sites.selectSite('web');
    store.connect.form.path = '/x';
    await store.connect.connect();
    expect(store.tabs.active?.siteName).toBeNull();
  });
  it('a password waits for the keyring with the site shown, and is saved only once stored', async () => {
    await started();
    store.connect.form.host = 'db.example';
    store.connect.form.password = 'pw';
    shell.holding.add('secret_set');
    const saving = store.sites.saveSiteFromForm('db', true);
    await flush();
    expect(store.sites.keyringWait).toBe('db');
    expect(store.sites.sites.find((s) => s.name === 'db')?.save_password).toBe(false);
    shell
      .take('secret_set')
      .reject(
        'The system keychain is unavailable (Couldn\u2019t access platform secure storage: the keyring did not answer in 25 s)',
      );
    await saving;
    expect(store.sites.keyringWait).toBeNull();
    expect(store.sites.notice).toBe(`${KEYRING_UNAVAILABLE_TEXT}. The keyring did not answer in 25 s`);
    expect(saved.find((s) => s.name === 'db')?.save_password).toBe(false);
    expect(store.status).toBe('Saved site \u201cdb\u201d (without password)');

    shell.holding.delete('secret_set');
    await store.sites.saveSiteFromForm('db', true);
    expect(saved.find((s) => s.name === 'db')?.save_password).toBe(true);
    expect(secrets.get('db')).toBe('pw');
  });

  it('Save of the current site keeps its saved password when the form has none or the same', async () => {
    await started();
    shell.handlers.secret_get = () => {
      throw new Error('keyring locked');
    };
    await store.sites.selectSite('Customers/Acme');
    expect(store.connect.form.password).toBe('');
    store.connect.form.path = '/srv';
    await store.sites.saveCurrentSite();
    shell.handlers.secret_get = (a) => secrets.get(String(a.account)) ?? null;
    await store.sites.selectSite('Customers/Acme');
    store.connect.form.path = '/var';
    await store.sites.saveCurrentSite();
    expect(shell.callsOf('secret_set')).toHaveLength(0);
    expect(shell.callsOf('secret_delete')).toHaveLength(0);
    expect(secrets.get('Customers/Acme')).toBe('hunter2');
    expect(saved.find((s) => s.name === 'Customers/Acme')).toMatchObject({ path: '/var', save_password: true });
    // A new password typed in is stored.
    store.connect.form.password = 'new-pw';
    await store.sites.saveCurrentSite();
    expect(secrets.get('Customers/Acme')).toBe('new-pw');
  });

  it('connecting to a site without a saved password asks for it; Cancel connects nowhere', async () => {
    await started();
    shell.handlers.connect_session = () => ({ status: 'connected', session_id: 7, path: '/', entries: [] });
    shell.handlers.list_local = () => [];
    const web = store.sites.sites.find((s) => s.name === 'web');
    if (!web) throw new Error('no site web');
    const cancelled = store.sites.connectSite({ ...web, username: 'me' });
    await flush();
    expect(store.sites.passwordAsk).toMatchObject({ site: 'web', target: 'me@web.example:22' });
    store.sites.passwordAsk?.answer(null);
    expect(await cancelled).toBe(false);
    expect(shell.callsOf('connect_session')).toHaveLength(0);

    const asked = store.sites.connectSite({ ...web, username: 'me' });
    await flush();
    store.sites.passwordAsk?.answer('typed-pw');
    expect(await asked).toBe(true);
    const sent = shell.callsOf('connect_session')[0].args?.form as { password?: string };
    expect(sent.password).toBe('typed-pw');
    expect(store.sites.passwordAsk).toBeNull();
    expect(store.tabs.active?.siteName).toBe('web');
  });
});
