// What the panes and the status line show of the transfers under way: a
// placeholder row in the folder a transfer lands in, until the folder's
// listing has the name, and the overall percentage of the active rows.

import type { PendingRow } from '../pane/rows';
import type { FileEntry } from '../lib/types';
import type { QueueRow } from './queue';

/** Strips trailing "/" and "\"; an empty result is "/". */
export function normalizeFolder(path: string): string {
  const t = path.replace(/[/\\]+$/, '');
  return t === '' ? '/' : t;
}

/** The folder a path lies in, by the last "/" or "\"; "/" at the top or without one. */
export function parentFolder(path: string): string {
  const t = path.replace(/[/\\]+$/, '');
  const at = Math.max(t.lastIndexOf('/'), t.lastIndexOf('\\'));
  return at <= 0 ? '/' : t.slice(0, at);
}

/**
 * The normalised folder a row's transfer lands in, kept per row object: the
 * placeholders are worked out on every change of the queue, and the paths of
 * a row never change (a change makes a new row object).
 */
const targetFolders = new WeakMap<QueueRow, string>();

function targetFolder(r: QueueRow): string {
  let folder = targetFolders.get(r);
  if (folder === undefined) {
    folder = normalizeFolder(parentFolder(r.upload ? r.remote : r.local));
    targetFolders.set(r, folder);
  }
  return folder;
}

/** Whether a row's transfer lands directly in `folder`. */
export function landsIn(r: QueueRow, folder: string): boolean {
  return targetFolder(r) === normalizeFolder(folder);
}

/**
 * The placeholders of one pane: active uploads (of the active tab) for the
 * remote pane, active downloads (of any session) for the local pane, whose
 * target lies directly in the pane's folder and whose name the folder's
 * entries don't hold yet, in queue order, the first of each name. The remote pane has none while no
 * tab is connected.
 */
export function pendingRows(
  rows: readonly QueueRow[],
  remote: boolean,
  folder: string,
  entries: readonly FileEntry[],
  activeTab: number | null,
): PendingRow[] {
  if (remote && activeTab === null) return [];
  const here = normalizeFolder(folder);
  const landing = rows.filter(
    (r) =>
      r.state === 'active' && r.upload === remote && (!remote || r.session === activeTab) && targetFolder(r) === here,
  );
  // The folder's names are read only when some transfer lands here: the
  // list is worked out again on every change of the queue.
  if (landing.length === 0) return [];
  // One placeholder per name: the rows are keyed by name, and two downloads
  // of one name into one folder (from two sessions) stand for one entry.
  const names = new Set(entries.map((e) => e.name));
  return landing
    .filter((r) => {
      if (names.has(r.name)) return false;
      names.add(r.name);
      return true;
    })
    .map((r) => ({ name: r.name, is_dir: r.is_dir, upload: r.upload, done: r.done, total: r.total, pending: true }));
}

function samePlaceholder(a: PendingRow, b: PendingRow): boolean {
  return (
    a.name === b.name && a.is_dir === b.is_dir && a.upload === b.upload && a.done === b.done && a.total === b.total
  );
}

/** Whether two placeholder lists show the same rows with the same progress. */
export function samePending(a: readonly PendingRow[], b: readonly PendingRow[]): boolean {
  return a.length === b.length && a.every((p, i) => samePlaceholder(p, b[i]));
}

/**
 * The new list with each placeholder that shows the same as one of the last
 * list replaced by that one, so that a pane redraws only the rows that changed.
 */
export function keepPlaceholders(last: readonly PendingRow[], next: PendingRow[]): PendingRow[] {
  if (last.length === 0) return next;
  const byName = new Map(last.map((p) => [p.name, p]));
  return next.map((p) => {
    const old = byName.get(p.name);
    return old !== undefined && samePlaceholder(old, p) ? old : p;
  });
}

/** The status line's transfer indicator: `n` running, `pct` of the batch done. */
export function transferIndicator(n: number, pct: number, paused = false): string {
  const files = `${n} ${n === 1 ? 'file' : 'files'}`;
  return paused ? ` Paused — ${files} waiting, ${pct}% done` : ` Transferring ${files} — ${pct}%`;
}
