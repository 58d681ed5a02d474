// The main window's queue rows: the one list the panel, the status line and
// the panes' placeholders read, the runs of changes the events make to it,
// and what is worked out from it once per change (placeholders, summary).

import type { FileEntry } from '../lib/types';
import type { PendingRow } from '../pane/rows';
import type { HistoryEntry } from './history';
import { keepPlaceholders, pendingRows, samePending } from './pending';
import { applyEventAt, batchSummary, rowKey, type QueueRow, type QueueSummary, type XferEvent } from './queue';
import type { Side, TransfersHost } from './transfers-host';

/** From this many transfers active, a batch counts as large (the window then spaces its work further). */
export const BUSY_ROWS = 100;

/** Work put off while a run of changes is made, done once at its end. */
export interface RunNotes {
  /** Whether the rows changed: the stored queue is seen to. */
  store: boolean;
  history: HistoryEntry[];
  /** Whether the idle watch and the batch's end are looked at once the run ends. */
  idle: boolean;
  /** When the run's first transfer started, if one did (its batch may also end in the run). */
  firstStart: number | null;
  batchEnd: boolean;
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

export class QueueModel {
  #rows = $state.raw<QueueRow[]>([]);
  /** When the batch under way (or the last one) started: the summaries count its finished rows. */
  #batchSince = $state(0);
  #notes: RunNotes | null = null;
  /** During a run: the one copy of the rows its events change in place. */
  #work: QueueRow[] | null = null;
  /** Where each live row of `#indexed` sits, by its key. */
  #index = new Map<string, number>();
  #indexed: readonly QueueRow[] | null = null;
  /** "done" events that came before their `enqueue` reply. */
  #doneEarly = new Set<string>();
  #lastPending: Record<Side, PendingRow[]> = { local: [], remote: [] };
  /** What each pane's placeholders were last worked out from, so that readers of one change share one pass. */
  #pendingFrom: Record<Side, PendingInputs | null> = { local: null, remote: null };
  /** The summary of the shown rows and the batch start it was taken for. */
  #summaryOf: { rows: readonly QueueRow[]; since: number; summary: QueueSummary } | null = null;
  readonly #host: TransfersHost;
  readonly #changed: () => void;
  readonly #runEnd: (notes: RunNotes) => void;

  /**
   * `changed` is told of a change of the rows made outside a run; `runEnd`
   * sees to the notes of a run once it is over.
   */
  constructor(host: TransfersHost, rows: QueueRow[], changed: () => void, runEnd: (notes: RunNotes) => void) {
    this.#host = host;
    this.#rows = rows;
    this.#changed = changed;
    this.#runEnd = runEnd;
  }

  get rows(): QueueRow[] {
    return this.#rows;
  }

  /** The notes of the run under way, or null outside one. */
  get notes(): RunNotes | null {
    return this.#notes;
  }

  get batchSince(): number {
    return this.#batchSince;
  }
  set batchSince(at: number) {
    this.#batchSince = at;
  }

  activeCount(): number {
    let n = 0;
    for (const r of this.#rows) if (r.state === 'active') n++;
    return n;
  }

  /** A large batch is under way (BUSY_ROWS or more active). */
  get large(): boolean {
    return this.summary.active >= BUSY_ROWS;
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

  /**
   * Runs `body` as one run of changes: the rows are copied once, on the
   * first change, and the run's events change that copy in place; what the
   * run noted (the stored queue, the history, the idle watch and the
   * batch's end) is seen to once at its end. So thousands of events cost
   * about what their rows do, not a copy and a scan of the whole queue each.
   */
  run(body: () => void): void {
    if (this.#notes) {
      body();
      return;
    }
    const notes: RunNotes = { store: false, history: [], idle: false, firstStart: null, batchEnd: false };
    this.#notes = notes;
    try {
      body();
    } finally {
      this.#notes = null;
      if (this.#work !== null && this.#work === this.#rows) {
        // Shown as a list of its own, so that whatever read the rows during
        // the run reads them again.
        const rows = this.#work.slice();
        if (this.#indexed === this.#work) this.#indexed = rows;
        this.#rows = rows;
      }
      this.#work = null;
      this.#runEnd(notes);
    }
  }

  /** Replaces the rows (outside a run the change is told at once, else at the run's end). */
  setRows(rows: QueueRow[]): void {
    if (rows === this.#rows) return;
    // A run's copy is given up: later events of the run copy these rows.
    this.#work = null;
    this.#rows = rows;
    if (this.#notes) this.#notes.store = true;
    else this.#changed();
  }

  /** Drops a row, and any other row of the same transfer and run. */
  forget(row: QueueRow): void {
    this.setRows(
      this.#rows.filter(
        (r) => r !== row && !(r.session === row.session && r.id === row.id && r.restored === row.restored),
      ),
    );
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
  find(session: number, id: number): number {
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
  applyToRows(e: XferEvent, at: number): number {
    const i = this.find(e.session, e.id);
    if (i < 0 && e.event !== 'started') return -1;
    const rows = this.#mutable();
    const before = rows.length;
    if (!applyEventAt(rows, i, e, (s) => this.#host.siteInfo(s), at)) return i;
    if (this.#notes) {
      this.#notes.store = true;
      if (e.event === 'started') this.#notes.firstStart ??= at;
    }
    if (rows.length > before) {
      this.#index.set(rowKey(e.session, e.id), before);
      return before;
    }
    return i;
  }

  /** Marks a transfer whose "done" may come before the reply of the `enqueue` that made it. */
  markDoneEarly(session: number, id: number): void {
    if (this.#doneEarly.size > 1000) this.#doneEarly.clear();
    this.#doneEarly.add(rowKey(session, id));
  }

  /** Whether the transfer was marked done early; the mark goes with the answer. */
  takeDoneEarly(session: number, id: number): boolean {
    return this.#doneEarly.delete(rowKey(session, id));
  }
}
