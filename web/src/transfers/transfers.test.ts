import { afterEach, beforeEach, describe, expect, it, onTestFinished, vi } from 'vitest';
import { FakeShell, flush, uninstall } from '../test/fake-shell';
import { emitEvent } from '../lib/bridge';
import { parseRefusal, RETRY_ASK, RETRY_REFUSED, WindowRetries } from './retry';
import type { FileEntry } from '../lib/types';
import { appendHistory, clearHistory, readHistory, type HistoryEntry } from './history';
import { findClashes, planChoice, relation, timeText } from './overwrite';
import { pasteRefusal } from './pane-clipboard';
import {
  applyEvent,
  INTERRUPTED,
  batchSummary,
  panelStatus,
  summaryText,
  restoreQueue,
  serializeQueue,
  windowStatus,
  type QueueRow,
  type XferEvent,
} from './queue';
import {
  APPLY_GAP_MS,
  BUSY_APPLY_GAP_MS,
  BUSY_RELIST_GAP_MS,
  BUSY_ROWS,
  idleText,
  RELIST_GAP_MS,
  STORE_GAP_MS,
  TransfersStore,
  type TransfersHost,
} from './transfers-store.svelte';
import { pendingRows, transferIndicator } from './pending';
import { applyWindowEvent, applyWindowEvents, mergeSnapshot } from './window-rows';
import { filterHistory, resultText, sizeText, speedText, whenText } from './history-view';

class MemoryStorage {
  #m = new Map<string, string>();
  getItem(k: string) {
    return this.#m.get(k) ?? null;
  }
  setItem(k: string, v: string) {
    this.#m.set(k, v);
  }
  removeItem(k: string) {
    this.#m.delete(k);
  }
}

const entry = (name: string, more: Partial<FileEntry> = {}): FileEntry => ({
  name,
  is_dir: false,
  is_symlink: false,
  size: 10,
  mtime: 100,
  ...more,
});
const info = () => ({ site: 'sftp://u@h:22', siteLabel: 'h' });
const started = (id: number, name = 'a.txt', upload = true): XferEvent => ({
  event: 'started',
  session: 1,
  id,
  name,
  upload,
  total: 0,
  local: `/l/${name}`,
  remote: `/r/${name}`,
  is_dir: false,
  overwrite: 0,
});

let shell: FakeShell;
beforeEach(() => {
  (globalThis as { localStorage?: unknown }).localStorage = new MemoryStorage();
  shell = new FakeShell().install();
});
afterEach(() => {
  uninstall();
  // Entries a store kept for a later write belong to this case only.
  clearHistory();
  delete (globalThis as { localStorage?: unknown }).localStorage;
});

type TestHost = TransfersHost & { statuses: string[]; local: FileEntry[]; remote: FileEntry[] };
function makeHost(more: Partial<TransfersHost> = {}): TestHost {
  const h: TestHost = {
    statuses: [] as string[],
    local: [] as FileEntry[],
    remote: [] as FileEntry[],
    status(t: string) {
      h.statuses.push(t);
    },
    activeTab: () => 1,
    siteInfo: info,
    tabForSite: (site: string | null) => (site === 'sftp://u@h:22' ? 1 : null),
    confirmOverwrite: () => true,
    notifyDone: () => false,
    folder: (side: 'local' | 'remote') => (side === 'local' ? '/l' : '/r'),
    entries: (side: 'local' | 'remote'): FileEntry[] => (side === 'local' ? h.local : h.remote),
    list: () => Promise.resolve([] as FileEntry[]),
    refresh: () => Promise.resolve(),
    flash: () => {},
    ...more,
  };
  return h;
}

/** A store whose frames run when the test says so. */
function makeStore(host = makeHost()) {
  const frames: (() => void)[] = [];
  const store = new TransfersStore(host, (cb) => frames.push(cb));
  return { store, host, frames };
}

describe('restoring the stored queue', () => {
  it('keeps unfinished and failed rows as failed ones that never take this run’s events', () => {
    const base = {
      session: 1,
      name: 'n',
      upload: true,
      site: 's',
      siteLabel: 'h',
      local: '/l/n',
      remote: '/r/n',
      is_dir: false,
      total: 50,
      overwrite: 0,
    };
    const stored = JSON.stringify([
      { ...base, id: 1, state: 'active' },
      { ...base, id: 2, state: 'failed', error: 'disk full' },
      { ...base, id: 3, state: 'done' },
      { ...base, id: 4, state: 'cancelled' },
    ]);
    const rows = restoreQueue(stored);
    expect(rows.map((r) => [r.id, r.state, r.error, r.done])).toEqual([
      [1, 'failed', 'interrupted (app closed)', 0],
      [2, 'failed', 'disk full', 0],
    ]);
    expect(panelStatus(rows[0])).toBe('failed: interrupted (app closed)');
    // The new run's transfer 1 of session 1 gets a row of its own.
    let next = applyEvent(rows, started(1), info, 1000);
    next = applyEvent(next, { event: 'done', session: 1, id: 1, name: 'n', upload: true }, info, 2000);
    expect(next).toHaveLength(3);
    expect(next[0].state).toBe('failed');
    expect(next[2].state).toBe('done');
  });

  it.each(['{', '{"a":1}', '"x"', null])('reads %s as an empty queue', (text) =>
    expect(restoreQueue(text)).toEqual([]),
  );

  it('stores the persisted fields in order and leaves out a missing error', () => {
    const rows = applyEvent([], started(7), info, 5);
    expect(serializeQueue(rows)).toBe(
      '[{"id":7,"session":1,"name":"a.txt","upload":true,"site":"sftp://u@h:22","siteLabel":"h","local":"/l/a.txt","remote":"/r/a.txt","is_dir":false,"total":0,"overwrite":0,"state":"active"}]',
    );
  });
});

describe('events', () => {
  it('moves a row through progress to done, and ignores events of unknown pairs', () => {
    let rows = applyEvent([], started(1), info, 1000);
    rows = applyEvent(rows, { event: 'progress', session: 1, id: 1, done: 100, total: 400 }, info, 1000);
    rows = applyEvent(rows, { event: 'progress', session: 1, id: 1, done: 300, total: 400 }, info, 2000);
    expect(rows[0].speed).toBe(200);
    expect(rows[0].eta).toBe(0.5);
    expect(applyEvent(rows, { event: 'progress', session: 2, id: 1, done: 1, total: 2 }, info, 3000)).toBe(rows);
    rows = applyEvent(rows, { event: 'done', session: 1, id: 1, name: 'a.txt', upload: true }, info, 3000);
    expect([rows[0].state, rows[0].done]).toEqual(['done', 400]);
    expect(panelStatus(rows[0])).toBe('done · 400 B');
    expect(windowStatus(rows[0])).toBe('done');
  });

  it('draws progress once per frame and stores the queue only when a stored field changes', () => {
    const { store, frames } = makeStore();
    store.handleEvent(started(1));
    const storedAfterStart = localStorage.getItem('xfer-queue');
    for (let i = 1; i <= 5; i++) store.handleEvent({ event: 'progress', session: 1, id: 1, done: i * 10, total: 0 });
    expect(frames).toHaveLength(1);
    expect(store.rows[0].done).toBe(0);
    frames[0]();
    expect(store.rows[0].done).toBe(50);
    expect(localStorage.getItem('xfer-queue')).toBe(storedAfterStart);
    // A pending progress is applied before the outcome.
    store.handleEvent({ event: 'progress', session: 1, id: 1, done: 60, total: 60 });
    store.handleEvent({ event: 'failed', session: 1, id: 1, message: 'boom' });
    expect(store.rows[0]).toMatchObject({ state: 'failed', error: 'boom', total: 60 });
  });

  it('words a failure from its reason and the server\u2019s code, else shows its text', () => {
    const { store } = makeStore();
    const cases = [
      [
        { message: 'io error: [SFTP(18)] x', reason: 'NotEmpty', code: 'SFTP error 18' },
        'The folder isn\u2019t empty (SFTP error 18)',
      ],
      [
        { message: 'protocol error: Invalid response: [550] x', reason: 'NotFound' },
        'protocol error: Invalid response: [550] x',
      ],
    ] as const;
    cases.forEach(([failure, shown], i) => {
      store.handleEvent(started(10 + i));
      store.handleEvent({ event: 'failed', session: 1, id: 10 + i, ...failure });
      expect(store.rows.find((r) => r.id === 10 + i)?.error).toBe(shown);
    });
  });

  it('says when the queue falls idle, with the failures of the batch', () => {
    const { store, host } = makeStore();
    for (const id of [1, 2, 3]) store.handleEvent(started(id, `f${id}`));
    store.handleEvent({ event: 'done', session: 1, id: 1, name: 'f1', upload: true });
    store.handleEvent({ event: 'failed', session: 1, id: 2, message: 'x' });
    store.handleEvent({ event: 'done', session: 1, id: 3, name: 'f3', upload: true });
    expect(host.statuses.at(-1)).toBe('Transfers finished — 1 failed (see the queue)');
    store.handleEvent(started(4));
    store.handleEvent({ event: 'done', session: 1, id: 4, name: 'a.txt', upload: true });
    expect(host.statuses.at(-1)).toBe('✓ All transfers complete');
  });
});

describe('many transfers ending together', () => {
  // 300 uploads into the remote pane's folder, each sending started, two
  // progress events and done: the work per event must not grow with the
  // length of the queue (counted in characters turned into JSON).
  const N = 300;
  const events = (): XferEvent[] => {
    const out: XferEvent[] = [];
    for (let id = 1; id <= N; id++) {
      const e = started(id, `f${id}.bin`);
      if (e.event === 'started') out.push({ ...e, total: 100 });
    }
    for (let id = 1; id <= N; id++) {
      out.push({ event: 'progress', session: 1, id, done: 40, total: 100 });
      out.push({ event: 'progress', session: 1, id, done: 100, total: 100 });
      out.push({ event: 'done', session: 1, id, name: `f${id}.bin`, upload: true });
    }
    return out;
  };

  function countJson(run: () => void): number {
    let chars = 0;
    const real = JSON.stringify.bind(JSON);
    const spy = vi.spyOn(JSON, 'stringify').mockImplementation((...args: Parameters<typeof JSON.stringify>) => {
      const text = real(...args);
      chars += text?.length ?? 0;
      return text;
    });
    try {
      run();
    } finally {
      spy.mockRestore();
    }
    return chars;
  }

  it('applied one by one, turns each changed row into JSON once, not the whole queue per event', () => {
    const { store, frames } = makeStore();
    const chars = countJson(() => {
      for (const e of events()) {
        store.handleEvent(e);
        for (const f of frames.splice(0)) f();
        store.pendingFor('remote');
      }
    });
    const queueText = localStorage.getItem('xfer-queue') ?? '';
    const historyText = localStorage.getItem('xfer-history') ?? '';
    expect(store.rows.filter((r) => r.state === 'done')).toHaveLength(N);
    expect(JSON.parse(historyText)).toHaveLength(N);
    // Every row changes a handful of times, and each done adds a history
    // entry; a queue written out whole per event would be ~N times this.
    expect(chars).toBeLessThan(5 * (queueText.length + historyText.length));
  });

  it('during a batch, write the queue at once for what a restart needs, the rest a second later', async () => {
    const gaps: (() => void)[] = [];
    const store = new TransfersStore(
      makeHost(),
      (cb) => cb(),
      undefined,
      (ms) => new Promise<void>((go) => ms === STORE_GAP_MS && gaps.push(go)),
    );
    const writes: string[] = [];
    const setItem = localStorage.setItem.bind(localStorage);
    localStorage.setItem = (k: string, v: string) => {
      writes.push(k);
      setItem(k, v);
    };
    const restarted = () => restoreQueue(localStorage.getItem('xfer-queue')).map((r) => [r.name, r.error]);
    const end = (id: number) => store.handleEvent({ event: 'done', session: 1, id, name: `f${id}`, upload: true });
    // New unfinished rows are written at once: a restart brings them back.
    for (const id of [1, 2, 4]) store.handleEvent(started(id, `f${id}`));
    expect(restarted()).toEqual([
      ['f1', INTERRUPTED],
      ['f2', INTERRUPTED],
      ['f4', INTERRUPTED],
    ]);
    // A row that ended is written at once, with its history: should the
    // program end right after, the finished transfer never comes back.
    writes.length = 0;
    end(1);
    expect(writes.sort()).toEqual(['xfer-history', 'xfer-queue']);
    expect(restarted().map(([n]) => n)).toEqual(['f2', 'f4']);
    expect(readHistory().map((h) => h.name)).toEqual(['f1']);
    // So is a cancelled one.
    writes.length = 0;
    store.handleEvent({ event: 'cancelled', session: 1, id: 4 });
    expect(writes).toContain('xfer-queue');
    expect(restarted().map(([n]) => n)).toEqual(['f2']);
    // Progress that changes no stored field writes nothing; history of a
    // transfer without a row waits for the gap.
    writes.length = 0;
    for (let i = 0; i < 20; i++) store.handleEvent({ event: 'progress', session: 1, id: 2, done: i, total: 0 });
    store.handleEvent({ event: 'done', session: 1, id: 99, name: 'gone', upload: true });
    expect(writes).toEqual([]);
    expect(gaps).toHaveLength(1);
    gaps[0]();
    await flush();
    expect(writes).toEqual(['xfer-history']);
    // A failure is written at once, with its own message.
    store.handleEvent(started(3, 'f3'));
    store.handleEvent({ event: 'failed', session: 1, id: 3, message: 'disk full' });
    expect(restarted()).toEqual([
      ['f2', INTERRUPTED],
      ['f3', 'disk full'],
    ]);
    // Once nothing runs, everything is written at once.
    writes.length = 0;
    end(2);
    expect(writes.sort()).toEqual(['xfer-history', 'xfer-queue']);
    expect(restarted().map(([n]) => n)).toEqual(['f3']);
    expect(readHistory().map((h) => h.name)).toEqual(['f2', 'f3', 'gone', 'f4', 'f1']);
  });

  it('write a put-off change when the store stops', () => {
    const store = new TransfersStore(
      makeHost(),
      (cb) => cb(),
      undefined,
      () => new Promise<void>(() => {}),
    );
    const stop = store.start();
    for (const id of [1, 2]) store.handleEvent(started(id, `f${id}`));
    store.handleEvent({ event: 'done', session: 1, id: 9, name: 'f9', upload: true });
    expect(localStorage.getItem('xfer-history')).toBeNull();
    stop();
    expect(restoreQueue(localStorage.getItem('xfer-queue')).map((r) => r.name)).toEqual(['f1', 'f2']);
    expect(readHistory().map((h) => h.name)).toEqual(['f9']);
  });

  it('arriving together, are applied together with one write of the queue, the history and the count', async () => {
    const soon: (() => void)[] = [];
    const host = makeHost();
    const store = new TransfersStore(
      host,
      () => {},
      (cb) => soon.push(cb),
    );
    const writes: string[] = [];
    const setItem = localStorage.setItem.bind(localStorage);
    localStorage.setItem = (k: string, v: string) => {
      writes.push(k);
      setItem(k, v);
    };
    for (const e of events()) store.receiveEvent(e);
    expect(store.rows).toEqual([]);
    expect(soon).toHaveLength(1);
    soon[0]();
    await flush();
    expect(store.rows.map((r) => [r.state, r.done])).toEqual(Array.from({ length: N }, () => ['done', 100]));
    expect(writes.sort()).toEqual(['xfer-history', 'xfer-queue']);
    expect(readHistory().map((h) => h.name)).toEqual(Array.from({ length: N }, (_, i) => `f${N - i}.bin`));
    expect(shell.callsOf('set_unfinished_transfers').map((c) => c.args)).toEqual([{ n: 0 }]);
    expect(host.statuses.at(-1)).toBe('✓ All transfers complete');
  });
  it('streaming in, are applied at most once per gap, all that came meanwhile in one run', async () => {
    let clock = 5000;
    vi.spyOn(performance, 'now').mockImplementation(() => clock);
    onTestFinished(() => {
      vi.restoreAllMocks();
    });
    const soon: (() => void)[] = [];
    const waits: { ms: number; go: () => void }[] = [];
    const store = new TransfersStore(
      makeHost(),
      () => {},
      (cb) => soon.push(cb),
      (ms) => new Promise<void>((go) => waits.push({ ms, go })),
    );
    const all = events();
    const applied = () => store.rows.length;
    // The first delivery after a quiet spell is applied in the next task.
    store.receiveEvent(all[0]);
    expect([soon.length, waits.length]).toEqual([1, 0]);
    soon.shift()?.();
    expect(applied()).toBe(1);
    // Deliveries 10 ms later wait for the rest of the gap, and then go in together.
    clock += 10;
    for (const e of all.slice(1, 200)) store.receiveEvent(e);
    clock += 30;
    for (const e of all.slice(200, N)) store.receiveEvent(e);
    expect([soon.length, waits.map((w) => w.ms)]).toEqual([0, [APPLY_GAP_MS - 10]]);
    expect(applied()).toBe(1);
    clock += APPLY_GAP_MS;
    waits.shift()?.go();
    await flush();
    expect(applied()).toBe(N);
    // With N transfers under way the batch is a large one: the gap is the
    // longer one, and a delivery after the short gap waits for the rest of it.
    clock += APPLY_GAP_MS + 1;
    store.receiveEvent(all[N]);
    expect([soon.length, waits.map((w) => w.ms)]).toEqual([0, [BUSY_APPLY_GAP_MS - APPLY_GAP_MS - 1]]);
    clock += BUSY_APPLY_GAP_MS;
    waits.shift()?.go();
    await flush();
    // Quiet for longer than the gap: the next delivery is applied at once again.
    clock += BUSY_APPLY_GAP_MS + 1;
    const waiting = waits.length;
    store.receiveEvent(all[N + 1]);
    expect([soon.length, waits.length]).toEqual([1, waiting]);
  });
  it("take a run's progress in with the run, not in a change of its own a frame later", () => {
    const frames: (() => void)[] = [];
    const soon: (() => void)[] = [];
    const store = new TransfersStore(
      makeHost(),
      (cb) => frames.push(cb),
      (cb) => soon.push(cb),
    );
    store.receiveEvent({ ...started(1, 'a.bin'), total: 100 } as XferEvent);
    store.receiveEvent({ event: 'progress', session: 1, id: 1, done: 40, total: 100 });
    soon.shift()?.();
    expect(store.rows.map((r) => [r.state, r.done])).toEqual([['active', 40]]);
    const rows = store.rows;
    for (const f of frames.splice(0)) f();
    expect(store.rows).toBe(rows);
  });
});

describe('history', () => {
  it('keeps the newest 500 entries, newest first', () => {
    const e = (n: number): HistoryEntry => ({
      at: n,
      name: `f${n}`,
      upload: true,
      bytes: 0,
      ms: 0,
      site: '',
      local: '',
      remote: '',
      ok: true,
      error: '',
    });
    localStorage.setItem('xfer-history', JSON.stringify(Array.from({ length: 500 }, (_, i) => e(499 - i))));
    const list = appendHistory(e(500));
    expect(list).toHaveLength(500);
    expect(readHistory()[0].name).toBe('f500');
    expect(readHistory().at(-1)?.name).toBe('f1');
  });

  it('writes one entry per done, failed or cancelled transfer', () => {
    const { store } = makeStore();
    store.handleEvent(started(1, 'up.bin'));
    store.handleEvent({ event: 'progress', session: 1, id: 1, done: 5, total: 9 });
    store.handleEvent({ event: 'done', session: 1, id: 1, name: 'up.bin', upload: true });
    store.handleEvent(started(2, 'c'));
    store.handleEvent({ event: 'cancelled', session: 1, id: 2 });
    store.handleEvent({ event: 'failed', session: 1, id: 99, message: 'not connected' });
    const h = readHistory();
    expect(h.map((x) => [x.name, x.ok, x.bytes, x.upload, x.error])).toEqual([
      ['', false, 0, true, 'not connected'],
      ['c', false, 0, true, 'cancelled'],
      ['up.bin', true, 9, true, ''],
    ]);
    expect(h.map(resultText)).toEqual(['✕ not connected', '⊘ Cancelled', '✓ Done']);
    expect(filterHistory(h, '', true).map((x) => x.name)).toEqual(['']);
  });
});

describe('the overwrite prompt', () => {
  it('counts folders among the clashes but lists only files', () => {
    const target = [entry('a'), entry('dir', { is_dir: true }), entry('x')];
    const { count, details } = findClashes(
      [entry('a', { mtime: 200 }), entry('b'), entry('dir', { is_dir: true })],
      target,
    );
    expect(count).toBe(2);
    expect(details).toEqual([{ name: 'a', srcSize: 10, srcMtime: 200, dstSize: 10, dstMtime: 100 }]);
    expect(relation(details[0])).toBe('newer');
    expect(relation({ ...details[0], dstMtime: 0 })).toBeNull();
  });

  it.each([
    [
      'overwrite',
      [
        ['newer.txt', 0],
        ['older.txt', 0],
        ['zero.txt', 0],
        ['new.txt', 0],
        ['d', 0],
        ['e', 0],
      ],
    ],
    [
      'newer',
      [
        ['newer.txt', 0],
        ['new.txt', 0],
        ['d', 2],
        ['e', 2],
      ],
    ],
    [
      'skip',
      [
        ['new.txt', 0],
        ['d', 1],
        ['e', 1],
      ],
    ],
    ['cancel', []],
  ] as const)('"%s" sends these entries with these codes', (choice, expected) => {
    const target = [
      entry('newer.txt', { mtime: 100 }),
      entry('older.txt', { mtime: 100 }),
      entry('zero.txt', { mtime: 100 }),
      entry('d', { is_dir: true }),
    ];
    const src = [
      entry('newer.txt', { mtime: 101 }),
      entry('older.txt', { mtime: 99 }),
      entry('zero.txt', { mtime: 0 }),
      entry('new.txt'),
      entry('d', { is_dir: true }),
      entry('e', { is_dir: true }),
    ];
    expect(planChoice(src, target, choice).map((p) => [p.entry.name, p.code])).toEqual(expected);
  });

  it('opens on clashes and sends nothing until answered', async () => {
    const { store, host } = makeStore();
    host.remote = Array.from({ length: 12 }, (_, i) => entry(`f${i}`));
    await store.startTransfers(
      host.remote.map((e) => ({ ...e })),
      true,
    );
    expect(store.prompt?.count).toBe(12);
    expect(store.prompt?.details).toHaveLength(12);
    expect(shell.callsOf('enqueue')).toHaveLength(0);
    store.applyOverwriteChoice('skip');
    expect(store.prompt).toBeNull();
    expect(shell.callsOf('enqueue')).toHaveLength(0);
  });

  it('asks about a drop onto a folder row after listing that folder afresh', async () => {
    const listed: string[] = [];
    const host = makeHost({
      list: (_side, path) => {
        listed.push(path);
        return Promise.resolve([entry('a.txt', { mtime: 50 })]);
      },
    });
    const { store } = makeStore(host);
    shell.handlers.enqueue_batch = () => [1];
    await store.startTransfers([entry('a.txt', { mtime: 60 })], true, false, '/r/sub');
    expect(listed).toEqual(['/r/sub']);
    expect(store.prompt?.count).toBe(1);
    store.applyOverwriteChoice('newer');
    await flush();
    expect(shell.callsOf('enqueue_batch')[0].args).toMatchObject({
      upload: true,
      items: [{ name: 'a.txt', remote: '/r/sub/a.txt', local: '/l/a.txt', overwrite: 0 }],
    });
  });

  it('without clashes sends everything with code 0 in one call and says so', async () => {
    const { store, host } = makeStore();
    shell.handlers.enqueue_batch = () => [5, 5];
    await store.startTransfers([entry('a'), entry('d', { is_dir: true })], false);
    await flush();
    expect(shell.callsOf('enqueue')).toHaveLength(0);
    const calls = shell.callsOf('enqueue_batch');
    expect(calls).toHaveLength(1);
    expect(calls[0].args).toEqual({
      sessionId: 1,
      upload: false,
      items: [
        { name: 'a', isDir: false, local: '/l/a', remote: '/r/a', overwrite: 0 },
        { name: 'd', isDir: true, local: '/l/d', remote: '/r/d', overwrite: 0 },
      ],
    });
    expect(host.statuses[0]).toBe('Downloading 2 items…');
    expect(store.rows).toHaveLength(1); // the same id answered twice makes one row
  });

  // A selection of thousands is one message and one change of the rows, so
  // the window is not kept busy behind one round trip per item; the rows
  // keep the selection's order and what "started" or "done" made first.
  it.each([
    ['all queued', 2000, 2000, null],
    ['the queue closed part-way', 2000, 1500, 'Could not start upload of 500 item(s): the connection was closed'],
  ])('queues a large selection in one call (%s)', async (_label, count, queued, status) => {
    const { store, host } = makeStore(makeHost({ confirmOverwrite: () => false }));
    const entries = Array.from({ length: count }, (_, i) => entry(`f${String(i).padStart(5, '0')}.bin`));
    shell.holding.add('enqueue_batch');
    const start = store.startTransfers(entries, true);
    await flush();
    const pending = shell.take('enqueue_batch');
    expect((pending.args?.items as unknown[]).length).toBe(count);
    // Events of the first jobs can come before the reply.
    store.handleEvent(started(1, 'f00000.bin'));
    store.handleEvent({ event: 'done', session: 1, id: 2, name: 'f00001.bin', upload: true });
    pending.resolve(Array.from({ length: queued }, (_, i) => i + 1));
    await start;
    await flush();
    expect(shell.callsOf('enqueue_batch')).toHaveLength(1);
    expect(store.rows).toHaveLength(queued);
    expect(store.rows.map((r) => r.id)).toEqual(Array.from({ length: queued }, (_, i) => i + 1));
    expect(store.rows[1].state).toBe('done');
    expect(store.rows.at(-1)).toMatchObject({ state: 'active', local: `/l/${entries[queued - 1].name}` });
    if (status === null) expect(host.statuses.at(-1)).toBe('Uploading 2000 items…');
    else expect(host.statuses.at(-1)).toBe(status);
  });

  it('says which selection could not start when the back end refuses it', async () => {
    const { store, host } = makeStore(makeHost({ confirmOverwrite: () => false }));
    shell.handlers.enqueue_batch = () => {
      throw new Error('not connected');
    };
    await store.startTransfers([entry('a'), entry('b')], true);
    await flush();
    expect(host.statuses.at(-1)).toBe('Could not start upload of 2 items: not connected');
    expect(store.rows).toHaveLength(0);
  });
});

describe('moves', () => {
  it.each([
    ['the reply comes first', true],
    ['"done" comes before the reply', false],
  ])('leaves the deleting to the back end when %s', async (_label, replyFirst) => {
    const refreshed: string[] = [];
    const { store } = makeStore(
      makeHost({
        refresh: (side) => {
          refreshed.push(side);
          return Promise.resolve();
        },
      }),
    );
    shell.holding.add('enqueue_batch');
    const start = store.enqueueEntries([{ entry: entry('m.txt'), code: 0 }], true, true);
    await flush();
    const pending = shell.take('enqueue_batch');
    expect(pending.args).toMatchObject({ items: [{ local: '/l/m.txt' }], move: true });
    if (replyFirst) {
      pending.resolve([3]);
      await start;
    }
    store.handleEvent(started(3, 'm.txt'));
    store.handleEvent({ event: 'done', session: 1, id: 3, name: 'm.txt', upload: true, kept: 0, kept_names: [] });
    if (!replyFirst) {
      pending.resolve([3]);
      await start;
    }
    await flush();
    expect(shell.callsOf('local_delete')).toHaveLength(0);
    expect(shell.callsOf('remote_delete')).toHaveLength(0);
    expect(refreshed).toContain('local'); // the source pane shows what left it
    expect(store.rows).toHaveLength(1);
    expect(store.rows[0].state).toBe('done');
  });

  it.each([
    [1, ['notes.bak'], 'Moved d; 1 item stayed in the source: notes.bak'],
    [7, ['a', 'b', 'c', 'd', 'e'], 'Moved d; 7 items stayed in the source: a, b, c, d, e, and 2 more'],
  ])('says what a move left in its source (%i kept)', async (kept, names, text) => {
    const { store, host } = makeStore();
    shell.handlers.enqueue_batch = () => [4];
    await store.enqueueEntries([{ entry: entry('d', { is_dir: true }), code: 1 }], false, true);
    store.handleEvent({ event: 'done', session: 1, id: 4, name: 'd', upload: false, kept, kept_names: names });
    await flush();
    expect(shell.callsOf('remote_delete')).toHaveLength(0);
    expect(host.statuses.at(-1)).toBe(text);
  });

  it('sends a plain copy without the move mark', async () => {
    const { store } = makeStore();
    shell.handlers.enqueue_batch = () => [2];
    await store.enqueueEntries([{ entry: entry('c.txt'), code: 0 }], true, false);
    expect(shell.callsOf('enqueue_batch')[0].args).not.toHaveProperty('move');
  });
});

describe('retry', () => {
  const failedRow = (): QueueRow =>
    restoreQueue(
      JSON.stringify([
        {
          id: 1,
          session: 9,
          name: 'n',
          upload: true,
          site: 'sftp://u@h:22',
          siteLabel: 'h',
          local: '/l/n',
          remote: '/r/n',
          is_dir: false,
          total: 3,
          overwrite: 2,
          state: 'failed',
          error: 'e',
        },
      ]),
    )[0];

  // A retry continues only what its own failure claimed; without a claim
  // (an atomic upload, a failure before the first byte, an interrupted run)
  // it starts afresh, whatever lies at the target.
  it.each([
    ['an upload without a claim sends the whole file again', true, undefined],
    ['a download without a claim starts afresh', false, undefined],
    ['an upload hands back what its failure claimed', true, 'u 5 1 2 3'],
    ['a download hands back what its failure claimed', false, 'd 1 2 3'],
  ])('%s', async (_, upload, partial) => {
    localStorage.setItem(
      'xfer-queue',
      serializeQueue([{ ...failedRow(), upload, ...(partial !== undefined ? { partial } : {}) }]),
    );
    const { store } = makeStore(makeHost({ atomicUploads: () => false }));
    shell.handlers.enqueue = () => 5;
    expect(store.retryRow(store.rows[0])).toBe(true);
    await flush();
    const args = shell.callsOf('enqueue')[0].args as Record<string, unknown>;
    expect(args).toMatchObject({ upload });
    expect(args.resume).toBe(partial !== undefined ? true : undefined);
    expect(args.partial).toBe(partial);
  });

  it('drops a cleared download’s kept partial, and keeps it for a retry', async () => {
    localStorage.setItem(
      'xfer-queue',
      serializeQueue([
        { ...failedRow(), id: 1, upload: false, partial: 'd 1 2 3' },
        { ...failedRow(), id: 2, upload: false, partial: 'd 4 5 6', local: '/l/m' },
        { ...failedRow(), id: 3, upload: true, partial: 'u 1 2 3 4' },
      ]),
    );
    const { store } = makeStore();
    shell.handlers.enqueue = () => 5;
    shell.handlers.drop_partial = () => null;
    expect(store.retryRow(store.rows[0])).toBe(true);
    store.clearFinished();
    await flush();
    expect(shell.callsOf('drop_partial').map((c) => c.args)).toEqual([{ local: '/l/m', partial: 'd 4 5 6' }]);
  });

  it('keeps the claim a failure names for the retry, across runs', async () => {
    const { store } = makeStore();
    store.handleEvent(started(1));
    store.handleEvent({ event: 'failed', session: 1, id: 1, message: 'cut', partial: 'd 9 8 7' });
    expect(store.rows[0].partial).toBe('d 9 8 7');
    const restored = restoreQueue(localStorage.getItem('xfer-queue'));
    expect(restored[0]).toMatchObject({ state: 'failed', partial: 'd 9 8 7' });
    shell.handlers.enqueue = () => 5;
    expect(store.retryRow(store.rows[0])).toBe(true);
    await flush();
    expect(shell.callsOf('enqueue')[0].args).toMatchObject({ resume: true, partial: 'd 9 8 7' });
  });

  // A download's start names the temporaries it writes; when the app ends
  // mid-download, the restored row owns them: clearing it drops them, a
  // retry hands the claim back (the back end then starts afresh).
  it.each([
    ['clearing the restored row drops them', false],
    ['retrying the restored row hands them back', true],
  ])('a download cut off by the app’s end owns its temporaries: %s', async (_, retry) => {
    const { store } = makeStore();
    store.handleEvent({ ...started(1, 'big.iso', false), partial: 't 4242' } as XferEvent);
    expect(store.rows[0]).toMatchObject({ state: 'active', partial: 't 4242' });
    localStorage.setItem('xfer-queue', serializeQueue(store.rows));
    const next = makeStore().store;
    expect(next.rows[0]).toMatchObject({ state: 'failed', error: INTERRUPTED, partial: 't 4242' });
    shell.handlers.enqueue = () => 5;
    shell.handlers.drop_partial = () => null;
    if (retry) expect(next.retryRow(next.rows[0])).toBe(true);
    else next.clearFinished();
    await flush();
    if (retry) {
      expect(shell.callsOf('enqueue')[0].args).toMatchObject({ resume: true, partial: 't 4242' });
      expect(shell.callsOf('drop_partial')).toEqual([]);
    } else {
      expect(shell.callsOf('drop_partial').map((c) => c.args)).toEqual([{ local: '/l/big.iso', partial: 't 4242' }]);
    }
  });

  it('sends the row on its server’s tab, and a rejection puts the row back', async () => {
    localStorage.setItem('xfer-queue', serializeQueue([{ ...failedRow(), upload: false }]));
    const { store, host } = makeStore();
    shell.handlers.enqueue = () => {
      throw new Error('not connected');
    };
    expect(store.retryRow(store.rows[0])).toBe(true);
    expect(store.rows).toHaveLength(0);
    await flush();
    expect(shell.callsOf('enqueue')[0].args).toMatchObject({ sessionId: 1, overwrite: 2 });
    expect(host.statuses.at(-1)).toBe('Retry failed: not connected');
    expect(store.rows).toHaveLength(1);
  });

  // The queue panel's ↻ and the Transfers window's ↻ follow one rule: the
  // row goes on its server's open tab (not its old session), leaves at
  // once, and a refusal says why and puts the row back, in both windows.
  it.each([
    ['panel', 'accepted', null],
    ['panel', 'no tab', 'Cannot retry n: connect to h first'],
    ['panel', 'refused', 'Retry failed: not connected'],
    ['window', 'accepted', null],
    ['window', 'no tab', 'Cannot retry n: connect to h first'],
    ['window', 'refused', 'Retry failed: not connected'],
  ] as const)('from the %s, %s', async (from, outcome, said) => {
    localStorage.setItem('xfer-queue', serializeQueue([{ ...failedRow(), upload: false }]));
    const { store, host } = makeStore(
      makeHost({ tabForSite: (site) => (outcome !== 'no tab' && site === 'sftp://u@h:22' ? 4 : null) }),
    );
    const stop = store.start();
    onTestFinished(stop);
    await flush();
    shell.handlers.enqueue = () => {
      if (outcome === 'refused') throw new Error('not connected');
      return 7;
    };
    // The Transfers window's own copy, as its snapshot gave it.
    const retries = new WindowRetries();
    let windowRows = [{ ...store.rows[0] }];
    let note = '';
    shell.listeners.set(
      RETRY_REFUSED,
      new Set([
        (raw: unknown) => {
          const r = parseRefusal((raw as { payload: unknown }).payload);
          if (r) [windowRows, note] = [retries.refused(windowRows, r.key), r.text];
        },
      ]),
    );
    if (from === 'panel') store.retryRow(store.rows[0]);
    else {
      windowRows = retries.take(windowRows, windowRows[0]);
      await emitEvent(RETRY_ASK, { ...store.rows[0] });
    }
    await flush();
    const sent = shell.callsOf('enqueue').map((c) => c.args?.sessionId);
    expect(sent).toEqual(outcome === 'no tab' ? [] : [4]);
    expect(host.statuses.filter((t) => t.includes('etry'))).toEqual(said === null ? [] : [said]);
    expect(store.rows.map((r) => r.name)).toEqual(said === null ? [] : ['n']);
    if (from === 'window') {
      expect(windowRows.map((r) => r.name)).toEqual(said === null ? [] : ['n']);
      expect(note).toBe(said ?? '');
    }
  });

  it('refuses without an open tab of the row’s server', () => {
    localStorage.setItem('xfer-queue', serializeQueue([{ ...failedRow(), site: null, siteLabel: '' }]));
    const { store, host } = makeStore();
    store.retryAllFailed();
    expect(host.statuses).toEqual([
      'Cannot retry n: connect to its server first',
      '1 transfer(s) left: reconnect to their server to retry',
    ]);
  });
});

describe('paste refusals', () => {
  const clip = { fromLocal: false, entries: [], dir: '/r', session: 1 };
  it.each([
    [clip, null, true, 'Connect to a server to paste'],
    [clip, 1, false, 'Paste in the local pane — copy and paste transfer between the panes'],
    [{ ...clip, fromLocal: true }, 1, true, 'Paste in the remote pane — copy and paste transfer between the panes'],
    [clip, 2, true, "Those remote files are on another tab's server — switch back to it to paste"],
    [clip, 1, true, null],
  ] as const)('%o on tab %s', (c, tab, localActive, text) => expect(pasteRefusal(c, tab, localActive)).toBe(text));
});

describe('the Transfers window', () => {
  it('keeps rows made from events, adds the snapshot’s others, and never feeds restored rows', () => {
    const restored = restoreQueue(
      JSON.stringify([
        {
          id: 1,
          session: 1,
          name: 'old',
          upload: true,
          site: null,
          siteLabel: 'h',
          local: '',
          remote: '',
          is_dir: false,
          total: 0,
          overwrite: 0,
          state: 'active',
        },
      ]),
    );
    let rows = applyWindowEvent([], started(1, 'new'));
    rows = applyWindowEvent(rows, { event: 'progress', session: 1, id: 1, done: 4, total: 8 }, 10);
    const mainRows = [...restored, { ...rows[0], done: 0, name: 'stale' }, { ...rows[0], id: 2, name: 'two' }];
    rows = mergeSnapshot(rows, mainRows);
    expect(rows.map((r) => [r.name, r.state, r.done])).toEqual([
      ['new', 'active', 4],
      ['old', 'failed', 0],
      ['two', 'active', 4],
    ]);
    rows = applyWindowEvent(rows, {
      event: 'failed',
      session: 1,
      id: 1,
      message: 'protocol error: [SFTP(3)] x',
      reason: 'PermissionDenied',
      code: 'SFTP error 3',
    });
    expect(rows.map((r) => r.state)).toEqual(['failed', 'failed', 'active']);
    expect(rows[1].error).toBe('interrupted (app closed)');
    expect(windowStatus(rows[0])).toMatch(/^failed: .*\(SFTP error 3\)$/);
    expect(mergeSnapshot(rows, 'nonsense')).toBe(rows);
  });

  it('applies a run of events as one change, each to its own row', () => {
    // A row restored from the last run shares the pair (1, 1) with a new transfer.
    const restored = restoreQueue(
      JSON.stringify([{ id: 1, session: 1, name: 'old', upload: true, state: 'failed', error: 'x' }]),
    );
    const events: XferEvent[] = [
      started(1, 'a'),
      started(2, 'b'),
      { event: 'progress', session: 1, id: 2, done: 3, total: 8 },
      { event: 'done', session: 1, id: 1, name: 'a', upload: true },
      // Events of a transfer this window never saw start change nothing.
      { event: 'progress', session: 1, id: 9, done: 1, total: 2 },
      { event: 'failed', session: 1, id: 2, message: 'gone' },
      // A second "started" leaves the row as it is.
      started(1, 'a again'),
      started(3, 'c'),
      { event: 'cancelled', session: 1, id: 3 },
    ];
    const rows = applyWindowEvents(restored, events, 10);
    expect(rows.map((r) => [r.name, r.state, r.done, r.error ?? ''])).toEqual([
      ['old', 'failed', 0, 'x'],
      ['a', 'done', 0, ''],
      ['b', 'failed', 3, 'gone'],
      ['c', 'cancelled', 0, ''],
    ]);
    expect(rows.every((r) => r.site === null)).toBe(true);
    expect(restored.map((r) => r.name)).toEqual(['old']);
    // The same run applied one event at a time gives the same rows.
    expect(events.reduce((acc, e) => applyWindowEvent(acc, e, 10), restored)).toEqual(rows);
    // A run that touches no row answers the list itself, so nothing is redrawn.
    for (const run of [[], [{ event: 'done', session: 2, id: 1, name: 'x', upload: true } as XferEvent]])
      expect(applyWindowEvents(rows, run, 10)).toBe(rows);
  });

  it('takes thousands of events on thousands of rows in one pass', () => {
    const n = 3000;
    const starts = Array.from({ length: n }, (_, i) => started(i + 1, `f${i}`));
    const ends: XferEvent[] = starts.flatMap((_, i): XferEvent[] => [
      { event: 'progress', session: 1, id: i + 1, done: 5, total: 10 },
      { event: 'done', session: 1, id: i + 1, name: `f${i}`, upload: true },
    ]);
    const rows = applyWindowEvents(applyWindowEvents([], starts, 1), ends, 2);
    expect(rows).toHaveLength(n);
    expect(rows.every((r) => r.state === 'done')).toBe(true);
    expect(mergeSnapshot(rows, [...rows, ...rows])).toEqual(rows);
  });
});

describe('the history dialog', () => {
  const h = (more: Partial<HistoryEntry>): HistoryEntry => ({
    at: 0,
    name: 'a',
    upload: true,
    bytes: 0,
    ms: 0,
    site: 'srv',
    local: '/l/a',
    remote: '/r/a',
    ok: true,
    error: '',
    ...more,
  });
  it('filters on every word in any case, and only failed ones when asked', () => {
    const list = [
      h({ name: 'Report.PDF' }),
      h({ name: 'x', ok: false, error: 'Disk full' }),
      h({ name: 'report-old', site: 'other' }),
    ];
    expect(filterHistory(list, '  REPORT   srv ', false).map((e) => e.name)).toEqual(['Report.PDF']);
    expect(filterHistory(list, '', true).map((e) => e.name)).toEqual(['x']);
  });
  it.each([
    [h({ bytes: 2048, ms: 1000 }), '2.0 KB', '2.0 KB/s', '✓ Done'],
    [h({ bytes: 2048, ms: 0 }), '2.0 KB', '', '✓ Done'],
    [h({ bytes: 0, ms: 10 }), '', '', '✓ Done'],
    [h({ bytes: 5, ms: 10, ok: false }), '5 B', '', '✕ Failed'],
  ])('%o shows size, speed and result', (e, size, speed, result) => {
    expect([sizeText(e), speedText(e), resultText(e)]).toEqual([size, speed, result]);
  });
  it("shows the time of an entry from today and the panes' date and time of an older one", () => {
    const now = new Date(2026, 11, 16, 23, 0);
    expect(whenText(new Date(2026, 11, 16, 22, 44, 22).getTime(), now)).toBe('22:44');
    expect(whenText(new Date(2026, 11, 15, 9, 5).getTime(), now)).toBe('15.12.2026 09:05');
    expect(timeText(new Date(2026, 11, 16, 22, 44, 22).getTime() / 1000)).toBe('16.12.2026 22:44');
  });
});

describe('what the queue tells', () => {
  const active = (more: Partial<QueueRow> = {}): QueueRow => ({
    ...applyEvent([], started(1), info, 0)[0],
    total: 1000,
    done: 400,
    speed: 10_000_000,
    eta: 86,
    ...more,
  });
  it.each([
    ['running', false, '400 B / 1000 B · 9.5 MB/s · 1m 26s left'],
    ['paused', true, '400 B / 1000 B · paused'],
  ])('a %s row', (_n, paused, text) => {
    expect(panelStatus(active(), paused)).toBe(text);
  });
  it('sums up the batch with its finished transfers, and says when it is paused', () => {
    const rows = [
      active({ id: 1, startedAt: 5 }),
      active({ id: 2, state: 'done', startedAt: 5, done: 0, total: 3000 }),
      active({ id: 3, state: 'done', startedAt: 1, total: 99_999 }),
    ];
    const s = batchSummary(rows, 5);
    expect(summaryText(s)).toBe('1 active · 1 done · 3.3 KB / 3.9 KB · 85% · 9.5 MB/s');
    expect(summaryText(batchSummary(rows, 5, true), true)).toBe('1 active · 1 done · 3.3 KB / 3.9 KB · 85% · paused');
  });
  it.each([
    [0, 0, '✓ All transfers complete'],
    [0, 1, 'Transfers finished — 1 cancelled'],
    [2, 1, 'Transfers finished — 2 failed, 1 cancelled (see the queue)'],
  ])('the end of %i failed and %i cancelled transfers reads "%s"', (failed, cancelled, text) => {
    expect(idleText(failed, cancelled)).toBe(text);
  });
  it('says a cancel on the status line, pauses its indicator and counts a batch from its start', () => {
    const { store, host } = makeStore();
    const realNow = Date.now;
    let now = 1000;
    Date.now = () => now;
    onTestFinished(() => {
      Date.now = realNow;
    });
    // A batch of its own, ended before the next one starts.
    store.handleEvent(started(1, 'a'));
    store.handleEvent({ event: 'progress', session: 1, id: 1, done: 10, total: 10 });
    store.handleEvent({ event: 'done', session: 1, id: 1, name: 'a', upload: true });
    now = 2000;
    store.handleEvent(started(2, 'b'));
    store.handleEvent(started(3, 'c'));
    store.handleEvent({ event: 'progress', session: 1, id: 2, done: 0, total: 10 });
    store.handleEvent({ event: 'progress', session: 1, id: 3, done: 0, total: 20 });
    store.handleEvent({ event: 'done', session: 1, id: 2, name: 'b', upload: true });
    // b's bytes count as done: 10 of 30, where the active rows alone say 0%.
    expect(store.indicator).toBe(' Transferring 1 file — 33%');
    store.togglePause();
    expect(store.indicator).toBe(' Paused — 1 file waiting, 33% done');
    store.handleEvent({ event: 'cancelled', session: 1, id: 3 });
    expect(host.statuses.at(-1)).toBe('Transfers finished — 1 cancelled');
  });
});

describe('placeholder rows and the status-line percentage', () => {
  const row = (more: Partial<QueueRow>): QueueRow => ({
    id: 1,
    session: 1,
    name: 'a.bin',
    upload: true,
    site: 's',
    siteLabel: 'h',
    local: '/l/a.bin',
    remote: '/r/a.bin',
    is_dir: false,
    total: 200,
    overwrite: 0,
    state: 'active',
    done: 50,
    speed: 0,
    eta: null,
    lastAt: null,
    lastDone: 0,
    ...more,
  });

  it.each([
    ['an upload into the remote folder', row({}), true, '/r', [], 1, ['a.bin']],
    ['the folder written with a trailing slash', row({}), true, '/r//', [], 1, ['a.bin']],
    ['a download in the local pane', row({ upload: false }), false, '/l', [], 1, ['a.bin']],
    [
      'a download of another session in the local pane',
      row({ upload: false, session: 9 }),
      false,
      '/l',
      [],
      1,
      ['a.bin'],
    ],
    ['an upload of another session', row({ session: 9 }), true, '/r', [], 1, []],
    ['an upload while no tab is connected', row({}), true, '/r', [], null, []],
    ['an upload in the local pane', row({}), false, '/l', [], 1, []],
    ['a finished upload', row({ state: 'done' }), true, '/r', [], 1, []],
    ['another folder', row({ remote: '/r/sub/a.bin' }), true, '/r', [], 1, []],
    ['a name the listing already has', row({}), true, '/r', [entry('a.bin')], 1, []],
    ['a target at the top', row({ remote: '/a.bin' }), true, '/', [], 1, ['a.bin']],
    ['a Windows-style local path', row({ upload: false, local: 'C:\\d\\a.bin' }), false, 'C:\\d\\', [], 1, ['a.bin']],
  ] as const)('%s', (_n, r, remote, folder, entries, tab, names) => {
    expect(pendingRows([r], remote, folder, entries, tab).map((p) => p.name)).toEqual(names);
  });

  it('keeps queue order and carries the progress of each row', () => {
    const rows = [row({ id: 1, name: 'b', remote: '/r/b', is_dir: true }), row({ id: 2, name: 'a', remote: '/r/a' })];
    expect(pendingRows(rows, true, '/r', [], 1)).toEqual([
      { name: 'b', is_dir: true, upload: true, done: 50, total: 200, pending: true },
      { name: 'a', is_dir: false, upload: true, done: 50, total: 200, pending: true },
    ]);
  });

  it.each([
    [[row({ done: 50, total: 200 })], ' Transferring 1 file — 25%'],
    [[row({ done: 1, total: 3 }), row({ done: 1, total: 0 })], ' Transferring 2 files — 67%'],
    [[row({ done: 0, total: 0 }), row({ done: 0, total: 0 })], ' Transferring 2 files — 0%'],
    // Finished rows of the batch count as done; failed and cancelled ones,
    // and rows of an earlier batch, do not count at all.
    [
      [
        row({ done: 0, total: 100 }),
        row({ id: 2, state: 'done', done: 0, total: 300, startedAt: 10 }),
        row({ id: 3, state: 'failed', done: 50, total: 1000, startedAt: 10 }),
        row({ id: 4, state: 'cancelled', done: 50, total: 1000, startedAt: 10 }),
        row({ id: 5, state: 'done', done: 0, total: 5000, startedAt: 1 }),
      ],
      ' Transferring 1 file — 75%',
    ],
  ])('the indicator sums done over total of the batch', (rows, text) => {
    const s = batchSummary(rows, 10);
    expect(transferIndicator(s.active, s.pct)).toBe(text);
  });

  it('the store hands each pane its placeholders and drops the indicator when idle', () => {
    const { store, host } = makeStore();
    store.handleEvent(started(1, 'up.txt'));
    store.handleEvent({ ...started(2, 'down.txt', false) });
    expect(store.pendingFor('remote').map((p) => p.name)).toEqual(['up.txt']);
    expect(store.pendingFor('remote')).toBe(store.pendingFor('remote')); // unchanged: nothing to redraw
    expect(store.pendingFor('local').map((p) => p.name)).toEqual(['down.txt']);
    expect(store.indicator).toBe(' Transferring 2 files — 0%');
    // A listing that came in is a new list, as a pane shows it.
    host.remote = [...host.remote, entry('up.txt')];
    expect(store.pendingFor('remote')).toEqual([]);
    store.handleEvent({ event: 'done', session: 1, id: 1, name: 'up.txt', upload: true });
    store.handleEvent({ event: 'cancelled', session: 1, id: 2 });
    expect(store.indicator).toBeNull();
  });
});

describe('desktop notifications', () => {
  let now = 0;
  const realNow = Date.now;
  beforeEach(() => {
    now = 1_000_000;
    Date.now = () => now;
  });
  afterEach(() => {
    Date.now = realNow;
  });
  const notes = () => shell.callsOf('notify').map((c) => c.args);
  const done = (id: number, name = 'a.txt', upload = true): XferEvent => ({
    event: 'done',
    session: 1,
    id,
    name,
    upload,
  });

  it.each([
    ['one slow upload', [started(1), 3000, done(1)], [{ title: 'Transfers finished', body: 'a.txt uploaded to h' }]],
    [
      'one slow download',
      [started(1, 'd.bin', false), 3000, done(1, 'd.bin', false)],
      [{ title: 'Transfers finished', body: 'd.bin downloaded from h' }],
    ],
    [
      'two slow ones',
      [started(1), started(2, 'b'), 1000, done(1), 2500, done(2, 'b')],
      [{ title: 'Transfers finished', body: '2 items transferred — h' }],
    ],
    ['a quick batch', [started(1), 2999, done(1)], []],
    ['an all-cancelled batch', [started(1), 5000, { event: 'cancelled', session: 1, id: 1 }], []],
    [
      'a failure and a success',
      [started(1), started(2, 'b'), { event: 'failed', session: 1, id: 2, message: 'disk full' }, done(1)],
      [{ title: '1 of 2 transfers failed', body: 'b: disk full — h' }],
    ],
    [
      'two failures',
      [
        started(1),
        started(2, 'b'),
        { event: 'failed', session: 1, id: 1, message: 'x' },
        { event: 'failed', session: 1, id: 2, message: 'y' },
      ],
      [{ title: 'Transfers failed', body: 'a.txt: x (and 1 more) — h' }],
    ],
    [
      'a worker that could not connect, with no batch open',
      [{ event: 'failed', session: 1, id: 1, message: 'not connected' }],
      [],
    ],
  ] as const)('%s', async (_n, steps, want) => {
    const { store } = makeStore(makeHost({ notifyDone: () => true }));
    for (const s of steps) {
      if (typeof s === 'number') now += s;
      else store.handleEvent(s as XferEvent);
    }
    await flush();
    expect(notes()).toEqual(want);
  });

  it('shows nothing when the preference is off', async () => {
    const { store } = makeStore();
    store.handleEvent(started(1));
    now += 5000;
    store.handleEvent(done(1));
    await flush();
    expect(notes()).toEqual([]);
  });
});

describe('listing the receiving pane after transfers end', () => {
  it.each([
    ['an upload into the folder shown lists the remote pane', true, '/r', 'remote', ['remote']],
    ['an upload into another folder lists nothing', true, '/r/sub', 'remote', []],
    ['a download into the folder shown lists the local pane', false, '/l', 'local', ['local']],
    ['a download after the user went up lists nothing', false, '/', 'local', []],
  ] as const)('%s', async (_n, upload, shownFolder, side, want) => {
    const listed: string[] = [];
    const host = makeHost({
      folder: (s) => (s === side ? shownFolder : s === 'local' ? '/l' : '/r'),
      refresh: (s) => {
        listed.push(s);
        return Promise.resolve();
      },
    });
    const store = new TransfersStore(host, (cb) => cb());
    store.handleEvent(started(1, 'f1', upload));
    store.handleEvent({ event: 'done', session: 1, id: 1, name: 'f1', upload });
    await flush();
    expect(listed).toEqual(want);
  });

  // A store whose listings answer when the test says so, with the highlighted
  // names and the gaps it waits out.
  const relistRig = (soon?: (cb: () => void) => void) => {
    const calls: (() => void)[] = [];
    const flashes: string[] = [];
    const gaps: { ms: number; go: () => void }[] = [];
    const host = makeHost({
      refresh: () => new Promise<void>((resolve) => calls.push(resolve)),
      flash: (_side, name) => flashes.push(name),
    });
    const store = new TransfersStore(
      host,
      (cb) => cb(),
      soon,
      (ms) => new Promise<void>((go) => gaps.push({ ms, go })),
    );
    return { calls, flashes, gaps, store };
  };

  it('gathers the asks made while a listing is under way into one more listing, then highlights each name', async () => {
    const { calls, flashes, gaps, store } = relistRig();
    for (const id of [1, 2, 3]) store.handleEvent(started(id, `f${id}`));
    for (const id of [1, 2, 3]) store.handleEvent({ event: 'done', session: 1, id, name: `f${id}`, upload: true });
    expect(calls).toHaveLength(1);
    calls[0]();
    await flush();
    expect(flashes).toEqual(['f1']);
    // The next listing waits out the gap, however many more files end meanwhile.
    expect(calls).toHaveLength(1);
    // (The stored queue's put-off write waits too.)
    const relistGaps = () => gaps.filter((g) => g.ms !== STORE_GAP_MS);
    expect(relistGaps().map((g) => g.ms)).toEqual([RELIST_GAP_MS]);
    for (const id of [5, 6]) store.handleEvent(started(id, `f${id}`));
    for (const id of [5, 6]) store.handleEvent({ event: 'done', session: 1, id, name: `f${id}`, upload: true });
    relistGaps()[0].go();
    await flush();
    expect(calls).toHaveLength(2); // one listing for f2, f3, f5 and f6
    calls[1]();
    await flush();
    expect(flashes).toEqual(['f1', 'f2', 'f3', 'f5', 'f6']);
    store.handleEvent(started(4, 'f4'));
    store.handleEvent({ event: 'done', session: 1, id: 4, name: 'f4', upload: true });
    expect(calls).toHaveLength(3);
  });

  it('in a large batch lists the pane again less often, without marking (and scrolling to) each arrival', async () => {
    const { calls, flashes, gaps, store } = relistRig((cb) => cb());
    for (let id = 1; id <= BUSY_ROWS + 2; id++) store.handleEvent(started(id, `f${id}`));
    for (const id of [1, 2]) store.handleEvent({ event: 'done', session: 1, id, name: `f${id}`, upload: true });
    calls[0]();
    await flush();
    const relistGaps = gaps.filter((g) => g.ms !== STORE_GAP_MS).map((g) => g.ms);
    expect([calls.length, relistGaps, flashes]).toEqual([1, [BUSY_RELIST_GAP_MS], []]);
  });
});
