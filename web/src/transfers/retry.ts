// Retrying a failed transfer: the one rule behind the queue panel's "↻",
// its "Retry all" and the Transfers window's "↻". The Transfers window
// holds no tabs, so it asks the main window to retry for it
// ("xfer-retry") and hears back only a refusal ("xfer-retry-refused").

import { invokeCommand } from '../lib/bridge';
import { lineKey, retryResume, type QueueRow } from './queue';

/** What a retry needs of the window that holds the row. */
export interface RetryHost {
  /** The id of the open tab for a site key, or null. */
  tabForSite(site: string | null): number | null;
  /** Takes the row out of the queue (the retried transfer comes back with its "started"). */
  take(row: QueueRow): void;
  /** Says why the retry was refused; a row that was taken goes back where it was. */
  refused(row: QueueRow, text: string, taken: boolean): void;
}

/**
 * Sends a failed row again on the open tab of its server (which need not be
 * its old session, gone with a reconnect): the row leaves the queue at once,
 * and a refusal of the back end puts it back and says why. Answers false,
 * saying so, when no tab of its server is open.
 */
export function retryRow(row: QueueRow, host: RetryHost): boolean {
  const tab = row.site === null ? null : host.tabForSite(row.site);
  if (tab === null) {
    host.refused(row, `Cannot retry ${row.name}: connect to ${row.siteLabel || 'its server'} first`, false);
    return false;
  }
  host.take(row);
  invokeCommand('enqueue', {
    sessionId: tab,
    upload: row.upload,
    isDir: row.is_dir,
    name: row.name,
    local: row.local,
    remote: row.remote,
    overwrite: row.overwrite ?? 0,
    ...retryResume(row),
  }).catch((err) => host.refused(row, `Retry failed: ${String(err)}`, true));
  return true;
}

/** What the Transfers window asks the main window to retry. */
export const RETRY_ASK = 'xfer-retry';
/** The main window's answer when it could not retry a row the Transfers window asked about. */
export const RETRY_REFUSED = 'xfer-retry-refused';

export interface RetryRefusal {
  /** The row's line key. */
  key: string;
  text: string;
}

export function parseRefusal(payload: unknown): RetryRefusal | null {
  if (typeof payload !== 'object' || payload === null) return null;
  const { key, text } = payload as Record<string, unknown>;
  return typeof key === 'string' && typeof text === 'string' ? { key, text } : null;
}

/** The row a retry ask carries, or null when it is none. */
export function parseAskedRow(payload: unknown): QueueRow | null {
  if (typeof payload !== 'object' || payload === null) return null;
  const r = payload as Partial<QueueRow>;
  const ok =
    typeof r.session === 'number' &&
    typeof r.id === 'number' &&
    typeof r.name === 'string' &&
    typeof r.upload === 'boolean' &&
    typeof r.local === 'string' &&
    typeof r.remote === 'string' &&
    typeof r.is_dir === 'boolean' &&
    (r.site === null || typeof r.site === 'string');
  return ok ? ({ ...r, siteLabel: typeof r.siteLabel === 'string' ? r.siteLabel : '' } as QueueRow) : null;
}

/** The Transfers window's side: the failed row leaves its list at once, and comes back when refused. */
export class WindowRetries {
  /** Rows asked about, by line key, with where each stood (the newest few hundred). */
  #asked = new Map<string, { row: QueueRow; at: number }>();

  /** The rows without `row`, which is remembered until its answer. */
  take(rows: readonly QueueRow[], row: QueueRow): QueueRow[] {
    const key = lineKey(row);
    this.#asked.delete(key);
    this.#asked.set(key, { row, at: rows.indexOf(row) });
    if (this.#asked.size > 500) this.#asked.delete(this.#asked.keys().next().value as string);
    return rows.filter((r) => r !== row);
  }

  /** The rows with a refused row back where it stood; `rows` itself when it was not asked about here. */
  refused(rows: readonly QueueRow[], key: string): QueueRow[] {
    const asked = this.#asked.get(key);
    if (!asked) return rows as QueueRow[];
    this.#asked.delete(key);
    if (rows.some((r) => lineKey(r) === key)) return rows as QueueRow[];
    return putBack(rows, asked.row, asked.at);
  }
}

/** The rows with `row` put back at `at` (or at the end, when fewer stand before it). */
export function putBack(rows: readonly QueueRow[], row: QueueRow, at: number): QueueRow[] {
  const next = rows.slice();
  next.splice(Math.min(Math.max(at, 0), next.length), 0, row);
  return next;
}
