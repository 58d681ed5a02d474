// Texts of the Synchronize dialog and of keep-up, built from the back end's
// plans and events.

import { formatBytes } from '../lib/format';
import type { SyncDirection, SyncItem, SyncPlan } from '../lib/types';

export type { SyncDirection, SyncItem, SyncPlan };

export interface SyncProgress {
  done: number;
  total: number;
}

export interface SyncDone {
  event: 'done';
  session: number;
  copied: number;
  skipped: number;
  bytes: number;
}

/** The head line of a shown preview. */
export function planHead(plan: SyncPlan): string {
  const head = `${plan.items.length} to copy · ${plan.dirs.length} new folders `;
  return plan.deletes.length > 0 ? `${head}· ${plan.deletes.length} to delete` : head;
}

/** The whole-number percentage of the file being copied, halves upward. */
export function percent(p: SyncProgress): number {
  return p.total === 0 ? 0 : Math.floor((p.done * 100) / p.total + 0.5);
}

export function resultText(r: SyncDone): string {
  return `Done — copied ${r.copied}, skipped ${r.skipped}, ${formatBytes(r.bytes)} transferred.`;
}

export function deleteQuestion(n: number): string {
  return `Delete ${n} ${n === 1 ? 'item' : 'items'} at the destination?`;
}

function listPart(mark: string, list: readonly string[]): string | null {
  if (list.length === 0) return null;
  return `${mark} ${list.length === 1 ? list[0] : `${list.length} items`}`;
}

/** The status line for one batch of changes that keep-up applied. */
export function appliedText(
  uploaded: readonly string[],
  deleted: readonly string[],
  errors: readonly string[],
  overflow: boolean,
): string {
  const parts = [listPart('↑', uploaded), listPart('✕', deleted)].filter((p): p is string => p !== null);
  if (errors.length > 0) parts.push(`⚠ ${errors[0]}${errors.length > 1 ? ` (+${errors.length - 1} more)` : ''}`);
  // Changes were too many for the watcher; the back end then checked the
  // whole folder, and an empty batch must still say something.
  if (parts.length === 0 && overflow) parts.push('whole folder checked, nothing to upload');
  return `Keep up to date: ${parts.join(' · ')}`;
}

/** True when `path` is `base` or lies inside it. */
export function isInside(path: string, base: string): boolean {
  if (base === '/' || path === base) return true;
  const b = base.endsWith('/') ? base : `${base}/`;
  return path.startsWith(b);
}
