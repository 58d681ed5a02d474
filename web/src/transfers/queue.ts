// The transfer queue as plain records: the stored form under "xfer-queue",
// the `xfer` events the back end sends and how one event changes a row.
// Nothing here touches the window; the stores build on it.

import { describeError } from '../lib/bridge';
import { formatBytes, formatEta, formatRate, updateSpeed } from '../lib/format';

export type RowState = 'active' | 'done' | 'failed' | 'cancelled';

export interface QueueRow {
  id: number;
  session: number;
  name: string;
  upload: boolean;
  site: string | null;
  siteLabel: string;
  local: string;
  remote: string;
  is_dir: boolean;
  total: number;
  overwrite: number;
  state: RowState;
  error?: string;
  done: number;
  speed: number;
  eta: number | null;
  lastAt: number | null;
  lastDone: number;
  startedAt?: number;
  /**
   * Set on rows restored from the last run. Transfer and session ids restart
   * with every run of the back end, so a restored row must never take the
   * events of a new transfer that happens to reuse its pair.
   */
  restored?: boolean;
  /**
   * What the transfer holds on the local disk, as the back end named it:
   * while it runs, the temporaries of a download (left should the app end
   * first); after a failure, what its retry may continue (a partial file of
   * its own). A retry without it starts afresh; clearing the row drops it.
   */
  partial?: string;
}

export type XferEvent =
  | {
      event: 'started';
      session: number;
      id: number;
      name: string;
      upload: boolean;
      total: number;
      local: string;
      remote: string;
      is_dir: boolean;
      overwrite: number;
      partial?: string;
    }
  | { event: 'progress'; session: number; id: number; done: number; total: number }
  | {
      event: 'done';
      session: number;
      id: number;
      name: string;
      upload: boolean;
      skipped?: boolean;
      /** A move: how many source entries stayed, and the first few of them. */
      kept?: number;
      kept_names?: string[];
    }
  | { event: 'failed'; session: number; id: number; message: string; reason?: string; code?: string; partial?: string }
  | { event: 'cancelled'; session: number; id: number };

export const INTERRUPTED = 'interrupted (app closed)';

export function rowKey(session: number, id: number): string {
  return `${session}:${id}`;
}

/** The key a row's line is kept under while the list changes; a restored row has its own. */
export function lineKey(r: QueueRow): string {
  return `${rowKey(r.session, r.id)}${r.restored === true ? ':old' : ''}`;
}

/** The row of this run that a transfer's events belong to; restored rows never match. */
export function findLive(rows: readonly QueueRow[], session: number, id: number): number {
  return rows.findIndex((r) => r.session === session && r.id === id && r.restored !== true);
}

const PERSISTED = [
  'id',
  'session',
  'name',
  'upload',
  'site',
  'siteLabel',
  'local',
  'remote',
  'is_dir',
  'total',
  'overwrite',
  'state',
  'error',
  'partial',
] as const;

/**
 * The stored text of each row, kept per row object. A change to a row makes
 * a new object (the queue's rows are never changed in place), so the queue's
 * text is the joined texts of its rows and only the rows that changed are
 * written out again: a burst of events on a long queue stays linear.
 */
const rowTexts = new WeakMap<QueueRow, string>();

/** A row's stored text (made once per row object). */
export function queueRowText(r: QueueRow): string {
  let text = rowTexts.get(r);
  if (text === undefined) {
    const o: Record<string, unknown> = {};
    for (const k of PERSISTED) if (r[k] !== undefined) o[k] = r[k];
    text = JSON.stringify(o);
    rowTexts.set(r, text);
  }
  return text;
}

/** The stored text of the queue: the persisted fields in their order, empty ones left out. */
export function serializeQueue(rows: readonly QueueRow[]): string {
  return `[${rows.map(queueRowText).join(',')}]`;
}

function isObject(v: unknown): v is Record<string, unknown> {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

/** The queue a new run starts with: unfinished and failed rows of the last run, all failed. */
export function restoreQueue(text: string | null): QueueRow[] {
  let parsed: unknown;
  try {
    parsed = JSON.parse(text ?? '[]');
  } catch {
    return [];
  }
  if (!Array.isArray(parsed)) return [];
  const rows: QueueRow[] = [];
  for (const item of parsed as unknown[]) {
    if (!isObject(item)) continue;
    const state = item.state;
    if (state !== 'active' && state !== 'failed') continue;
    const str = (v: unknown) => (typeof v === 'string' ? v : '');
    const num = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
    rows.push({
      id: num(item.id),
      session: num(item.session),
      name: str(item.name),
      upload: item.upload === true,
      site: typeof item.site === 'string' ? item.site : null,
      siteLabel: typeof item.siteLabel === 'string' ? item.siteLabel : 'that server',
      local: str(item.local),
      remote: str(item.remote),
      is_dir: item.is_dir === true,
      total: num(item.total),
      overwrite: num(item.overwrite),
      state: 'failed',
      error: state === 'active' ? INTERRUPTED : str(item.error),
      done: 0,
      speed: 0,
      eta: null,
      lastAt: null,
      lastDone: 0,
      restored: true,
      ...(typeof item.partial === 'string' && item.partial !== '' ? { partial: item.partial } : {}),
    });
  }
  return rows;
}

/** A new active row for a transfer the back end reports as started. */
export function rowFromStarted(
  e: Extract<XferEvent, { event: 'started' }>,
  info: { site: string | null; siteLabel: string },
  now: number,
): QueueRow {
  return {
    id: e.id,
    session: e.session,
    name: e.name,
    upload: e.upload,
    site: info.site,
    siteLabel: info.siteLabel,
    local: e.local,
    remote: e.remote,
    is_dir: e.is_dir,
    total: e.total,
    overwrite: e.overwrite,
    state: 'active',
    done: 0,
    speed: 0,
    eta: null,
    lastAt: null,
    lastDone: 0,
    startedAt: now,
    ...(typeof e.partial === 'string' && e.partial !== '' ? { partial: e.partial } : {}),
  };
}

/**
 * Applies one event to a copy of the list. `describe` rewrites a failure
 * message (both windows word it from the event's reason). Returns the list
 * unchanged when no row is touched.
 */
export function applyEvent(
  rows: readonly QueueRow[],
  e: XferEvent,
  info: (session: number) => { site: string | null; siteLabel: string },
  now: number,
  describe: (m: string) => string = (m) => m,
): QueueRow[] {
  const i = findLive(rows, e.session, e.id);
  // Nothing to change: the list stays as it is, uncopied.
  if (i < 0 ? e.event !== 'started' : e.event === 'started' && rows[i].startedAt !== undefined)
    return rows as QueueRow[];
  const next = rows.slice();
  applyEventAt(next, i, e, info, now, describe);
  return next;
}

/**
 * Applies one event to `rows` itself, whose live row of the event's transfer
 * is at `i` (-1: none): the row is replaced by a changed copy, or a row is
 * appended for a "started" without one. Answers whether a row changed. A run
 * of thousands of events is applied to one copy of the list this way instead
 * of copying the list for each event.
 */
export function applyEventAt(
  rows: QueueRow[],
  i: number,
  e: XferEvent,
  info: (session: number) => { site: string | null; siteLabel: string },
  now: number,
  describe: (m: string) => string = (m) => m,
): boolean {
  if (e.event === 'started') {
    if (i >= 0) {
      if (rows[i].startedAt !== undefined) return false;
      rows[i] = { ...rows[i], startedAt: now };
      return true;
    }
    rows.push(rowFromStarted(e, info(e.session), now));
    return true;
  }
  if (i < 0) return false;
  const row = { ...rows[i] };
  switch (e.event) {
    case 'progress':
      updateSpeed(row, e.done, e.total, now);
      break;
    case 'done':
      row.state = 'done';
      if (row.total !== 0) row.done = row.total;
      break;
    case 'failed':
      row.state = 'failed';
      row.error = describe(e.message);
      if (typeof e.partial === 'string' && e.partial !== '') row.partial = e.partial;
      break;
    case 'cancelled':
      row.state = 'cancelled';
      break;
  }
  rows[i] = row;
  return true;
}

export function rowPercent(r: QueueRow): number {
  return r.total > 0 ? Math.min(100, Math.round((r.done / r.total) * 100)) : 0;
}

function activeText(r: QueueRow, paused: boolean): string {
  let t = formatBytes(r.done);
  if (r.total !== 0) t += ` / ${formatBytes(r.total)}`;
  // A paused transfer moves nothing: its last speed and time left would lie.
  if (paused) return `${t} · paused`;
  if (r.speed) t += ` · ${formatRate(r.speed)}`;
  if (r.eta !== null && r.eta !== 0) t += ` · ${formatEta(r.eta)} left`;
  return t;
}

/** What the panel's head line sums up: the transfers of the batch under way. */
export interface QueueSummary {
  /** Transfers still running. */
  active: number;
  /** Transfers of the batch that finished. */
  finished: number;
  /** Failed transfers in the whole queue, of any batch. */
  failed: number;
  done: number;
  total: number;
  pct: number;
  rate: number;
}

/**
 * The head line's figures over the batch under way: the rows started at
 * `since` or later that are running or finished (failed and cancelled ones
 * left out), so the bytes of finished transfers count as done instead of
 * dropping out of the sum. Also counts the failed rows of the whole queue.
 */
export function batchSummary(rows: readonly QueueRow[], since: number, paused = false): QueueSummary {
  const s: QueueSummary = { active: 0, finished: 0, failed: 0, done: 0, total: 0, pct: 0, rate: 0 };
  for (const r of rows) {
    if (r.state === 'failed') s.failed++;
    else if (r.state === 'active') {
      s.active++;
      s.done += r.done;
      s.total += r.total;
      s.rate += r.speed || 0;
    } else if (r.state === 'done' && r.restored !== true && (r.startedAt ?? -1) >= since) {
      const size = r.total !== 0 ? r.total : r.done;
      s.finished++;
      s.done += size;
      s.total += size;
    }
  }
  if (paused) s.rate = 0;
  s.pct = s.total > 0 ? Math.round((s.done / s.total) * 100) : 0;
  return s;
}

/** The head line's summary: "3 active · 12 done · 1.2 MB / 4.0 MB · 30% · 2.0 MB/s". */
export function summaryText(s: QueueSummary, paused = false): string {
  let t = `${s.active} active`;
  if (s.finished > 0) t += ` · ${s.finished} done`;
  t += ` · ${formatBytes(s.done)} / ${formatBytes(s.total)} · ${s.pct}%`;
  if (paused) t += ' · paused';
  else if (s.rate !== 0) t += ` · ${formatRate(s.rate)}`;
  return t;
}

/** The status text of a line of the main window's panel; `paused` while the queue is paused. */
export function panelStatus(r: QueueRow, paused = false): string {
  switch (r.state) {
    case 'done':
      return `done · ${formatBytes(r.total !== 0 ? r.total : r.done)}`;
    case 'failed':
      return `failed: ${describeError(r.error ?? '')}`;
    case 'cancelled':
      return 'cancelled';
    default:
      return activeText(r, paused);
  }
}

/** The status text of a line of the Transfers window. */
export function windowStatus(r: QueueRow): string {
  return r.state === 'done' ? 'done' : panelStatus(r);
}

/** The parsed payload of an `xfer` event, or null when it is none. */
export function parseXfer(payload: unknown): XferEvent | null {
  if (!isObject(payload)) return null;
  const { event, session, id } = payload;
  if (typeof event !== 'string' || typeof session !== 'number' || typeof id !== 'number') return null;
  if (!['started', 'progress', 'done', 'failed', 'cancelled'].includes(event)) return null;
  return payload as unknown as XferEvent;
}

/**
 * The resume arguments of a retry: a transfer continues only what its own
 * failed attempt left (the row's `partial`, handed back as it came); without
 * one it starts afresh, so an old file at the target is never continued.
 */
export function retryResume(r: QueueRow): { resume?: boolean; partial?: string } {
  return r.partial !== undefined ? { resume: true, partial: r.partial } : {};
}
