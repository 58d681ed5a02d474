// The Transfers window's own copy of the queue: seeded from the main
// window's snapshot and kept up to date from the `xfer` events.

import { describeError } from '../lib/bridge';
import { applyEvent, type QueueRow, type XferEvent } from './queue';

const noSite = () => ({ site: null, siteLabel: 'that server' });

/** Applies one event; rows the main window restored from the last run never take it. */
export function applyWindowEvent(rows: readonly QueueRow[], e: XferEvent, now = Date.now()): QueueRow[] {
  // A failure is worded from its reason here, where the event still has it.
  const next = applyEvent(rows, e, noSite, now, (m) => (e.event === 'failed' ? describeError(e) : m));
  if (e.event !== 'started' || next.length === rows.length) return next;
  // A row made here carries no site and no start time of its own.
  const made = { ...next[next.length - 1] };
  delete made.startedAt;
  return [...next.slice(0, -1), made];
}

function sameRow(a: QueueRow, b: QueueRow): boolean {
  return a.session === b.session && a.id === b.id && (a.restored === true) === (b.restored === true);
}

/** Adds the snapshot's rows that are not here yet; rows present keep their values. */
export function mergeSnapshot(rows: readonly QueueRow[], snapshot: unknown): QueueRow[] {
  if (!Array.isArray(snapshot)) return rows as QueueRow[];
  const next = rows.slice();
  for (const item of snapshot as unknown[]) {
    if (typeof item !== 'object' || item === null) continue;
    const r = item as QueueRow;
    if (typeof r.session !== 'number' || typeof r.id !== 'number') continue;
    if (!next.some((x) => sameRow(x, r))) next.push({ ...r });
  }
  return next;
}
