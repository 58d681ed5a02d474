import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { MainStore } from './store.svelte';
import { FakeShell, flush, uninstall } from '../test/fake-shell';
import type { FileEntry } from '../lib/types';

const file = (name: string): FileEntry => ({ name, is_dir: false, is_symlink: false, size: 1, mtime: 0 });
const listing = (...names: string[]) => names.map(file);
/** A remote pane's listing of the names, every line read. */
const shown = (...names: string[]) => ({ entries: listing(...names), unreadable: 0 });

let shell: FakeShell;
let store: MainStore;

beforeEach(() => {
  shell = new FakeShell().install();
  store = new MainStore();
});
afterEach(uninstall);

function openTab(id: number, path = '/srv', entries = listing('a')) {
  store.sessions.addSessionTab({ session_id: id, path, entries }, { ...store.connect.form, host: `h${id}` }, null);
}

describe('local navigation', () => {
  it('a late answer of an older listing does not replace a newer one', async () => {
    shell.holding.add('list_local');
    const first = store.local.navigate('/old');
    const second = store.local.navigate('/new');
    const [older, newer] = [shell.held[0], shell.held[1]];
    expect(older.args).toEqual({ path: '/old' });
    newer.resolve(listing('n'));
    await second;
    older.resolve(listing('o'));
    await first;
    expect({ path: store.local.path, entries: store.local.entries }).toEqual({ path: '/new', entries: listing('n') });
    expect(store.local.history.back).toEqual([]);
  });

  it('records history only for a move to another folder, and Back/Forward walk it', async () => {
    shell.handlers.list_local = (a) => listing(String(a.path));
    await store.local.navigate('/a');
    await store.local.navigate('/a');
    await store.local.navigate('/b');
    expect(store.local.history).toEqual({ back: ['/a'], fwd: [] });
    store.goBack('local');
    await flush();
    expect(store.local.path).toBe('/a');
    expect(store.local.history).toEqual({ back: [], fwd: ['/b'] });
    store.goForward('local');
    await flush();
    expect(store.local.path).toBe('/b');
    expect(store.local.history).toEqual({ back: ['/a'], fwd: [] });
    expect(store.local.recents).toEqual(['/b', '/a']);
  });

  it('a failed listing reports it and leaves the pane, but Back has already moved the stacks', async () => {
    let gone = false;
    shell.handlers.list_local = (a) => {
      if (a.path === '/gone' && gone) throw new Error('No such file or directory');
      return listing('x');
    };
    await store.local.navigate('/gone');
    await store.local.navigate('/here');
    gone = true;
    await store.local.navigate('/gone');
    expect(store.status).toBe('Local: No such file or directory');
    expect(store.local.path).toBe('/here');
    expect(store.local.history.back).toEqual(['/gone']);
    store.goBack('local');
    await flush();
    expect(store.local.path).toBe('/here');
    expect(store.local.history).toEqual({ back: [], fwd: ['/here'] });
  });
});

describe('listings', () => {
  it('are kept as the very arrays the back end sent, with no proxy per entry', async () => {
    const big = Array.from({ length: 10_000 }, (_, i) => file(`f${i}`));
    shell.handlers.list_local = () => big;
    await store.local.navigate('/big');
    expect(store.local.entries).toBe(big);
    openTab(1, '/srv', big);
    expect(store.remote.entries).toBe(big);
  });

  it('a change on disk lists the folder again and keeps the selected names still there', async () => {
    shell.handlers.list_local = () => listing('a', 'b', 'c');
    await store.local.navigate('/w');
    store.local.select(['a', 'c']);
    shell.handlers.list_local = () => listing('a', 'b');
    await store.local.relist('/w');
    expect(store.local.entries.map((e) => e.name)).toEqual(['a', 'b']);
    expect(store.local.selected).toEqual(['a']);
    await store.local.relist('/elsewhere');
    expect(shell.callsOf('list_local')).toHaveLength(2);
  });
});

describe('tabs', () => {
  it.each([
    ['the active middle tab activates its right neighbour', 2, 2, 3],
    ['the active last tab activates the new last one', 3, 3, 2],
    ['an inactive tab leaves the active one', 1, 3, 3],
  ])('closing %s', async (_n, close, active, expected) => {
    openTab(1);
    openTab(2);
    openTab(3);
    store.sessions.switchTab(active);
    store.connect.abort(); // any status line
    await store.sessions.closeTab(close);
    expect(store.tabs.tabs.map((t) => t.id)).toEqual([1, 2, 3].filter((i) => i !== close));
    expect(store.tabs.activeId).toBe(expected);
    if (close !== active) expect(store.status).toBe('Connection aborted');
    expect(shell.callsOf('disconnect')).toEqual([{ cmd: 'disconnect', args: { sessionId: close } }]);
  });

  it('closing the only tab empties the remote side and says so', async () => {
    openTab(7);
    await store.sessions.closeTab(7);
    expect(store.tabs.activeId).toBeNull();
    expect({ path: store.remote.path, entries: store.remote.entries }).toEqual({ path: '', entries: [] });
    expect(store.status).toBe('Disconnected');
  });

  it('closing the last tab while its listing is under way clears the busy state', async () => {
    openTab(1);
    shell.holding.add('list_remote_view');
    const nav = store.remote.navigate('/srv/slow');
    expect(store.remoteBusy).toBe(true);
    await store.sessions.closeTab(1);
    expect(store.remoteBusy).toBe(false);
    shell.take('list_remote_view').resolve(shown('late'));
    await nav;
    expect(store.remoteBusy).toBe(false);
    expect(store.remote.path).toBe('');
  });

  it('a listing answer for a tab that was left changes neither pane nor status', async () => {
    openTab(1, '/one');
    openTab(2, '/two');
    store.sessions.switchTab(1);
    shell.holding.add('list_remote_view');
    const nav = store.remote.navigate('/one/sub');
    store.sessions.switchTab(2);
    const status = store.status;
    shell.take('list_remote_view').resolve(shown('stale'));
    await nav;
    expect(store.remote.path).toBe('/two');
    expect(store.status).toBe(status);
    store.sessions.switchTab(1);
    expect(store.remote.path).toBe('/one');
    expect(store.status).toBe('/one — 1 item(s)');
  });

  it('of two overlapping remote listings only the latest applies', async () => {
    openTab(1, '/');
    shell.holding.add('list_remote_view');
    const a = store.remote.navigate('/a');
    const b = store.remote.navigate('/b');
    const [first, second] = shell.held.splice(0, 2);
    second.resolve(shown('b'));
    await b;
    first.resolve(shown('a'));
    await a;
    expect(store.remote.path).toBe('/b');
    expect(store.remoteBusy).toBe(false);
  });

  it('a new or reconnected session gets the shown speed limit and pause again', () => {
    store.transfers.setSpeed(1024);
    store.transfers.togglePause();
    shell.calls.length = 0;
    openTab(6);
    expect(shell.calls.map((c) => [c.cmd, c.args])).toEqual([
      ['set_speed_limit', { kbs: 1024 }],
      ['set_paused', { paused: true }],
    ]);
    store.transfers.togglePause();
    store.transfers.setSpeed(0);
    openTab(7);
    expect(shell.callsOf('set_speed_limit').at(-1)?.args).toEqual({ kbs: 0 });
    expect(shell.callsOf('set_paused').at(-1)?.args).toEqual({ paused: false });
  });

  it('names tabs without default ports and keys queue rows by server', () => {
    store.sessions.addSessionTab(
      { session_id: 4, path: '/', entries: [] },
      { ...store.connect.form, protocol: 'sftp', host: 'example.org', port: '22', username: 'me' },
      null,
    );
    store.sessions.addSessionTab(
      { session_id: 5, path: '/', entries: [] },
      { ...store.connect.form, protocol: 'sftp', host: 'example.org', port: 2222, username: 'me' },
      null,
    );
    expect(store.tabs.tabs.map((t) => t.where)).toEqual(['me@example.org', 'me@example.org:2222']);
    expect(store.sessions.siteInfo(5)).toEqual({
      site: 'sftp://me@example.org:2222/',
      siteLabel: 'me@example.org:2222',
    });
    expect(store.sessions.siteInfo(99)).toEqual({ site: null, siteLabel: 'that server' });
  });
});

describe('connecting', () => {
  const connected = (id: number) => ({
    status: 'connected',
    session_id: id,
    entries: listing('x', 'y'),
    path: '/home/u',
  });

  it('sends ports as numbers and opens a tab on success', async () => {
    shell.handlers.connect_session = () => connected(1);
    Object.assign(store.connect.form, {
      host: '127.0.0.1',
      port: '2222',
      username: 'u',
      password: 'pw',
      jump_port: '',
    });
    expect(await store.connect.connect()).toBe(true);
    const args = shell.callsOf('connect_session')[0].args as {
      form: Record<string, unknown>;
      trustFingerprint: unknown;
    };
    expect(args.form.port).toBe(2222);
    expect(args.form.jump_port).toBe(0);
    expect(args.trustFingerprint).toBeNull();
    expect(store.connect.dialogOpen).toBe(false);
    expect(store.tabs.active?.where).toBe('u@127.0.0.1:2222');
    expect(store.status).toBe('Connected — 2 item(s)');
    expect(store.remoteBusy).toBe(false);
  });

  it('an aborted attempt that still connects is disconnected and opens no tab', async () => {
    shell.holding.add('connect_session');
    const attempt = store.connect.connect();
    expect(store.connect.connecting?.target).toBe('server');
    store.connect.abort();
    expect(store.status).toBe('Connection aborted');
    shell.take('connect_session').resolve(connected(9));
    expect(await attempt).toBe(false);
    await flush();
    expect(store.tabs.tabs).toEqual([]);
    expect(shell.callsOf('disconnect')).toEqual([{ cmd: 'disconnect', args: { sessionId: 9 } }]);
  });

  it('an unknown key asks, and trusting it repeats the attempt with the fingerprint', async () => {
    const fp = 'SHA256:47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU';
    shell.handlers.connect_session = (a) =>
      a.trustFingerprint ? connected(2) : { status: 'unknown_host_key', fingerprint: fp, key_type: 'ssh-ed25519' };
    Object.assign(store.connect.form, { host: '::1', port: 2222 });
    await store.connect.connect();
    // The question names the server and the kind of key.
    expect(store.connect.hostKeyPrompt).toEqual({
      fingerprint: fp,
      mismatch: false,
      jump: false,
      server: '[::1]:2222',
      keyType: 'ssh-ed25519',
    });
    expect(store.status).toBe('Unknown host key — confirm to continue');
    await store.connect.trustPromptedKey();
    expect(shell.callsOf('connect_session')[1].args?.trustFingerprint).toBe(fp);
    expect(store.connect.hostKeyPrompt).toBeNull();
    expect(store.tabs.tabs).toHaveLength(1);
  });

  it("a jump host's first-seen key is asked about as the jump host's, and trusting it trusts only the jump host", async () => {
    const jumpFp = 'SHA256:jumpjumpjumpjumpjumpjumpjumpjumpjumpjumpjum';
    const fp = 'SHA256:targettargettargettargettargettargettargetta';
    shell.handlers.connect_session = (a) => {
      if (!a.trustJumpFingerprint && !a.trustFingerprint)
        return { status: 'unknown_host_key', fingerprint: jumpFp, key_type: 'ssh-ed25519', jump_host: 'bastion' };
      if (!a.trustFingerprint) return { status: 'unknown_host_key', fingerprint: fp, key_type: 'ssh-rsa' };
      return connected(4);
    };
    Object.assign(store.connect.form, { host: 'inner', port: 22, use_jump: true, jump_host: 'bastion', jump_port: 22 });
    await store.connect.connect();
    expect(store.connect.hostKeyPrompt).toEqual({
      fingerprint: jumpFp,
      mismatch: false,
      jump: true,
      server: 'bastion:22',
      keyType: 'ssh-ed25519',
    });
    expect(store.status).toBe('Unknown jump host key — confirm to continue');
    await store.connect.trustPromptedKey();
    const second = shell.callsOf('connect_session')[1].args;
    expect([second?.trustJumpFingerprint, second?.trustFingerprint]).toEqual([jumpFp, null]);
    // Then the server behind it is asked about on its own.
    expect(store.connect.hostKeyPrompt).toMatchObject({ fingerprint: fp, jump: false, server: 'inner:22' });
    await store.connect.trustPromptedKey();
    expect(shell.callsOf('connect_session')[2].args?.trustFingerprint).toBe(fp);
    expect(store.tabs.tabs).toHaveLength(1);
  });

  it.each([
    ['127.0.0.1', 2222, '[127.0.0.1]:2222'],
    ['127.0.0.1', '2222', '[127.0.0.1]:2222'],
    ['example.org', 22, 'example.org'],
    ['example.org', 0, 'example.org'],
    ['example.org', '', 'example.org'],
    ['::1', 2200, '[::1]:2200'],
  ])('forgetting a changed key of %s port %j removes "%s"', async (host, port, stored) => {
    shell.handlers.connect_session = (a) =>
      a.trustFingerprint ? connected(3) : { status: 'host_key_mismatch', fingerprint: 'SHA256:new' };
    shell.handlers.known_hosts_remove = () => 1;
    Object.assign(store.connect.form, { host, port });
    await store.connect.connect();
    expect(store.status).toBe('HOST KEY MISMATCH');
    await store.connect.forgetHostKeyAndConnect();
    expect(shell.callsOf('known_hosts_remove')[0].args).toEqual({ host: stored });
    expect(shell.callsOf('connect_session')[1].args?.trustFingerprint).toBe('SHA256:new');
    expect(store.tabs.tabs).toHaveLength(1);
  });

  it('a failed removal of the old key keeps the prompt', async () => {
    shell.handlers.connect_session = () => ({ status: 'host_key_mismatch', fingerprint: 'SHA256:new' });
    shell.handlers.known_hosts_remove = () => {
      throw new Error('io error: read-only file system');
    };
    await store.connect.connect();
    await store.connect.forgetHostKeyAndConnect();
    expect(store.status).toBe('Could not update host key: io error: read-only file system');
    expect(store.connect.hostKeyPrompt?.mismatch).toBe(true);
    expect(shell.callsOf('connect_session')).toHaveLength(1);
  });

  it('an error reply shows the failure dialog and status, and the password never reaches the log', async () => {
    shell.handlers.connect_session = () => ({ status: 'error', message: 'authentication failed: denied' });
    Object.assign(store.connect.form, { host: 'h', username: 'u', password: 'hunter2' });
    await store.connect.connect();
    expect(store.connect.failure).toEqual({ target: 'u@h:22', site: null, message: 'authentication failed: denied' });
    expect(store.status).toBe('Error: authentication failed: denied');
    shell.handlers.connect_session = () => {
      throw new Error('bad port');
    };
    await store.connect.connect();
    await flush();
    expect(JSON.stringify(shell.callsOf('log_event'))).not.toContain('hunter2');
    expect(shell.callsOf('log_event')[0].args?.message).toBe('connect_session failed: bad port');
  });

  it('a link that matches no saved site fills the form for checking', async () => {
    shell.handlers.take_pending_urls = () => ['sftp://ann@[::1]:2222/srv%20x', 'http://nope'];
    store.connect.form.password = 'old';
    await store.connect.takePendingUrls();
    expect(store.status).toBe("Can't open http://nope");
    expect(store.connect.refused).toEqual([]);
    expect(store.connect.form).toMatchObject({
      protocol: 'sftp',
      host: '::1',
      port: 2222,
      username: 'ann',
      password: '',
      path: '/srv x',
      auth_mode: 'password',
    });
    expect(store.connect.dialogOpen).toBe(true);
  });

  it('links the back end refused are said with their reasons, and open nothing', async () => {
    shell.handlers.take_refused_links = () => [{ link: 'sftp://a b/', reason: 'its server name holds a blank' }];
    const form = { ...store.connect.form };
    await store.connect.takePendingUrls();
    expect(store.connect.refused).toEqual([{ link: 'sftp://a b/', reason: 'its server name holds a blank' }]);
    expect(store.status).toBe('Link not opened: its server name holds a blank');
    expect(store.connect.form).toEqual(form);
    store.connect.dismissRefused();
    expect(store.connect.refused).toEqual([]);
  });
});

describe('preferences', () => {
  it('saving keeps the record, writes it and passes the parallel count on', async () => {
    await store.prefs.save({ ...store.prefs.current, max_parallel: 3 });
    expect(shell.callsOf('save_prefs')[0].args).toEqual({ prefs: expect.objectContaining({ max_parallel: 3 }) });
    expect(shell.callsOf('set_max_parallel')[0].args).toEqual({ n: 3 });
  });

  it('a failed save keeps the new values but sends no parallel count', async () => {
    shell.handlers.save_prefs = () => {
      throw new Error('cannot locate config directory');
    };
    await store.prefs.save({ ...store.prefs.current, show_hidden: true });
    expect(store.prefs.current.show_hidden).toBe(true);
    expect(shell.callsOf('set_max_parallel')).toEqual([]);
  });
});
