import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { MainStore } from '../main/store.svelte';
import { FakeShell, flush, uninstall } from '../test/fake-shell';
import { fileEntry as entry } from '../test/entries';
import { storeWithRemoteTab } from '../test/main-store';
import type { FileEntry } from '../lib/types';
import { ConsoleSession } from './console-session.svelte';
import type { ConsoleEvent } from '../lib/bridge';
import { parseSavedCommands } from './saved-commands';
import { checksumMatch, compressBase, findCountText, hitFolder, methodNote, type ChecksumRow } from './tools-text';

const hash = (c: string) => c.repeat(64);

describe('tool texts', () => {
  it.each([
    [0, '0 match(es)'],
    [1, '1 match(es)'],
    [999, '999 match(es)'],
    [1000, '1000 match(es) (capped)'],
  ])('count line for %d', (n, text) => expect(findCountText(n)).toBe(text));

  it.each([
    ['/srv/www/index.html', '/srv/www'],
    ['/srv/www', '/srv'],
    ['/a.txt', '/'],
    ['rel', '/'],
  ])('Open dir of %s goes to %s', (p, folder) => expect(hitFolder({ path: p })).toBe(folder));

  it.each([
    [['site'], '/home/u', 'site'],
    [['a', 'b', 'c'], '/home/u/proj', 'proj'],
    [['a', 'b'], '/home/u/proj/', 'proj'],
    [['a', 'b'], '/', 'archive'],
  ])('compress %j in %s suggests %s', (names, folder, base) => expect(compressBase(names, folder)).toBe(base));

  const row = (h: string): ChecksumRow => ({ side: 's', path: '/p', isLocal: true, hash: h, method: 'local' });
  it.each([
    [false, [row(hash('a')), row(hash('a'))], true],
    [false, [row(hash('a')), row(hash('b'))], false],
    [true, [row(hash('a')), row(hash('a'))], null],
    [false, [row(hash('a'))], null],
    [false, [row(hash('a')), row('')], null],
  ])('checksumMatch busy=%s', (busy, rows, want) => expect(checksumMatch(busy, rows)).toBe(want));

  it.each([
    ['server', ' · hashed on the server'],
    ['download', ' · downloaded and hashed here'],
    ['local', ''],
  ])('method %s', (m, note) => expect(methodNote(m)).toBe(note));

  it.each([
    [null, []],
    ['not json', []],
    ['{"label":"a","template":"b"}', []],
    ['[{"label":"up","template":"uptime"},{"label":3},null]', [{ label: 'up', template: 'uptime' }]],
  ])('saved commands from %j', (text, want) => expect(parseSavedCommands(text)).toEqual(want));
});

describe('server tools in the main window', () => {
  let shell: FakeShell;
  let store: MainStore;
  beforeEach(() => {
    shell = new FakeShell().install();
    store = storeWithRemoteTab(
      [entry('a.txt'), entry('same.bin'), entry('twin'), entry('dir', { is_dir: true })],
      'u',
      'Work/box',
    );
    store.local.show({
      ...store.local.view(),
      path: '/home/me',
      entries: [entry('same.bin'), entry('twin', { is_dir: true })],
    });
    store.tools.start();
  });
  afterEach(uninstall);

  it('find searches the remote folder with the mask as typed, "*" for an empty one', async () => {
    shell.handlers.find_remote = () => [{ path: '/srv/x/app.log', name: 'app.log', is_dir: false }];
    store.tools.openFind();
    expect(store.anyDialogOpen).toBe(true);
    for (const [typed, sent] of [
      ['', '*'],
      [' *.LOG', ' *.LOG'],
    ]) {
      store.tools.findSearch!.mask = typed;
      await store.tools.search();
      expect(shell.callsOf('find_remote').at(-1)?.args).toEqual({ sessionId: 7, base: '/srv', mask: sent });
    }
    expect(store.tools.findSearch?.results?.map((h) => h.name)).toEqual(['app.log']);
    expect(store.tools.findSearch?.busy).toBe(false);
    shell.handlers.list_remote_view = () => ({ entries: [], unreadable: 0 });
    store.tools.openHitFolder('/srv/x');
    expect(store.tools.findSearch).toBeNull();
    await flush();
    expect(shell.callsOf('list_remote_view').at(-1)?.args).toEqual({ sessionId: 7, path: '/srv/x' });
  });

  it('a failed find says so in the status line and shows no matches', async () => {
    shell.handlers.find_remote = () => {
      throw new Error('no such file');
    };
    store.tools.openFind();
    await store.tools.search();
    expect(store.status).toBe('Find failed: no such file');
    expect(store.tools.findSearch?.results).toEqual([]);
  });

  it('checksum: a same-named file opposite gives two rows, local first, each filled by its answer', async () => {
    shell.holding.add('remote_checksum');
    shell.handlers.local_checksum = () => ({ hash: hash('a'), method: 'local' });
    const shown = store.tools.showChecksum('remote', entry('same.bin'));
    await flush();
    const view = store.tools.checksumView!;
    expect(view.rows.map((r) => [r.side, r.path, r.hash])).toEqual([
      ['Local', '/home/me/same.bin', hash('a')],
      ['box', '/srv/same.bin', ''],
    ]);
    expect(view.busy).toBe(true);
    shell.take('remote_checksum').resolve({ hash: hash('a'), method: 'server' });
    await shown;
    expect(view.busy).toBe(false);
    expect(checksumMatch(view.busy, view.rows)).toBe(true);
  });

  it.each([
    ['a folder of the same name', 'twin', 1],
    ['no file of that name', 'a.txt', 1],
  ])('checksum with %s opposite has one row', async (_what, name, rows) => {
    shell.handlers.remote_checksum = () => ({ hash: hash('c'), method: 'download' });
    await store.tools.showChecksum('remote', entry(name));
    expect(store.tools.checksumView?.rows).toHaveLength(rows);
  });

  it('a failing checksum row shows its error and leaves the other row alone', async () => {
    shell.handlers.local_checksum = () => {
      throw new Error('Permission denied');
    };
    shell.handlers.remote_checksum = () => ({ hash: hash('d'), method: 'server' });
    await store.tools.showChecksum('local', entry('same.bin'));
    const rows = store.tools.checksumView!.rows;
    expect(rows.map((r) => [r.error, r.hash])).toEqual([
      ['Permission denied', ''],
      [undefined, hash('d')],
    ]);
  });

  it('a checksum answer after the dialog was replaced goes to the record that asked', async () => {
    shell.holding.add('local_checksum');
    shell.handlers.remote_checksum = () => ({ hash: hash('e'), method: 'server' });
    void store.tools.showChecksum('local', entry('same.bin'));
    await flush();
    const first = shell.take('local_checksum');
    store.tools.closeChecksum();
    first.resolve({ hash: hash('f'), method: 'local' });
    await flush();
    expect(store.tools.checksumView).toBeNull();
  });

  it('compress: sends the trimmed name with the format, then lists and highlights the archive', async () => {
    shell.handlers.list_remote_view = () => ({ entries: [entry('a.txt'), entry('pack.zip')], unreadable: 0 });
    store.tools.openCompress([entry('a.txt'), entry('dir', { is_dir: true })]);
    const p = store.tools.compressPrompt!;
    expect([p.base, p.format, p.names]).toEqual(['srv', '.tar.gz', ['a.txt', 'dir']]);
    p.base = '  pack ';
    p.format = '.zip';
    await store.tools.submitCompress();
    expect(shell.callsOf('remote_compress')[0].args).toEqual({
      sessionId: 7,
      dir: '/srv',
      names: ['a.txt', 'dir'],
      archive: 'pack.zip',
    });
    expect(store.tools.compressPrompt).toBeNull();
    expect(store.status).toBe('Created pack.zip');
    expect(store.remote.flashName).toBe('pack.zip');
  });

  it('a failed compress keeps the dialog open with the text; a blank name sends nothing', async () => {
    shell.handlers.remote_compress = () => {
      throw new Error('x.tar.gz already exists');
    };
    store.tools.openCompress([entry('x')]);
    await store.tools.submitCompress();
    expect(store.tools.compressPrompt).toMatchObject({ busy: false, error: 'x.tar.gz already exists' });
    store.tools.compressPrompt!.base = '   ';
    await store.tools.submitCompress();
    expect(shell.callsOf('remote_compress')).toHaveLength(1);
  });

  it('the row menu offers the checksum for files and compress on SFTP tabs', () => {
    const labels = (side: 'local' | 'remote', e: FileEntry) =>
      store.files.rowMenuItems(side, e, [e]).map((i) => i.label);
    expect(labels('remote', entry('a.txt'))).toEqual(expect.arrayContaining(['Checksum (SHA-256)', 'Compress…']));
    expect(labels('remote', entry('dir', { is_dir: true }))).not.toContain('Checksum (SHA-256)');
    expect(labels('local', entry('same.bin'))).not.toContain('Compress…');
    expect(
      store
        .toolsMenuItems()
        .map((i) => i.label)
        .slice(0, 2),
    ).toEqual(['Find files…', 'Console…']);
  });
});

describe('console', () => {
  let shell: FakeShell;
  let stored: Record<string, string>;
  const inputs = { sessionId: () => 3, remotePath: () => "/home/o'neil", selection: () => ['a.txt', "it's.log"] };
  beforeEach(() => {
    shell = new FakeShell().install();
    stored = {};
    (globalThis as { localStorage?: unknown }).localStorage = {
      getItem: (k: string) => stored[k] ?? null,
      setItem: (k: string, v: string) => (stored[k] = v),
    };
  });
  afterEach(() => {
    uninstall();
    delete (globalThis as { localStorage?: unknown }).localStorage;
  });

  /** Runs one line through a held console_run, feeding it events, and ends it with `end`. */
  async function runWith(c: ConsoleSession, line: string, events: ConsoleEvent['parts'][], end: unknown) {
    c.commandText = line;
    const done = c.submitLine();
    await flush();
    const call = shell.take('console_run');
    for (const parts of events) c.receive({ runId: call.args?.runId as string, parts, cut: 0 });
    c.receive({ runId: 'another run', parts: [{ err: false, text: 'not ours' }], cut: 0 });
    if (end instanceof Error) call.reject(end.message);
    else call.resolve(end);
    await done;
    return call.args;
  }

  it('runs the typed line unchanged and shows its output as it came, then the exit code or the refusal', async () => {
    shell.holding.add('console_run');
    const c = new ConsoleSession(inputs);
    const out = (text: string) => ({ err: false, text });
    const err = (text: string) => ({ err: true, text });
    const args = await runWith(
      c,
      '  echo {} ',
      [
        [out('{'), out('}\n')],
        [err('warn\n'), out('more\n')],
      ],
      {
        exit_code: 0,
      },
    );
    expect(args).toMatchObject({ sessionId: 3, cmd: 'echo {}' });
    expect(c.commandText).toBe('');
    await runWith(c, 'exit 2', [[err('bad\n')]], { exit_code: 2 });
    await runWith(c, 'ls', [], new Error('not implemented: exec is not supported on this protocol'));
    c.commandText = '   ';
    await c.submitLine();
    expect(c.entries).toEqual([
      {
        cmd: 'echo {}',
        parts: [out('{}\n'), err('warn\n'), out('more\n')],
        cut: false,
        state: 'done',
        code: 0,
      },
      { cmd: 'exit 2', parts: [err('bad\n')], cut: false, state: 'done', code: 2 },
      {
        cmd: 'ls',
        parts: [],
        cut: false,
        state: 'error',
        error: 'not implemented: exec is not supported on this protocol',
      },
    ]);
  });

  it('Stop ends the running command by its run id; a second command while one runs is dropped', async () => {
    shell.holding.add('console_run');
    const c = new ConsoleSession(inputs);
    void c.runSaved({ label: 'ls', template: 'ls -l {} {dir}' });
    void c.runSaved({ label: 'up', template: 'uptime' });
    await flush();
    expect(shell.held.map((h) => h.args?.cmd)).toEqual(["ls -l 'a.txt' 'it'\\''s.log' '/home/o'\\''neil'"]);
    expect(c.busy).toBe(true);
    c.stop();
    await flush();
    const runId = shell.held[0].args?.runId;
    expect(shell.callsOf('console_stop').map((x) => x.args)).toEqual([{ runId }]);
    shell.take('console_run').resolve({ stopped: true });
    await flush();
    expect(c.busy).toBe(false);
    expect(c.entries.map((e) => e.state)).toEqual(['stopped']);
    c.stop();
    expect(shell.callsOf('console_stop')).toHaveLength(1);
  });

  it('keeps only the newest output over all entries and says where it was cut', async () => {
    shell.holding.add('console_run');
    const c = new ConsoleSession(inputs, 100);
    const out = (ch: string, n: number) => ({ err: false, text: ch.repeat(n) });
    await runWith(c, 'first', [[out('a', 30)]], { exit_code: 0 });
    await runWith(c, 'yes', [[out('b', 60)], [out('c', 60)]], { exit_code: -1 });
    expect(c.entries.map((e) => [e.cmd, e.cut, e.parts.map((p) => p.text).join('')])).toEqual([
      ['first', true, ''],
      ['yes', true, 'b'.repeat(40) + 'c'.repeat(60)],
    ]);
    // Output the back end already left out is marked as well.
    c.commandText = 'fast';
    const done = c.submitLine();
    await flush();
    const call = shell.take('console_run');
    c.receive({ runId: call.args?.runId as string, parts: [{ err: false, text: 'tail' }], cut: 5000 });
    call.resolve({ exit_code: 0 });
    await done;
    expect(c.entries[2]).toMatchObject({ cmd: 'fast', cut: true, parts: [{ err: false, text: 'tail' }] });
  });

  it('adds saved commands trimmed at the end, refuses blank parts, and keeps them for the next opening', () => {
    stored['wen-commands'] = '[{"label":"up","template":"uptime"}]';
    const c = new ConsoleSession(inputs);
    for (const [label, template] of [
      ['  disk ', ' df -h {dir} '],
      ['', 'x'],
      ['y', '  '],
    ]) {
      c.newLabel = label;
      c.newTemplate = template;
      c.addSaved();
    }
    expect(c.savedCommands).toEqual([
      { label: 'up', template: 'uptime' },
      { label: 'disk', template: 'df -h {dir}' },
    ]);
    c.removeSaved(0);
    expect(new ConsoleSession(inputs).savedCommands).toEqual([{ label: 'disk', template: 'df -h {dir}' }]);
  });
});
