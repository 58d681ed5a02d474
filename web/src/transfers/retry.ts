// Retrying a failed transfer: the one rule the queue panel and the
// Transfers window both follow.

import { invokeCommand } from '../lib/bridge';
import { retryResume, type QueueRow } from './queue';

/** What a retry needs of the window that holds the row. */
export interface RetryHost {
  /** The id of the open tab for a site key, or null. */
  tabForSite(site: string | null): number | null;
  status(text: string): void;
  /** Takes the row out of the queue (the retried transfer comes back with its "started"). */
  take(row: QueueRow): void;
  /** Puts a row whose retry the back end refused back where it was. */
  putBack(row: QueueRow): void;
}

/**
 * Sends a failed row again on the open tab of its server (which need not be
 * its old session, gone with a reconnect): the row leaves the queue at once,
 * and a refusal puts it back and says why. Answers false, saying so, when
 * no tab of its server is open.
 */
export function retryRow(row: QueueRow, host: RetryHost): boolean {
  const tab = row.site === null ? null : host.tabForSite(row.site);
  if (tab === null) {
    host.status(`Cannot retry ${row.name}: connect to ${row.siteLabel || 'its server'} first`);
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
  }).catch((err) => {
    host.status(`Retry failed: ${String(err)}`);
    host.putBack(row);
  });
  return true;
}
