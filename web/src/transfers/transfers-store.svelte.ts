// The main window's transfer queue: starting transfers (with the overwrite
// prompt), the rows the `xfer` events move along, the stored queue and
// history, what a move left in its source, the idle message and the
// desktop notification. The Transfers window asks for a copy with
// "request-xfer-snapshot".

import { describeError, emitEvent, invokeCommand, listenEvent } from '../lib/bridge';
import { joinPath } from '../lib/format';
import { storageGet, storageSet } from '../lib/storage';
import type { FileEntry } from '../lib/types';
import type { WindowPart } from '../lib/parts';
import type { PendingRow } from '../pane/rows';
import { appendHistoryLater, writeWaitingHistory, type HistoryEntry } from './history';
import { keepPlaceholders, landsIn, pendingRows, samePending, transferIndicator } from './pending';
import { findClashes, planChoice, type OverwriteChoice, type OverwritePrompt } from './overwrite';
import {
  applyEventAt,
  batchSummary,
  parseXfer,
  restoreQueue,
  retryResume,
  rowKey,
  queueRowText,
  serializeQueue,
  type QueueRow,
  type QueueSummary,
  type XferEvent,
} from './queue';

export type Side = 'local' | 'remote';

/** An upload the back end took for a caller outside the queue panel. */
export interface QueuedUpload {
  id: number;
  name: string;
  local: string;
  remote: string;
  isDir: boolean;
  overwrite: number;
}

export interface TransfersHost {
  status(text: string): void;
  activeTab(): number | null;
  siteInfo(session: number): { site: string | null; siteLabel: string };
  /** The id of the open tab for a site key, or null. */
  tabForSite(site: string | null): number | null;
  confirmOverwrite(): boolean;
  /** Whether uploads go to a temporary first (the preference; on when not told). */
  atomicUploads?(): boolean;
  notifyDone(): boolean;
  folder(side: Side): string;
  /** The entries a pane shows; a listing that comes in is a new list, the one shown is never changed in place. */
  entries(side: Side): FileEntry[];
  /** Lists a folder afresh (for drops onto a folder row). */
  list(side: Side, path: string): Promise<FileEntry[]>;
  /** Lists the pane's folder again without taking the place of a move elsewhere; false when it was not shown. */
  refresh(side: Side): Promise<boolean | void>;
  flash(side: Side, name: string): void;
}

interface Batch {
  started: number;
  done: number;
  failed: number;
  lastName: string;
  upload: boolean;
  label: string;
  error: string;
}

export const speedChoices: readonly { value: number; label: string }[] = [
  { value: 0, label: 'Unlimited' },
  { value: 256, label: '256 KB/s' },
  { value: 1024, label: '1 MB/s' },
  { value: 5120, label: '5 MB/s' },
  { value: 10240, label: '10 MB/s' },
];

type Raf = (cb: () => void) => unknown;
type Wait = (ms: number) => Promise<void>;

/**
 * How long the stored queue and history may lag behind the window while a
 * batch runs. Each write is the whole queue (thousands of rows during a
 * large batch) handed to the page's storage; written after every run of
 * events it kept the page busy while the user clicked. What a restart
 * needs is written at once: a row that would come back unfinished or
 * failed, and everything once no transfer runs. A row that only finished
 * waits; should the program end before it is written, it comes back as
 * interrupted, never as done.
 */
export const STORE_GAP_MS = 1000;

/**
 * The least time between two listings of a pane that transfers ask for:
 * while a batch lands file after file, the pane is listed about once a
 * second instead of back to back, so that its own listings (and the user's
 * clicks in it) are never queued behind a stream of them.
 */
export const RELIST_GAP_MS = 800;

/**
 * The gap between those listings while a large batch is under way (BUSY_ROWS
 * or more active): each listing of a folder of thousands of entries, drawn
 * with its placeholders, holds the page for tens of milliseconds, and the
 * user who went back into the folder is clicking meanwhile. The folder is
 * still listed once more after the batch's last end, within this gap.
 */
export const BUSY_RELIST_GAP_MS = 2000;

/**
 * The least time between two runs of arrived events. A large batch sends
 * events in a stream of deliveries a few milliseconds apart; a run after
 * each one would redraw the window and its lists many times a second and
 * keep the user's clicks waiting behind them. A run that comes sooner is
 * put off until this long after the last one, and takes in all that
 * arrived meanwhile; events after a quiet spell are applied at once.
 */
export const APPLY_GAP_MS = 100;

/**
 * The least time between two runs while a large batch is under way
 * (BUSY_ROWS or more transfers active). Each run changes the queue panel,
 * the status line and the receiving pane at once, so the window paints
 * nearly all of itself again (on the CPU under a software renderer): three
 * runs a second keep the figures moving and leave the page free for the
 * user's clicks between them.
 */
export const BUSY_APPLY_GAP_MS = 333;
export const BUSY_ROWS = 100;

/** Work put off while a run of events is applied, done once at its end. */
interface Deferred {
  store: boolean;
  history: HistoryEntry[];
  /** Whether the idle watch and the batch's end are looked at once the run ends. */
  idle: boolean;
  /** When the run's first transfer started, if one did (its batch may also end in the run). */
  firstStart: number | null;
  batchEnd: boolean;
}

/** What the status line says when the queue runs dry: what happened, not just that it ended. */
export function idleText(failed: number, cancelled: number): string {
  if (failed === 0 && cancelled === 0) return '✓ All transfers complete';
  const parts: string[] = [];
  if (failed > 0) parts.push(`${failed} failed`);
  if (cancelled > 0) parts.push(`${cancelled} cancelled`);
  return `Transfers finished — ${parts.join(', ')}${failed > 0 ? ' (see the queue)' : ''}`;
}

export class TransfersStore implements WindowPart {
  #rows = $state.raw<QueueRow[]>(restoreQueue(storageGet('xfer-queue')));
  #speedKbs = $state(readSpeed());
  #paused = $state(false);
  #prompt = $state.raw<OverwritePrompt | null>(null);
  /** "done" events that came before their `enqueue` reply. */
  #doneEarly = new Set<string>();
  #batch: Batch | null = null;
  #failedSinceIdle = 0;
  #cancelledSinceIdle = 0;
  /** When the batch under way (or the last one) started: the summaries count its finished rows. */
  #batchSince = $state(0);
  #lastActive = 0;
  #lastStored = '';
  /** The stored texts of the rows the last write would restore (unfinished and failed ones). */
  #storedKept = new Set<string>();
  /** A write of the queue and history is put off until then. */
  #storeLater = false;
  /** Progress events waiting for the next frame, newest per transfer. */
  #pending = new Map<string, XferEvent>();
  #frameAsked = false;
  /** Events that arrived since the last run of `applyArrived`. */
  #arrived: XferEvent[] = [];
  #applyAsked = false;
  /** When the last run of arrived events ended (performance clock). */
  #lastApplied = -Infinity;
  #deferred: Deferred | null = null;
  /** During a run: the one copy of the rows its events change in place. */
  #work: QueueRow[] | null = null;
  /** Where each live row of `#indexed` sits, by its key. */
  #index = new Map<string, number>();
  #indexed: readonly QueueRow[] | null = null;
  #lastUnfinished = -1;
  #lastPending: Record<Side, PendingRow[]> = { local: [], remote: [] };
  /** What each pane's placeholders were last worked out from, so that readers of one change share one pass. */
  #pendingFrom: Record<Side, PendingInputs | null> = { local: null, remote: null };
  /** The summary of the shown rows and the batch start it was taken for. */
  #summaryOf: { rows: readonly QueueRow[]; since: number; summary: QueueSummary } | null = null;
  /** Per side: a listing after ended transfers under way, and the asks gathered meanwhile. */
  #relist: Record<Side, { running: boolean; again: boolean; waiting: ((ok: boolean) => void)[] }> = {
    local: { running: false, again: false, waiting: [] },
    remote: { running: false, again: false, waiting: [] },
  };
  readonly #host: TransfersHost;
  readonly #raf: Raf;
  readonly #soon: Raf;
  readonly #wait: Wait;

  /**
   * `raf` runs a callback at the next frame, `soon` as a task of its own once
   * the events at hand have come in, `wait` resolves after the milliseconds given.
   */
  constructor(host: TransfersHost, raf?: Raf, soon?: Raf, wait?: Wait) {
    this.#host = host;
    this.#raf =
      raf ?? ((cb) => (typeof requestAnimationFrame === 'function' ? requestAnimationFrame(cb) : setTimeout(cb, 16)));
    this.#soon = soon ?? ((cb) => setTimeout(cb, 0));
    this.#wait = wait ?? ((ms) => new Promise((resolve) => setTimeout(resolve, ms)));
  }

  /** Whether one of its dialogs is open (the window's keys wait meanwhile). */
  get dialogOpen(): boolean {
    return this.prompt !== null;
  }

  get rows(): QueueRow[] {
    return this.#rows;
  }
  get activeRows(): QueueRow[] {
    return this.#rows.filter((r) => r.state === 'active');
  }
  /**
   * Placeholder rows for the transfers landing in the folder a pane shows.
   * Worked out once per change of the rows, the pane's folder and entries
   * or the active tab: the window reads it several times per change, and
   * each pass goes over the whole queue (thousands of rows in a batch).
   */
  pendingFor(side: Side): PendingRow[] {
    const from: PendingInputs = {
      rows: this.#rows,
      folder: this.#host.folder(side),
      entries: this.#host.entries(side),
      tab: this.#host.activeTab(),
    };
    const was = this.#pendingFrom[side];
    // A run changes its rows in place: no pass is kept while one is under way.
    if (this.#work === null && was !== null && samePendingInputs(was, from)) return this.#lastPending[side];
    this.#pendingFrom[side] = this.#work === null ? from : null;
    const next = pendingRows(from.rows, side === 'remote', from.folder, from.entries, from.tab);
    // The same placeholders as last time give the same list, so that the
    // pane has nothing to redraw.
    const last = this.#lastPending[side];
    if (samePending(last, next)) return last;
    const kept = keepPlaceholders(last, next);
    this.#lastPending[side] = kept;
    return kept;
  }
  /** The status line's " Transferring {n} file(s) — {p}%" (or " Paused — …"), or null with nothing active. */
  get indicator(): string | null {
    const s = this.summary;
    return s.active === 0 ? null : transferIndicator(s.active, s.pct, this.#paused);
  }
  /**
   * The figures of the batch under way (as if not paused) and the failed
   * count, in one pass over the rows per change of them: the status line
   * and the queue panel both read them on every change during a batch.
   */
  get summary(): QueueSummary {
    const rows = this.#rows;
    const since = this.#batchSince;
    const was = this.#summaryOf;
    if (this.#work === null && was !== null && was.rows === rows && was.since === since) return was.summary;
    const summary = batchSummary(rows, since);
    this.#summaryOf = this.#work === null ? { rows, since, summary } : null;
    return summary;
  }
  get batchSince(): number {
    return this.#batchSince;
  }
  get paused(): boolean {
    return this.#paused;
  }
  /**
   * A large batch is under way (BUSY_ROWS or more active). The status line's
   * spinner then holds still: a turning one has the page paint a frame 60
   * times a second, and with the lists changing at once each of those paints
   * takes in most of the window, which keeps the user's clicks waiting.
   * The figures beside it still move.
   */
  get large(): boolean {
    return this.summary.active >= BUSY_ROWS;
  }
  get speedKbs(): number {
    return this.#speedKbs;
  }
  get prompt(): OverwritePrompt | null {
    return this.#prompt;
  }

  start(): () => void {
    this.storeNow();
    storageSet('speed-kbs', String(this.#speedKbs));
    invokeCommand('set_speed_limit', { kbs: this.#speedKbs }).catch(() => {});
    const subs = [
      listenEvent('xfer', (e) => {
        const ev = parseXfer(e.payload);
        if (ev) this.receiveEvent(ev);
      }),
      listenEvent('request-xfer-snapshot', () => {
        this.applyArrived();
        this.#flush();
        void emitEvent(
          'xfer-snapshot',
          this.#rows.map((r) => ({ ...r })),
        );
      }),
    ];
    // A write put off must not be lost when the page goes away.
    const away = () => this.storeNow();
    const hidden = () => {
      if (document.visibilityState === 'hidden') this.storeNow();
    };
    const page = typeof window !== 'undefined' && typeof document !== 'undefined';
    if (page) {
      window.addEventListener('pagehide', away);
      document.addEventListener('visibilitychange', hidden);
    }
    return () => {
      for (const s of subs) void s.then((off) => off());
      if (page) {
        window.removeEventListener('pagehide', away);
        document.removeEventListener('visibilitychange', hidden);
      }
      if (this.#storeLater) this.storeNow();
    };
  }

  // ---------------------------------------------------------------- events

  /**
   * Takes an `xfer` event as it arrives. Hundreds of transfers ending
   * together send thousands of events, each delivered on its own: applied
   * one by one, each would redraw the window and write the stored queue.
   * They are gathered instead and applied together in a task of their own
   * right after (at most one run per APPLY_GAP_MS, BUSY_APPLY_GAP_MS in a
   * large batch), in the order they came.
   */
  receiveEvent(e: XferEvent): void {
    this.#arrived.push(e);
    if (this.#applyAsked) return;
    this.#applyAsked = true;
    const left = this.#lastApplied + (this.large ? BUSY_APPLY_GAP_MS : APPLY_GAP_MS) - now();
    if (left > 0) void this.#wait(left).then(() => this.applyArrived());
    else this.#soon(() => this.applyArrived());
  }

  /** Applies the gathered events; the stored queue and history are written once for all of them. */
  applyArrived(): void {
    this.#applyAsked = false;
    if (this.#arrived.length === 0) return;
    const events = this.#arrived;
    this.#arrived = [];
    try {
      this.#run(() => {
        for (const e of events) this.handleEvent(e);
        // The run's progress goes in with it, not in a change of its own a frame later.
        this.#flush();
      });
    } finally {
      this.#lastApplied = now();
    }
  }

  /**
   * Runs `body` as one run of changes: the rows are copied once, on the
   * first change, and the run's events change that copy in place; the
   * stored queue, the history, the idle watch and the batch's end are seen
   * to once at its end. So thousands of events cost about what their rows
   * do, not a copy and a scan of the whole queue each.
   */
  #run(body: () => void): void {
    if (this.#deferred) {
      body();
      return;
    }
    const d: Deferred = { store: false, history: [], idle: false, firstStart: null, batchEnd: false };
    this.#deferred = d;
    try {
      body();
    } finally {
      this.#deferred = null;
      if (this.#work !== null && this.#work === this.#rows) {
        // Shown as a list of its own, so that whatever read the rows during
        // the run reads them again.
        const rows = this.#work.slice();
        if (this.#indexed === this.#work) this.#indexed = rows;
        this.#rows = rows;
      }
      this.#work = null;
      if (d.idle) this.#watchIdle(d.firstStart);
      if (d.batchEnd) this.#batchEnd();
      if (d.history.length > 0) appendHistoryLater(d.history);
      if (d.store || d.history.length > 0) this.#store();
    }
  }

  /** The rows a run changes in place: a copy of the shown ones, made once per run. */
  #mutable(): QueueRow[] {
    if (this.#work === null) {
      const rows = this.#rows.slice();
      // The copy keeps every row where it was, and so the index.
      if (this.#indexed === this.#rows) this.#indexed = rows;
      this.#work = rows;
      this.#rows = rows;
    }
    return this.#work;
  }

  /** The position of a transfer's live row in the rows shown, or -1. */
  #find(session: number, id: number): number {
    if (this.#indexed !== this.#rows) {
      this.#index.clear();
      this.#rows.forEach((r, i) => {
        const key = rowKey(r.session, r.id);
        // A key seen twice keeps the first row, as a search from the top would.
        if (r.restored !== true && !this.#index.has(key)) this.#index.set(key, i);
      });
      this.#indexed = this.#rows;
    }
    return this.#index.get(rowKey(session, id)) ?? -1;
  }

  /** Applies one event to the rows of the run under way; answers the row's position after it, or -1. */
  #applyToRows(e: XferEvent, now: number): number {
    const i = this.#find(e.session, e.id);
    if (i < 0 && e.event !== 'started') return -1;
    const rows = this.#mutable();
    const before = rows.length;
    if (!applyEventAt(rows, i, e, (s) => this.#host.siteInfo(s), now)) return i;
    if (this.#deferred) {
      this.#deferred.store = true;
      if (e.event === 'started') this.#deferred.firstStart ??= now;
    }
    if (rows.length > before) {
      this.#index.set(rowKey(e.session, e.id), before);
      return before;
    }
    return i;
  }

  /** Applies one `xfer` event; progress is drawn once per animation frame. */
  handleEvent(e: XferEvent): void {
    if (e.event === 'progress') {
      this.#pending.set(rowKey(e.session, e.id), e);
      if (!this.#frameAsked) {
        this.#frameAsked = true;
        this.#raf(() => this.#flush());
      }
      return;
    }
    this.#run(() => {
      this.#flush();
      this.#apply(e);
    });
  }

  #flush(): void {
    this.#frameAsked = false;
    if (this.#pending.size === 0) return;
    this.#run(() => {
      const now = Date.now();
      for (const e of this.#pending.values()) this.#applyToRows(e, now);
      this.#pending.clear();
    });
  }

  #apply(e: XferEvent): void {
    const now = Date.now();
    const ev: XferEvent = e.event === 'failed' ? { ...e, message: describeError(e) } : e;
    const before = this.#find(ev.session, ev.id);
    const prior = before >= 0 ? this.#rows[before] : null;
    const at = this.#applyToRows(ev, now);
    const row = prior && at >= 0 ? this.#rows[at] : null;
    if (ev.event === 'done') {
      this.#record(row, ev.name, ev.upload, true, '', now);
      this.#afterDone(ev, row ?? prior);
    } else if (ev.event === 'failed') {
      this.#failedSinceIdle++;
      this.#record(row, undefined, undefined, false, ev.message, now);
    } else if (ev.event === 'cancelled' && prior?.state === 'active') {
      this.#cancelledSinceIdle++;
      this.#record(row, undefined, undefined, false, 'cancelled', now);
    }
    this.#batchStep(ev, row);
    this.#watchIdle();
  }

  #record(
    row: QueueRow | null,
    name: string | undefined,
    upload: boolean | undefined,
    ok: boolean,
    error: string,
    now: number,
  ): void {
    this.#writeHistory({
      at: now,
      name: name ?? row?.name ?? '',
      upload: upload ?? row?.upload ?? true,
      bytes: row ? (row.total !== 0 ? row.total : row.done) : 0,
      ms: row?.startedAt !== undefined ? now - row.startedAt : 0,
      site: row?.siteLabel ?? '',
      local: row?.local ?? '',
      remote: row?.remote ?? '',
      ok,
      error: ok ? '' : error,
    });
  }

  #writeHistory(entry: HistoryEntry): void {
    if (this.#deferred) this.#deferred.history.push(entry);
    else {
      appendHistoryLater([entry]);
      this.#store();
    }
  }

  #afterDone(ev: Extract<XferEvent, { event: 'done' }>, row: QueueRow | null): void {
    const active = this.#host.activeTab();
    const side: Side = ev.upload ? 'remote' : 'local';
    // The pane is listed again only when the transfer landed in the folder
    // it shows: once the user has gone elsewhere, a batch still landing in
    // the old folder keeps the connection free for the user's own listings.
    const shown = row === null || landsIn(row, this.#host.folder(side));
    // The arrival is marked (and scrolled to) when a few transfers end, not
    // in a large batch: there each relist would scroll the pane to another
    // row and repaint the whole list while the user may be using it.
    if (shown && (!ev.upload || ev.session === active))
      void this.#refresh(side).then((ok) => ok && !this.large && this.#host.flash(side, ev.name));
    // The reply of `enqueue` may not have come yet (its row can already
    // exist from "started"); the reply then finds the row done.
    if (this.#doneEarly.size > 1000) this.#doneEarly.clear();
    this.#doneEarly.add(rowKey(ev.session, ev.id));
    if (ev.kept !== undefined) this.#afterMove(ev, active);
  }

  /**
   * A move's back end deleted the sources that arrived whole; the source
   * pane is listed again and what stayed there is said.
   */
  #afterMove(ev: Extract<XferEvent, { event: 'done' }>, active: number | null): void {
    if (ev.upload) void this.#refresh('local');
    else if (ev.session === active) void this.#refresh('remote');
    const kept = ev.kept ?? 0;
    if (kept === 0) return;
    const names = ev.kept_names ?? [];
    const more = kept > names.length ? `, and ${kept - names.length} more` : '';
    this.#host.status(
      `Moved ${ev.name}; ${kept} item${kept === 1 ? '' : 's'} stayed in the source: ${names.join(', ')}${more}`,
    );
  }

  /**
   * Lists a pane's folder again after work changed it on the server or the
   * disk (transfers, a synchronisation, an edited file, keep-up); answers
   * whether that listing succeeded. Many such ends together ask for it many
   * times: while a listing is under way the asks are gathered and answered
   * by one more listing, made at least RELIST_GAP_MS (BUSY_RELIST_GAP_MS in
   * a large batch) after the last one, which sees everything that arrived meanwhile.
   */
  relistSoon(side: Side): Promise<boolean> {
    return this.#refresh(side);
  }

  #refresh(side: Side): Promise<boolean> {
    const st = this.#relist[side];
    if (st.running) {
      st.again = true;
      return new Promise((resolve) => st.waiting.push(resolve));
    }
    st.running = true;
    const once = () =>
      this.#host.refresh(side).then(
        (shown) => shown !== false,
        () => false,
      );
    const first = once();
    void first.then(async () => {
      while (st.again) {
        await this.#wait(this.large ? BUSY_RELIST_GAP_MS : RELIST_GAP_MS);
        st.again = false;
        const waiting = st.waiting.splice(0);
        const next = await once();
        for (const w of waiting) w(next);
      }
      st.running = false;
    });
    return first;
  }

  #batchStep(ev: XferEvent, row: QueueRow | null): void {
    if (ev.event === 'started') {
      if (!this.#batch) {
        const label = this.#host.siteInfo(ev.session).siteLabel;
        this.#batch = { started: Date.now(), done: 0, failed: 0, lastName: '', upload: ev.upload, label, error: '' };
      }
      return;
    }
    const b = this.#batch;
    if (!b) return;
    if (ev.event === 'done') {
      b.done++;
      b.lastName = ev.name;
    } else if (ev.event === 'failed') {
      b.failed++;
      if (b.error === '') b.error = `${row?.name ?? ''}: ${ev.message}`;
    } else if (ev.event !== 'cancelled') return;
    if (this.#deferred) this.#deferred.batchEnd = true;
    else this.#batchEnd();
  }

  /** Once nothing runs any more, the batch ends: a desktop notification says how it went. */
  #batchEnd(): void {
    const b = this.#batch;
    if (!b || this.#rows.some((r) => r.state === 'active')) return;
    this.#batch = null;
    if (b.failed > 0) {
      const title =
        b.done > 0
          ? `${b.failed} of ${b.done + b.failed} transfers failed`
          : `Transfer${b.failed > 1 ? 's' : ''} failed`;
      const more = b.failed > 1 ? ` (and ${b.failed - 1} more)` : '';
      this.notifyUser(title, `${b.error}${more} — ${b.label}`);
    } else if (b.done > 0 && Date.now() - b.started >= 3000) {
      const body =
        b.done === 1
          ? `${b.lastName} ${b.upload ? 'uploaded to' : 'downloaded from'} ${b.label}`
          : `${b.done} items transferred — ${b.label}`;
      this.notifyUser('Transfers finished', body);
    }
  }

  /** The desktop notification: none while the window has the focus or when the preference is off. */
  notifyUser(title: string, body: string): void {
    if (!this.#host.notifyDone() || (typeof document !== 'undefined' && document.hasFocus())) return;
    invokeCommand('notify', { title, body }).catch(() => {});
  }

  /**
   * Follows the number of running transfers: a batch starts when it rises
   * from none and ends when it falls to none. `runStart` is when a run of
   * events started its first transfer, as a batch may start and end within
   * one run.
   */
  #watchIdle(runStart: number | null = null): void {
    if (this.#deferred) {
      this.#deferred.idle = true;
      return;
    }
    const n = this.#rows.filter((r) => r.state === 'active').length;
    const startedAndEnded = runStart !== null && this.#lastActive === 0 && n === 0;
    if (n === this.#lastActive && !startedAndEnded) return;
    if (this.#lastActive === 0 && (n > 0 || startedAndEnded)) {
      let since = runStart ?? Date.now();
      for (const r of this.#rows)
        if (r.state === 'active' && r.startedAt !== undefined) since = Math.min(since, r.startedAt);
      this.#batchSince = since;
    }
    if ((this.#lastActive > 0 || startedAndEnded) && n === 0) {
      this.#host.status(idleText(this.#failedSinceIdle, this.#cancelledSinceIdle));
      this.#failedSinceIdle = 0;
      this.#cancelledSinceIdle = 0;
    }
    this.#lastActive = n;
    this.#sendUnfinished();
  }

  /** Tells the back end how many transfers are unfinished, for the close guard. */
  #sendUnfinished(): void {
    const n = this.#lastActive;
    if (n === this.#lastUnfinished) return;
    this.#lastUnfinished = n;
    invokeCommand('set_unfinished_transfers', { n }).catch(() => {});
  }

  #setRows(rows: QueueRow[]): void {
    if (rows === this.#rows) return;
    // A run's copy is given up: later events of the run copy these rows.
    this.#work = null;
    this.#rows = rows;
    if (this.#deferred) this.#deferred.store = true;
    else this.#store();
  }

  /**
   * Writes the queue and the history, at once when a restart would miss
   * what changed, otherwise once STORE_GAP_MS has passed (taking in all
   * the changes made meanwhile).
   */
  #store(): void {
    if (this.#mustStoreNow()) {
      this.storeNow();
      return;
    }
    if (this.#storeLater) return;
    this.#storeLater = true;
    void this.#wait(STORE_GAP_MS).then(() => {
      if (this.#storeLater) this.storeNow();
    });
  }

  /** Whether no transfer runs, or a row a restart brings back is not stored as it is now. */
  #mustStoreNow(): boolean {
    let active = false;
    for (const r of this.#rows) {
      if (r.state === 'active') active = true;
      else if (r.state !== 'failed') continue;
      if (!this.#storedKept.has(queueRowText(r))) return true;
    }
    return !active;
  }

  /** Writes the queue and the history waiting to be written (also when the page goes away). */
  storeNow(): void {
    this.#storeLater = false;
    writeWaitingHistory();
    const text = serializeQueue(this.#rows);
    if (text === this.#lastStored) return;
    this.#lastStored = text;
    this.#storedKept = new Set();
    for (const r of this.#rows) if (r.state === 'active' || r.state === 'failed') this.#storedKept.add(queueRowText(r));
    storageSet('xfer-queue', text);
  }

  // ---------------------------------------------------------------- starting

  transferSelection(side: Side, entries: FileEntry[], move = false): void {
    void this.startTransfers(entries, side === 'local', move);
  }

  /**
   * Transfers pane entries to the other side. Clashes with the target's
   * listing open the overwrite prompt when the preference asks for it; a drop
   * onto a folder row lists that folder first, so it is asked about too.
   */
  async startTransfers(
    entries: FileEntry[],
    upload: boolean,
    move = false,
    targetDir: string | null = null,
    sourceDir: string | null = null,
  ): Promise<void> {
    if (this.#host.activeTab() === null || entries.length === 0) return;
    const targetSide: Side = upload ? 'remote' : 'local';
    if (this.#host.confirmOverwrite()) {
      let target: FileEntry[];
      if (targetDir === null) target = this.#host.entries(targetSide);
      else {
        try {
          target = await this.#host.list(targetSide, targetDir);
        } catch {
          target = [];
        }
      }
      const { count, details } = findClashes(entries, target);
      if (count > 0) {
        this.#prompt = { entries, upload, move, srcDir: sourceDir, targetDir, target, count, details };
        return;
      }
    }
    void this.enqueueEntries(
      entries.map((entry) => ({ entry, code: 0 })),
      upload,
      move,
      targetDir,
      sourceDir,
    );
    const n = entries.length;
    this.#host.status(`${upload ? 'Uploading' : 'Downloading'} ${n} item${n === 1 ? '' : 's'}…`);
  }

  applyOverwriteChoice(choice: OverwriteChoice): void {
    const p = this.#prompt;
    if (!p) return;
    this.#prompt = null;
    if (choice === 'cancel') return;
    const target = p.targetDir === null ? this.#host.entries(p.upload ? 'remote' : 'local') : p.target;
    void this.enqueueEntries(planChoice(p.entries, target, choice), p.upload, p.move, p.targetDir, p.srcDir);
  }

  closePrompt(): void {
    this.#prompt = null;
  }

  /**
   * Queues a selection in one call to the back end, so that a batch of
   * thousands costs the window one message and one change of the queue's
   * rows instead of one of each per item (the panes stay free to answer).
   */
  async enqueueEntries(
    items: readonly { entry: FileEntry; code: number }[],
    upload: boolean,
    move = false,
    targetDir: string | null = null,
    sourceDir: string | null = null,
  ): Promise<void> {
    if (items.length === 0) return;
    const localDir = (upload ? sourceDir : targetDir) ?? this.#host.folder('local');
    const remoteDir = (upload ? targetDir : sourceDir) ?? this.#host.folder('remote');
    const session = this.#host.activeTab();
    if (session === null) return;
    const queued = items.map(({ entry, code }) => ({
      entry,
      code,
      local: joinPath(localDir, entry.name),
      remote: joinPath(remoteDir, entry.name),
    }));
    const what = upload ? 'upload' : 'download';
    let ids: number[];
    try {
      ids = await invokeCommand('enqueue_batch', {
        sessionId: session,
        upload,
        items: queued.map((q) => ({
          name: q.entry.name,
          isDir: q.entry.is_dir,
          local: q.local,
          remote: q.remote,
          overwrite: q.code,
        })),
        // The back end deletes what arrived once the copy is done.
        ...(move ? { move: true } : {}),
      });
    } catch (err) {
      const subject = queued.length === 1 ? queued[0].entry.name : `${queued.length} items`;
      this.#host.status(`Could not start ${what} of ${subject}: ${String(err)}`);
      return;
    }
    this.#addQueuedRows(
      session,
      upload,
      ids.slice(0, queued.length).map((id, i) => ({ ...queued[i], id })),
    );
    // The queue closed part-way (the session went): the rest never started.
    const left = queued.length - ids.length;
    if (left > 0) this.#host.status(`Could not start ${what} of ${left} item(s): the connection was closed`);
  }

  /** Adds the rows of queued items in one change; an item whose row its events already made keeps that row. */
  #addQueuedRows(
    session: number,
    upload: boolean,
    items: readonly { entry: FileEntry; code: number; local: string; remote: string; id: number }[],
  ): void {
    const info = this.#host.siteInfo(session);
    const live = new Set<number>();
    for (const r of this.#rows) if (r.session === session && r.restored !== true) live.add(r.id);
    const added: QueueRow[] = [];
    for (const { entry, code, local, remote, id } of items) {
      const key = rowKey(session, id);
      if (!live.has(id)) {
        live.add(id);
        added.push({
          id,
          session,
          ...info,
          name: entry.name,
          upload,
          done: 0,
          total: entry.is_dir ? 0 : (entry.size ?? 0),
          state: this.#doneEarly.has(key) ? 'done' : 'active',
          local,
          remote,
          is_dir: entry.is_dir,
          overwrite: code,
          speed: 0,
          eta: null,
          lastAt: null,
          lastDone: 0,
        });
      }
      this.#doneEarly.delete(key);
    }
    if (added.length > 0) this.#setRows([...this.#rows, ...added]);
  }

  /** Shows the queue rows of uploads queued elsewhere (files dropped from the desktop), in one change. */
  addUploadRows(session: number, rows: readonly QueuedUpload[]): void {
    this.#addQueuedRows(
      session,
      true,
      rows.map((r) => ({
        entry: { name: r.name, is_dir: r.isDir, is_symlink: false, size: 0, mtime: null },
        code: r.overwrite,
        local: r.local,
        remote: r.remote,
        id: r.id,
      })),
    );
  }

  // ---------------------------------------------------------------- queue actions

  cancelRow(row: QueueRow): void {
    invokeCommand('cancel_transfer', { sessionId: row.session, id: row.id }).catch(() => {});
  }

  /** Clears a row; a partial file its failed download kept goes with it, as nothing will continue it. */
  removeRow(row: QueueRow): void {
    this.#forget(row);
    this.#dropPartials([row]);
  }

  clearFinished(): void {
    this.#dropPartials(this.#rows.filter((r) => r.state !== 'active'));
    this.#setRows(this.#rows.filter((r) => r.state === 'active'));
    this.#watchIdle();
  }

  #forget(row: QueueRow): void {
    this.#setRows(
      this.#rows.filter(
        (r) => r !== row && !(r.session === row.session && r.id === row.id && r.restored === row.restored),
      ),
    );
  }

  #dropPartials(rows: readonly QueueRow[]): void {
    for (const r of rows)
      if (r.partial !== undefined && !r.upload)
        invokeCommand('drop_partial', { local: r.local, partial: r.partial }).catch(() => {});
  }

  /** Sends a failed row again on its server's open tab; a rejected retry puts the row back. */
  retryRow(row: QueueRow): boolean {
    const tab = row.site === null ? null : this.#host.tabForSite(row.site);
    if (tab === null) {
      this.#host.status(`Cannot retry ${row.name}: connect to ${row.siteLabel || 'its server'} first`);
      return false;
    }
    const at = this.#rows.indexOf(row);
    this.#forget(row);
    invokeCommand('enqueue', {
      sessionId: tab,
      upload: row.upload,
      isDir: row.is_dir,
      name: row.name,
      local: row.local,
      remote: row.remote,
      overwrite: row.overwrite ?? 0,
      ...retryResume(row),
    }).catch((err) => {
      this.#host.status(`Retry failed: ${String(err)}`);
      if (!this.#rows.includes(row)) {
        const next = this.#rows.slice();
        next.splice(Math.min(Math.max(at, 0), next.length), 0, row);
        this.#setRows(next);
      }
    });
    return true;
  }

  retryAllFailed(): void {
    let left = 0;
    for (const r of this.#rows.filter((x) => x.state === 'failed')) if (!this.retryRow(r)) left++;
    if (left > 0) this.#host.status(`${left} transfer(s) left: reconnect to their server to retry`);
  }

  /** Sends the speed limit and the pause again, for a session opened since they were set. */
  resendSettings(): void {
    invokeCommand('set_speed_limit', { kbs: this.#speedKbs }).catch(() => {});
    invokeCommand('set_paused', { paused: this.#paused }).catch(() => {});
  }

  togglePause(): void {
    this.#paused = !this.#paused;
    invokeCommand('set_paused', { paused: this.#paused }).catch(() => {});
    this.#host.status(this.#paused ? 'Transfers paused' : 'Transfers resumed');
  }

  setSpeed(kbs: number): void {
    if (kbs === this.#speedKbs) return;
    this.#speedKbs = kbs;
    storageSet('speed-kbs', String(kbs));
    invokeCommand('set_speed_limit', { kbs }).catch(() => {});
  }
}

/** What a pane's placeholders are worked out from. */
interface PendingInputs {
  rows: readonly QueueRow[];
  folder: string;
  entries: readonly FileEntry[];
  tab: number | null;
}

function samePendingInputs(a: PendingInputs, b: PendingInputs): boolean {
  return a.rows === b.rows && a.folder === b.folder && a.entries === b.entries && a.tab === b.tab;
}

/** A clock for spacing work: the page's own where there is one. */
function now(): number {
  return typeof performance !== 'undefined' ? performance.now() : Date.now();
}

function readSpeed(): number {
  const n = Number(storageGet('speed-kbs') ?? '');
  return Number.isFinite(n) && n >= 0 ? n : 0;
}
