// The main window's transfer queue, put together from its parts: the rows
// (queue-model), how events reach them (event-pump), what follows a
// transfer's end (after-transfer), what is kept across restarts
// (queue-storage, transfer-settings), starting transfers (starting) and
// retrying them (retry). The Transfers window asks for a copy with
// "request-xfer-snapshot".

import { describeError, emitEvent, invokeCommand, listenEvent } from '../lib/bridge';
import type { FileEntry } from '../lib/types';
import type { WindowPart } from '../lib/parts';
import type { PendingRow } from '../pane/rows';
import { appendHistoryLater, type HistoryEntry } from './history';
import { transferIndicator } from './pending';
import type { OverwriteChoice, OverwritePrompt } from './overwrite';
import { lineKey, parseXfer, type QueueRow, type QueueSummary, type XferEvent } from './queue';
import { QueueModel, type RunNotes } from './queue-model.svelte';
import { EventPump } from './event-pump';
import { BatchNotice, IdleWatch, notifyUser, Relister } from './after-transfer';
import { QueueStorage, storedQueue } from './queue-storage';
import { TransferSettings } from './transfer-settings.svelte';
import { TransferStarter } from './starting.svelte';
import { parseAskedRow, putBack, retryRow, RETRY_ASK, RETRY_REFUSED } from './retry';
import type { QueuedUpload, Side, Timers, TransfersHost } from './transfers-host';

export type { QueuedUpload, Side, TransfersHost } from './transfers-host';
export { BUSY_ROWS } from './queue-model.svelte';
export { APPLY_GAP_MS, BUSY_APPLY_GAP_MS } from './event-pump';
export { BUSY_RELIST_GAP_MS, RELIST_GAP_MS, idleText } from './after-transfer';
export { STORE_GAP_MS } from './queue-storage';
export { speedChoices } from './transfer-settings.svelte';

export class TransfersStore implements WindowPart {
  readonly #host: TransfersHost;
  readonly #model: QueueModel;
  readonly #pump: EventPump;
  readonly #storage: QueueStorage;
  readonly #settings = new TransferSettings();
  readonly #relister: Relister;
  readonly #batch: BatchNotice;
  readonly #idle: IdleWatch;
  readonly #starter: TransferStarter;

  /**
   * `raf` runs a callback at the next frame, `soon` as a task of its own once
   * the events at hand have come in, `wait` resolves after the milliseconds given.
   */
  constructor(host: TransfersHost, raf?: Timers['raf'], soon?: Timers['soon'], wait?: Timers['wait']) {
    this.#host = host;
    const timers: Timers = {
      raf:
        raf ?? ((cb) => (typeof requestAnimationFrame === 'function' ? requestAnimationFrame(cb) : setTimeout(cb, 16))),
      soon: soon ?? ((cb) => setTimeout(cb, 0)),
      wait: wait ?? ((ms) => new Promise((resolve) => setTimeout(resolve, ms))),
    };
    this.#model = new QueueModel(
      host,
      storedQueue(),
      () => this.#storage.store(),
      (notes) => this.#runEnd(notes),
    );
    this.#storage = new QueueStorage(() => this.#model.rows, timers.wait);
    this.#pump = new EventPump(
      {
        run: (body) => this.#model.run(body),
        progress: (e, at) => void this.#model.applyToRows(e, at),
        apply: (e) => this.#apply(e),
        large: () => this.large,
      },
      timers,
    );
    this.#relister = new Relister(host, timers.wait, () => this.large);
    this.#batch = new BatchNotice(host);
    this.#idle = new IdleWatch(host);
    this.#starter = new TransferStarter(host, this.#model);
  }

  /** Whether one of its dialogs is open (the window's keys wait meanwhile). */
  get dialogOpen(): boolean {
    return this.prompt !== null;
  }

  get rows(): QueueRow[] {
    return this.#model.rows;
  }
  get activeRows(): QueueRow[] {
    return this.#model.rows.filter((r) => r.state === 'active');
  }
  /** Placeholder rows for the transfers landing in the folder a pane shows. */
  pendingFor(side: Side): PendingRow[] {
    return this.#model.pendingFor(side);
  }
  /** The status line's " Transferring {n} file(s) — {p}%" (or " Paused — …"), or null with nothing active. */
  get indicator(): string | null {
    const s = this.summary;
    return s.active === 0 ? null : transferIndicator(s.active, s.pct, this.paused);
  }
  /** The figures of the batch under way (as if not paused) and the failed count. */
  get summary(): QueueSummary {
    return this.#model.summary;
  }
  get batchSince(): number {
    return this.#model.batchSince;
  }
  get paused(): boolean {
    return this.#settings.paused;
  }
  /**
   * A large batch is under way (BUSY_ROWS or more active). The status line's
   * spinner then holds still: a turning one has the page paint a frame 60
   * times a second, and with the lists changing at once each of those paints
   * takes in most of the window, which keeps the user's clicks waiting.
   * The figures beside it still move.
   */
  get large(): boolean {
    return this.#model.large;
  }
  get speedKbs(): number {
    return this.#settings.speedKbs;
  }
  get prompt(): OverwritePrompt | null {
    return this.#starter.prompt;
  }

  start(): () => void {
    this.storeNow();
    this.#settings.start();
    const subs = [
      listenEvent('xfer', (e) => {
        const ev = parseXfer(e.payload);
        if (ev) this.receiveEvent(ev);
      }),
      listenEvent(RETRY_ASK, (e) => this.#retryAsked(e.payload)),
      listenEvent('request-xfer-snapshot', () => {
        this.applyArrived();
        this.#pump.flush();
        void emitEvent(
          'xfer-snapshot',
          this.rows.map((r) => ({ ...r })),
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
      if (this.#storage.waiting) this.storeNow();
    };
  }

  // ---------------------------------------------------------------- events

  /** Takes an `xfer` event as it arrives; events are applied in runs (see `EventPump`). */
  receiveEvent(e: XferEvent): void {
    this.#pump.receive(e);
  }

  /** Applies the gathered events; the stored queue and history are written once for all of them. */
  applyArrived(): void {
    this.#pump.applyArrived();
  }

  /** Applies one `xfer` event; progress is drawn once per animation frame. */
  handleEvent(e: XferEvent): void {
    this.#pump.handle(e);
  }

  /** Sees to what a run of changes noted, once it is over. */
  #runEnd(notes: RunNotes): void {
    if (notes.idle) this.#watchIdle(notes.firstStart);
    if (notes.batchEnd) this.#batch.end(this.#model.activeCount());
    if (notes.history.length > 0) appendHistoryLater(notes.history);
    if (notes.store || notes.history.length > 0) this.#storage.store();
  }

  #apply(e: XferEvent): void {
    const model = this.#model;
    const at = Date.now();
    const ev: XferEvent = e.event === 'failed' ? { ...e, message: describeError(e) } : e;
    const before = model.find(ev.session, ev.id);
    const prior = before >= 0 ? model.rows[before] : null;
    const after = model.applyToRows(ev, at);
    const row = prior && after >= 0 ? model.rows[after] : null;
    if (ev.event === 'done') {
      this.#record(row, ev.name, ev.upload, true, '', at);
      this.#relister.afterDone(ev, row ?? prior);
      // The reply of `enqueue` may not have come yet (its row can already
      // exist from "started"); the reply then finds the row done.
      model.markDoneEarly(ev.session, ev.id);
    } else if (ev.event === 'failed') {
      this.#idle.failed();
      this.#record(row, undefined, undefined, false, ev.message, at);
    } else if (ev.event === 'cancelled' && prior?.state === 'active') {
      this.#idle.cancelled();
      this.#record(row, undefined, undefined, false, 'cancelled', at);
    }
    if (this.#batch.step(ev, row)) {
      const notes = model.notes;
      if (notes) notes.batchEnd = true;
      else this.#batch.end(model.activeCount());
    }
    this.#watchIdle();
  }

  #record(
    row: QueueRow | null,
    name: string | undefined,
    upload: boolean | undefined,
    ok: boolean,
    error: string,
    at: number,
  ): void {
    const entry: HistoryEntry = {
      at,
      name: name ?? row?.name ?? '',
      upload: upload ?? row?.upload ?? true,
      bytes: row ? (row.total !== 0 ? row.total : row.done) : 0,
      ms: row?.startedAt !== undefined ? at - row.startedAt : 0,
      site: row?.siteLabel ?? '',
      local: row?.local ?? '',
      remote: row?.remote ?? '',
      ok,
      error: ok ? '' : error,
    };
    const notes = this.#model.notes;
    if (notes) notes.history.push(entry);
    else {
      appendHistoryLater([entry]);
      this.#storage.store();
    }
  }

  /** The idle watch, put off to the end of a run under way. */
  #watchIdle(runStart: number | null = null): void {
    const notes = this.#model.notes;
    if (notes) {
      notes.idle = true;
      return;
    }
    const since = this.#idle.watch(this.#model.rows, runStart);
    if (since !== null) this.#model.batchSince = since;
  }

  /** The desktop notification: none while the window has the focus or when the preference is off. */
  notifyUser(title: string, body: string): void {
    notifyUser(this.#host, title, body);
  }

  /**
   * Lists a pane's folder again after work changed it on the server or the
   * disk; answers whether that listing succeeded (see `Relister`).
   */
  relistSoon(side: Side): Promise<boolean> {
    return this.#relister.relist(side);
  }

  /** Writes the queue and the history waiting to be written (also when the page goes away). */
  storeNow(): void {
    this.#storage.storeNow();
  }

  // ---------------------------------------------------------------- starting

  transferSelection(side: Side, entries: FileEntry[], move = false): void {
    void this.startTransfers(entries, side === 'local', move);
  }

  startTransfers(
    entries: FileEntry[],
    upload: boolean,
    move = false,
    targetDir: string | null = null,
    sourceDir: string | null = null,
  ): Promise<void> {
    return this.#starter.startTransfers(entries, upload, move, targetDir, sourceDir);
  }

  applyOverwriteChoice(choice: OverwriteChoice): void {
    this.#starter.applyOverwriteChoice(choice);
  }

  closePrompt(): void {
    this.#starter.closePrompt();
  }

  enqueueEntries(
    items: readonly { entry: FileEntry; code: number }[],
    upload: boolean,
    move = false,
    targetDir: string | null = null,
    sourceDir: string | null = null,
  ): Promise<void> {
    return this.#starter.enqueueEntries(items, upload, move, targetDir, sourceDir);
  }

  /** Shows the queue rows of uploads queued elsewhere (files dropped from the desktop), in one change. */
  addUploadRows(session: number, rows: readonly QueuedUpload[]): void {
    this.#starter.addUploadRows(session, rows);
  }

  // ---------------------------------------------------------------- queue actions

  cancelRow(row: QueueRow): void {
    invokeCommand('cancel_transfer', { sessionId: row.session, id: row.id }).catch(() => {});
  }

  /** Clears a row; a partial file its failed download kept goes with it, as nothing will continue it. */
  removeRow(row: QueueRow): void {
    this.#model.forget(row);
    dropPartials([row]);
  }

  clearFinished(): void {
    const rows = this.#model.rows;
    dropPartials(rows.filter((r) => r.state !== 'active'));
    this.#model.setRows(rows.filter((r) => r.state === 'active'));
    this.#watchIdle();
  }

  /** Sends a failed row again on its server's open tab; a rejected retry puts the row back. */
  retryRow(row: QueueRow, answer?: (text: string) => void): boolean {
    const model = this.#model;
    let at = -1;
    return retryRow(row, {
      tabForSite: (site) => this.#host.tabForSite(site),
      take: (r) => {
        at = model.rows.indexOf(r);
        if (at >= 0) model.forget(r);
      },
      refused: (r, text, taken) => {
        this.#host.status(text);
        answer?.(text);
        if (!taken || at < 0 || model.rows.includes(r)) return;
        model.setRows(putBack(model.rows, r, at));
      },
    });
  }

  /**
   * A retry the Transfers window asked for: its row here when the queue
   * still has it (it carries the site), else the window's own copy. A
   * refusal is said here and sent back to the window.
   */
  #retryAsked(payload: unknown): void {
    const asked = parseAskedRow(payload);
    if (!asked) return;
    const key = lineKey(asked);
    const own = this.rows.find((r) => r.state === 'failed' && lineKey(r) === key);
    this.retryRow(own ?? asked, (text) => void emitEvent(RETRY_REFUSED, { key, text }).catch(() => {}));
  }

  retryAllFailed(): void {
    let left = 0;
    for (const r of this.rows.filter((x) => x.state === 'failed')) if (!this.retryRow(r)) left++;
    if (left > 0) this.#host.status(`${left} transfer(s) left: reconnect to their server to retry`);
  }

  /** Sends the speed limit and the pause again, for a session opened since they were set. */
  resendSettings(): void {
    this.#settings.resend();
  }

  togglePause(): void {
    this.#host.status(this.#settings.togglePause());
  }

  setSpeed(kbs: number): void {
    this.#settings.setSpeed(kbs);
  }
}

/** Drops the partial files failed downloads kept, as nothing will continue them. */
function dropPartials(rows: readonly QueueRow[]): void {
  for (const r of rows)
    if (r.partial !== undefined && !r.upload)
      invokeCommand('drop_partial', { local: r.local, partial: r.partial }).catch(() => {});
}
