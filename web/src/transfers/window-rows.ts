// The Transfers window's own copy of the queue: seeded from the main
// window's snapshot and kept up to date from the `xfer` events.

import { describeError } from '../lib/bridge';
import { applyEventAt, lineKey, rowKey, type QueueRow, type XferEvent } from './queue';

const noSite = () => ({ site: null, siteLabel: 'that server' });

/** Applies one event; rows the main window restored from the last run never take it. */
export function applyWindowEvent(rows: readonly QueueRow[], e: XferEvent, now = Date.now()): QueueRow[] {
  return applyWindowEvents(rows, [e], now);
}

/**
 * Applies a run of events in their order as one change: the list is copied
 * once and each event finds its row through an index, so the thousands of
 * events of a large batch cost what their rows do instead of a copy and a
 * search of the whole list each. Answers `rows` itself when no row changed.
 */
export function applyWindowEvents(
  rows: readonly QueueRow[],
  events: readonly XferEvent[],
  now = Date.now(),
): QueueRow[] {
  if (events.length === 0) return rows as QueueRow[];
  const index = new Map<string, number>();
  // A key seen twice keeps the first row, as a search from the top would.
  rows.forEach((r, i) => {
    const key = rowKey(r.session, r.id);
    if (r.restored !== true && !index.has(key)) index.set(key, i);
  });
  let next: QueueRow[] | null = null;
  for (const e of events) {
    const key = rowKey(e.session, e.id);
    const i = index.get(key) ?? -1;
    if (i < 0 && e.event !== 'started') continue;
    if (i >= 0 && e.event === 'started' && (next ?? rows)[i].startedAt !== undefined) continue;
    next ??= rows.slice();
    const before = next.length;
    // A failure is worded from its reason here, where the event still has it.
    applyEventAt(next, i, e, noSite, now, (m) => (e.event === 'failed' ? describeError(e) : m));
    if (next.length > before) {
      // A row made here carries no site and no start time of its own.
      const made = { ...next[before] };
      delete made.startedAt;
      next[before] = made;
      index.set(key, before);
    }
  }
  return next ?? (rows as QueueRow[]);
}

/** Adds the snapshot's rows that are not here yet; rows present keep their values. */
export function mergeSnapshot(rows: readonly QueueRow[], snapshot: unknown): QueueRow[] {
  if (!Array.isArray(snapshot)) return rows as QueueRow[];
  const next = rows.slice();
  // A row is the same when its pair and whether it was restored agree: the line key says both.
  const have = new Set(rows.map(lineKey));
  for (const item of snapshot as unknown[]) {
    if (typeof item !== 'object' || item === null) continue;
    const r = item as QueueRow;
    if (typeof r.session !== 'number' || typeof r.id !== 'number') continue;
    const key = lineKey(r);
    if (have.has(key)) continue;
    have.add(key);
    next.push({ ...r });
  }
  return next;
}
