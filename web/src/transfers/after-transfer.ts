// What follows the end of a transfer: the receiving pane listed again (and
// the arrival marked), what a move left in its source, the desktop
// notification once a batch ends and the status line once the queue runs dry.

import { invokeCommand } from '../lib/bridge';
import { landsIn } from './pending';
import type { QueueRow, XferEvent } from './queue';
import type { Side, Timers, TransfersHost } from './transfers-host';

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

/** What the status line says when the queue runs dry: what happened, not just that it ended. */
export function idleText(failed: number, cancelled: number): string {
  if (failed === 0 && cancelled === 0) return '✓ All transfers complete';
  const parts: string[] = [];
  if (failed > 0) parts.push(`${failed} failed`);
  if (cancelled > 0) parts.push(`${cancelled} cancelled`);
  return `Transfers finished — ${parts.join(', ')}${failed > 0 ? ' (see the queue)' : ''}`;
}

/** The desktop notification: none while the window has the focus or when the preference is off. */
export function notifyUser(host: TransfersHost, title: string, body: string): void {
  if (!host.notifyDone() || (typeof document !== 'undefined' && document.hasFocus())) return;
  invokeCommand('notify', { title, body }).catch(() => {});
}

/**
 * Lists a pane's folder again after work changed it on the server or the
 * disk (transfers, a synchronisation, an edited file, keep-up). Many such
 * ends together ask for it many times: while a listing is under way the
 * asks are gathered and answered by one more listing, made at least
 * RELIST_GAP_MS (BUSY_RELIST_GAP_MS in a large batch) after the last one,
 * which sees everything that arrived meanwhile.
 */
export class Relister {
  /** Per side: a listing under way, and the asks gathered meanwhile. */
  #relist: Record<Side, { running: boolean; again: boolean; waiting: ((ok: boolean) => void)[] }> = {
    local: { running: false, again: false, waiting: [] },
    remote: { running: false, again: false, waiting: [] },
  };
  readonly #host: TransfersHost;
  readonly #wait: Timers['wait'];
  readonly #large: () => boolean;

  constructor(host: TransfersHost, wait: Timers['wait'], large: () => boolean) {
    this.#host = host;
    this.#wait = wait;
    this.#large = large;
  }

  /** Answers whether the listing succeeded. */
  relist(side: Side): Promise<boolean> {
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
        await this.#wait(this.#large() ? BUSY_RELIST_GAP_MS : RELIST_GAP_MS);
        st.again = false;
        const waiting = st.waiting.splice(0);
        const next = await once();
        for (const w of waiting) w(next);
      }
      st.running = false;
    });
    return first;
  }

  /** After a "done": the receiving pane (and a move's source pane) listed again. */
  afterDone(ev: Extract<XferEvent, { event: 'done' }>, row: QueueRow | null): void {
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
      void this.relist(side).then((ok) => ok && !this.#large() && this.#host.flash(side, ev.name));
    if (ev.kept !== undefined) this.#afterMove(ev, active);
  }

  /**
   * A move's back end deleted the sources that arrived whole; the source
   * pane is listed again and what stayed there is said.
   */
  #afterMove(ev: Extract<XferEvent, { event: 'done' }>, active: number | null): void {
    if (ev.upload) void this.relist('local');
    else if (ev.session === active) void this.relist('remote');
    const kept = ev.kept ?? 0;
    if (kept === 0) return;
    const names = ev.kept_names ?? [];
    const more = kept > names.length ? `, and ${kept - names.length} more` : '';
    this.#host.status(
      `Moved ${ev.name}; ${kept} item${kept === 1 ? '' : 's'} stayed in the source: ${names.join(', ')}${more}`,
    );
  }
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

/** A batch of transfers, from the first start to the last end: a desktop notification says how it went. */
export class BatchNotice {
  #batch: Batch | null = null;
  readonly #host: TransfersHost;

  constructor(host: TransfersHost) {
    this.#host = host;
  }

  /** Takes one event into the batch; answers whether the batch may have ended with it. */
  step(ev: XferEvent, row: QueueRow | null): boolean {
    if (ev.event === 'started') {
      if (!this.#batch) {
        const label = this.#host.siteInfo(ev.session).siteLabel;
        this.#batch = { started: Date.now(), done: 0, failed: 0, lastName: '', upload: ev.upload, label, error: '' };
      }
      return false;
    }
    const b = this.#batch;
    if (!b) return false;
    if (ev.event === 'done') {
      b.done++;
      b.lastName = ev.name;
    } else if (ev.event === 'failed') {
      b.failed++;
      if (b.error === '') b.error = `${row?.name ?? ''}: ${ev.message}`;
    } else if (ev.event !== 'cancelled') return false;
    return true;
  }

  /** Once nothing runs any more (`active` is 0), the batch ends. */
  end(active: number): void {
    const b = this.#batch;
    if (!b || active > 0) return;
    this.#batch = null;
    if (b.failed > 0) {
      const title =
        b.done > 0
          ? `${b.failed} of ${b.done + b.failed} transfers failed`
          : `Transfer${b.failed > 1 ? 's' : ''} failed`;
      const more = b.failed > 1 ? ` (and ${b.failed - 1} more)` : '';
      notifyUser(this.#host, title, `${b.error}${more} — ${b.label}`);
    } else if (b.done > 0 && Date.now() - b.started >= 3000) {
      const body =
        b.done === 1
          ? `${b.lastName} ${b.upload ? 'uploaded to' : 'downloaded from'} ${b.label}`
          : `${b.done} items transferred — ${b.label}`;
      notifyUser(this.#host, 'Transfers finished', body);
    }
  }
}

/**
 * Follows the number of running transfers: a batch starts when it rises
 * from none and ends when it falls to none, when the status line says how
 * it went. The back end is told the number for its close guard.
 */
export class IdleWatch {
  #failed = 0;
  #cancelled = 0;
  #lastActive = 0;
  #lastUnfinished = -1;
  readonly #host: TransfersHost;

  constructor(host: TransfersHost) {
    this.#host = host;
  }

  failed(): void {
    this.#failed++;
  }
  cancelled(): void {
    this.#cancelled++;
  }

  /**
   * Looks at the rows after a change; answers when a new batch started (the
   * earliest start among its rows), else null. `runStart` is when a run of
   * events started its first transfer, as a batch may start and end within
   * one run.
   */
  watch(rows: readonly QueueRow[], runStart: number | null = null): number | null {
    let n = 0;
    for (const r of rows) if (r.state === 'active') n++;
    const startedAndEnded = runStart !== null && this.#lastActive === 0 && n === 0;
    if (n === this.#lastActive && !startedAndEnded) return null;
    let since: number | null = null;
    if (this.#lastActive === 0 && (n > 0 || startedAndEnded)) {
      since = runStart ?? Date.now();
      for (const r of rows) if (r.state === 'active' && r.startedAt !== undefined) since = Math.min(since, r.startedAt);
    }
    if ((this.#lastActive > 0 || startedAndEnded) && n === 0) {
      this.#host.status(idleText(this.#failed, this.#cancelled));
      this.#failed = 0;
      this.#cancelled = 0;
    }
    this.#lastActive = n;
    this.#sendUnfinished();
    return since;
  }

  /** Tells the back end how many transfers are unfinished, for the close guard. */
  #sendUnfinished(): void {
    const n = this.#lastActive;
    if (n === this.#lastUnfinished) return;
    this.#lastUnfinished = n;
    invokeCommand('set_unfinished_transfers', { n }).catch(() => {});
  }
}
