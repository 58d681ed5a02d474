// The transfer history under "xfer-history": newest first, at most 500.

export interface HistoryEntry {
  at: number;
  name: string;
  upload: boolean;
  bytes: number;
  ms: number;
  site: string;
  local: string;
  remote: string;
  ok: boolean;
  error: string;
}

export const HISTORY_KEY = 'xfer-history';
export const historyLimit = 500;

function parseHistory(text: string | null): HistoryEntry[] {
  try {
    const parsed: unknown = JSON.parse(text ?? '[]');
    return Array.isArray(parsed) ? (parsed as HistoryEntry[]) : [];
  } catch {
    return [];
  }
}

/**
 * Entries appended but not yet written, oldest first. While a batch ends
 * file after file the stored list is written at most about once a second;
 * a reader sees these as if they were written.
 */
let waiting: HistoryEntry[] = [];

export function readHistory(): HistoryEntry[] {
  let stored: HistoryEntry[];
  try {
    stored = parseHistory(localStorage.getItem(HISTORY_KEY));
  } catch {
    stored = [];
  }
  if (waiting.length === 0) return stored;
  return [...waiting.slice(-historyLimit).reverse(), ...stored].slice(0, historyLimit);
}

/** Keeps entries to be written by the next `writeWaitingHistory`, in the order they were appended. */
export function appendHistoryLater(added: readonly HistoryEntry[]): void {
  for (const e of added) waiting.push(e);
  if (waiting.length > historyLimit) waiting = waiting.slice(-historyLimit);
}

/** Writes the entries kept by `appendHistoryLater`, with one write. */
export function writeWaitingHistory(): void {
  if (waiting.length > 0) appendHistoryAll([]);
}

/**
 * The stored text as last written here, with the text of each of its
 * entries. Many transfers ending together append one entry each: while the
 * stored text is still the one written here, an append adds one entry's
 * text instead of reading and writing out the whole list again.
 */
let written: { text: string; entries: HistoryEntry[]; texts: string[] } | null = null;

export function appendHistory(entry: HistoryEntry): HistoryEntry[] {
  return appendHistoryAll([entry]);
}

/** Appends entries in the order they were written (so the last one ends up first), with one write. */
export function appendHistoryAll(appended: readonly HistoryEntry[]): HistoryEntry[] {
  // Entries kept for later come first, so that the order stays the order of appending.
  const added = waiting.length === 0 ? appended : [...waiting, ...appended];
  waiting = [];
  let stored: string | null = null;
  try {
    stored = localStorage.getItem(HISTORY_KEY);
  } catch {
    // unreadable storage counts as an empty list
  }
  let before = written;
  if (before === null || before.text !== stored) {
    const entries = parseHistory(stored);
    before = { text: '', entries, texts: entries.map((e) => JSON.stringify(e)) };
  }
  const newest = added.slice(-historyLimit).reverse();
  const entries = [...newest, ...before.entries].slice(0, historyLimit);
  const texts = [...newest.map((e) => JSON.stringify(e)), ...before.texts].slice(0, historyLimit);
  const text = `[${texts.join(',')}]`;
  try {
    localStorage.setItem(HISTORY_KEY, text);
    written = { text, entries, texts };
  } catch {
    // Storage full or unavailable: the transfer itself is not affected.
    written = null;
  }
  return entries.slice();
}

export function clearHistory(): void {
  waiting = [];
  try {
    localStorage.removeItem(HISTORY_KEY);
  } catch {
    // Nothing to do: the list simply stays.
  }
  written = null;
}
