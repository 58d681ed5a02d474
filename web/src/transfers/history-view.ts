// What the history dialog shows of an entry.

import { describeError } from '../lib/bridge';
import { formatBytes } from '../lib/format';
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
    if (onlyFailed && e.ok) return false;
    const text = [e.name, e.site, e.local, e.remote, e.error ?? ''].join(' ').toLowerCase();
    return words.every((w) => text.includes(w));
  });
}

export function whenText(at: number, now = new Date()): string {
  const d = new Date(at);
  const time = d.toLocaleTimeString(undefined, { hour: '2-digit', minute: '2-digit' });
  return d.toDateString() === now.toDateString() ? time : `${d.toLocaleDateString()} ${time}`;
}

export function sizeText(e: HistoryEntry): string {
  return e.bytes ? formatBytes(e.bytes) : '';
}

export function speedText(e: HistoryEntry): string {
  return e.ok && e.bytes && e.ms > 0 ? `${formatBytes(Math.round((e.bytes * 1000) / e.ms))}/s` : '';
}

export function resultText(e: HistoryEntry): string {
  if (e.ok) return '✓ Done';
  return `✕ ${e.error ? describeError(e.error) : 'Failed'}`;
}
