// What the history dialog shows of an entry.

import { describeError } from '../lib/bridge';
import { clockText, formatBytes, formatDateTime } from '../lib/format';
import type { HistoryEntry } from './history';

export function filterHistory(
  entries: readonly HistoryEntry[],
  filterText: string,
  onlyFailed: boolean,
): HistoryEntry[] {
  const words = filterText
    .toLowerCase()
    .split(/\s+/)
    .filter((w) => w !== '');
  return entries.filter((e) => {
    if (onlyFailed && !isFailure(e)) return false;
    const text = [e.name, e.site, e.local, e.remote, e.error ?? ''].join(' ').toLowerCase();
    return words.every((w) => text.includes(w));
  });
}

/** The time of an entry from today, the panes' date and time of an older one. */
export function whenText(at: number, now = new Date()): string {
  const d = new Date(at);
  return d.toDateString() === now.toDateString() ? clockText(d) : formatDateTime(at / 1000);
}

/** A cancelled transfer is in the history, but it is no failure. */
export function isCancelled(e: HistoryEntry): boolean {
  return !e.ok && e.error === 'cancelled';
}

export function isFailure(e: HistoryEntry): boolean {
  return !e.ok && !isCancelled(e);
}

export function sizeText(e: HistoryEntry): string {
  return e.bytes ? formatBytes(e.bytes) : '';
}

export function speedText(e: HistoryEntry): string {
  return e.ok && e.bytes && e.ms > 0 ? `${formatBytes(Math.round((e.bytes * 1000) / e.ms))}/s` : '';
}

export function resultText(e: HistoryEntry): string {
  if (e.ok) return '✓ Done';
  if (isCancelled(e)) return '⊘ Cancelled';
  return `✕ ${e.error ? describeError(e.error) : 'Failed'}`;
}
