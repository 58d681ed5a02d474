import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { FakeShell, uninstall } from '../test/fake-shell';
import type { UnsentEdit } from '../lib/bridge';
import type { Site } from '../sites/sites';
import { UnsentEditsStore, siteForEdit } from './unsent-edits.svelte';

const edit = (id: string, session: number | null, extra: Partial<UnsentEdit> = {}): UnsentEdit => ({
  id,
  name: `${id}.conf`,
  remote: `/etc/${id}.conf`,
  server: 'deploy@10.0.0.5:22',
  modified: 0,
  protocol: 'sftp',
  host: '10.0.0.5',
  port: 22,
  user: 'deploy',
  bucket: '',
  session,
  ...extra,
});
const site = (name: string, extra: Partial<Site> = {}) =>
  ({ name, protocol: 'sftp', host: '10.0.0.5', port: 22, username: 'deploy', bucket: '', ...extra }) as Site;

let shell: FakeShell;
let kept: UnsentEdit[];
const calls: string[] = [];
const host = (sites: Site[] = []) => ({
  sites: () => sites,
  connectSite: (s: Site) => (calls.push(`site ${s.name}`), Promise.resolve(true)),
  connectTo: (s: { host: string }) => void calls.push(`form ${s.host}`),
  uploaded: (remote: string) => void calls.push(`uploaded ${remote}`),
});

beforeEach(() => {
  shell = new FakeShell().install();
  kept = [edit('a', null)];
  calls.length = 0;
  shell.handlers.list_unsent_edits = () => kept;
});
afterEach(uninstall);

describe('edited copies kept from an earlier run', () => {
  it('after Later, a session to the copy’s server offers it again, now with Upload through it', async () => {
    const edits = new UnsentEditsStore(host());
    await edits.load();
    expect(edits.open).toBe(true);
    edits.close();
    await edits.sessionOpened();
    expect(edits.open).toBe(false); // another server: nothing to send yet
    kept = [edit('a', 3)];
    await edits.sessionOpened();
    expect(edits.open).toBe(true);
    expect(edits.edits[0].session).toBe(3);
    await edits.upload(edits.edits[0]);
    expect(shell.callsOf('upload_unsent_edit')[0].args).toEqual({ id: 'a' });
    expect(calls).toEqual(['uploaded /etc/a.conf']);
    expect(edits.open).toBe(false);
  });

  it('Connect goes through the saved site of the copy’s server, else through the form filled with it', async () => {
    const edits = new UnsentEditsStore(host([site('other', { port: 2222 }), site('prod')]));
    await edits.load();
    edits.connect(edits.edits[0]);
    expect(edits.open).toBe(false); // out of the way of the connection
    expect(calls).toEqual(['site prod']);
    const bare = new UnsentEditsStore(host([site('other', { username: 'root' })]));
    await bare.load();
    bare.connect(bare.edits[0]);
    expect(calls).toEqual(['site prod', 'form 10.0.0.5']);
  });

  it.each([
    ['the same server', {}, 'prod'],
    ['another port', { port: 2222 }, null],
    ['another user', { username: 'root' }, null],
    ['another protocol', { protocol: 'ftp' }, null],
  ])('a site on %s is the copy’s: %s', (_label, extra, found) => {
    expect(siteForEdit([site('prod', extra as Partial<Site>)], edit('a', null))?.name ?? null).toBe(found);
  });

  it('Discard deletes only once the user confirmed it', async () => {
    const edits = new UnsentEditsStore(host());
    await edits.load();
    await edits.discard(edits.edits[0]);
    expect(shell.callsOf('discard_unsent_edit')).toEqual([]);
    edits.askDiscard(edits.edits[0]);
    expect(edits.confirming).toBe('a');
    edits.keep();
    await edits.discard(edits.edits[0]);
    expect(shell.callsOf('discard_unsent_edit')).toEqual([]);
    edits.askDiscard(edits.edits[0]);
    await edits.discard(edits.edits[0]);
    expect(shell.callsOf('discard_unsent_edit')[0].args).toEqual({ id: 'a' });
    expect(edits.edits).toEqual([]);
  });
});
