import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { FakeShell, flush, uninstall } from '../test/fake-shell';
import { fileEntry } from '../test/entries';
import type { FileEntry } from '../lib/types';
import { DndStore, type DndHost } from './dnd-store.svelte';
import { atEdge, draggedEntries, dragOutRefusal, droppedName, farEnough, ghostLabel } from './drag-rules';

const MiB = 1024 * 1024;
const entry = (name: string, more: Partial<FileEntry> = {}): FileEntry =>
  fileEntry(name, { size: 10, mtime: 100, ...more });

let shell: FakeShell;
beforeEach(() => {
  shell = new FakeShell().install();
  // The back end answers one id per queued item.
  shell.handlers.enqueue_batch = (a) => (a.items as unknown[]).map((_, i) => i + 1);
});
afterEach(() => {
  uninstall();
  delete (globalThis as { document?: unknown }).document;
});

function host(over: Partial<DndHost> = {}) {
  const state = { tab: 1 as number | null, folder: '/srv/one', statuses: [] as string[], confirm: false };
  const rows: unknown[] = [];
  const h: DndHost = {
    status: (t) => state.statuses.push(t),
    activeTab: () => state.tab,
    folder: (side) => (side === 'remote' ? state.folder : '/home/u'),
    entries: () => [],
    selectedEntries: () => [],
    confirmOverwrite: () => state.confirm,
    startTransfers: () => Promise.resolve(),
    addUploadRows: (_session, r) => rows.push(...r),
    ...over,
  };
  return { h, state, rows };
}

describe('drag rules', () => {
  it('needs 6 px to become a drag and knows the window edge', () => {
    expect(farEnough(3, 4)).toBe(false);
    expect(farEnough(5, 0)).toBe(false);
    expect(farEnough(6, 0)).toBe(true);
    expect(farEnough(-4, -5)).toBe(true);
    expect(atEdge(0, 300, 1280, 820)).toBe(true);
    expect(atEdge(1279, 300, 1280, 820)).toBe(true);
    expect(atEdge(640, 819, 1280, 820)).toBe(true);
    expect(atEdge(640, 300, 1280, 820)).toBe(false);
  });

  it('drags the selection when the pressed row is in it, else the pressed row alone', () => {
    const sel = [entry('a'), entry('b'), entry('c')];
    expect(draggedEntries(sel, entry('b')).map((e) => e.name)).toEqual(['a', 'b', 'c']);
    expect(draggedEntries(sel, entry('z')).map((e) => e.name)).toEqual(['z']);
    expect(ghostLabel(sel)).toBe('3 items');
    expect(ghostLabel([entry('one.txt')])).toBe('one.txt');
  });

  it('refuses folders and more than 200 MiB out of a server', () => {
    const cases: [FileEntry[], string | null][] = [
      [[entry('photos', { is_dir: true })], "Folders can't be dragged out of a server — use Download (F5)"],
      [
        [entry('a', { size: 150 * MiB }), entry('b', { size: 60 * MiB })],
        '210.0 MB is too much to drag out — use Download (F5)',
      ],
      [[entry('a', { size: 150 * MiB }), entry('b', { size: 50 * MiB })], null],
      [[entry('a', { size: 200 * MiB + 1 })], '200.0 MB is too much to drag out — use Download (F5)'],
    ];
    for (const [entries, text] of cases) expect(dragOutRefusal(entries)).toBe(text);
  });

  it('names a dropped path by its last component', () => {
    const cases: [string, string][] = [
      ['/home/u/a.txt', 'a.txt'],
      ['/home/u/dir/', 'dir'],
      ['C:\\Users\\u\\dir\\', 'dir'],
      ['/', ''],
    ];
    for (const [p, n] of cases) expect(droppedName(p)).toBe(n);
  });
});

describe('files dropped from the desktop', () => {
  it('go to the session and folder of the moment of the drop, even when the tab changes meanwhile', async () => {
    const { h, state, rows } = host();
    const store = new DndStore(h);
    shell.holding.add('local_is_dir');
    shell.handlers.enqueue_batch = (a) => (a.items as { name: string }[]).map((i) => (i.name === 'a.txt' ? 7 : 8));
    const done = store.uploadDroppedPaths(['/home/u/a.txt', '/home/u/dir/']);
    await flush();
    state.tab = 2;
    state.folder = '/elsewhere';
    shell.take('local_is_dir').resolve(false);
    await flush();
    shell.take('local_is_dir').resolve(true);
    await done;
    await flush();
    expect(shell.callsOf('enqueue_batch').map((c) => c.args)).toEqual([
      {
        sessionId: 1,
        upload: true,
        items: [
          { isDir: false, name: 'a.txt', local: '/home/u/a.txt', remote: '/srv/one/a.txt', overwrite: 0 },
          { isDir: true, name: 'dir', local: '/home/u/dir/', remote: '/srv/one/dir', overwrite: 0 },
        ],
      },
    ]);
    expect(rows).toHaveLength(2);
    expect(state.statuses.at(-1)).toBe('Uploading 2 dropped item(s)…');
  });

  it('ask before overwriting when the preference says so, from a fresh listing of the folder', async () => {
    const { h, state } = host();
    state.confirm = true;
    const store = new DndStore(h);
    shell.handlers.local_is_dir = () => false;
    shell.handlers.list_remote = (a) =>
      a.sessionId === 1 && a.path === '/srv/one' ? [entry('a.txt', { size: 3 })] : [];
    shell.handlers.list_local = () => [entry('a.txt', { size: 5 }), entry('b.txt')];
    await store.uploadDroppedPaths(['/home/u/a.txt', '/home/u/b.txt']);
    expect(shell.callsOf('enqueue_batch')).toHaveLength(0);
    expect(store.prompt?.count).toBe(1);
    expect(store.prompt?.details[0]).toMatchObject({ name: 'a.txt', srcSize: 5, dstSize: 3 });
    state.tab = 2;
    store.applyOverwriteChoice('skip');
    await flush();
    expect(
      shell
        .callsOf('enqueue_batch')
        .map((c) => [c.args?.sessionId, (c.args?.items as { name: string }[]).map((i) => i.name)]),
    ).toEqual([[1, ['b.txt']]]);
    expect(store.prompt).toBeNull();
  });

  it('are taken only over the remote pane, at the position divided by the pixel ratio', async () => {
    const points: [number, number][] = [];
    let overRemote = true;
    (globalThis as { document?: unknown }).document = {
      elementFromPoint: (x: number, y: number) => {
        points.push([x, y]);
        return { closest: () => (overRemote ? {} : null) };
      },
    };
    (window as { devicePixelRatio?: number }).devicePixelRatio = 1.5;
    const { h } = host();
    const store = new DndStore(h);
    shell.handlers.local_is_dir = () => false;
    await store.onFileDrop({ paths: ['/home/u/a.txt'], position: { x: 600, y: 300 } });
    expect(points).toEqual([[400, 200]]);
    expect(shell.callsOf('enqueue_batch')).toHaveLength(1);
    overRemote = false;
    (window as { devicePixelRatio?: number }).devicePixelRatio = 2;
    await store.onFileDrop({ paths: ['/home/u/b.txt'], position: { x: 600, y: 300 } });
    expect(points.at(-1)).toEqual([300, 150]);
    expect(shell.callsOf('enqueue_batch')).toHaveLength(1);
  });
});
