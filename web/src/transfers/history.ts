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

export function readHistory(): HistoryEntry[] {
  try {
    const parsed: unknown = JSON.parse(localStorage.getItem(HISTORY_KEY) ?? '[]');
    return Array.isArray(parsed) ? (parsed as HistoryEntry[]) : [];
  } catch {
    return [];
  }
}

export function appendHistory(entry: HistoryEntry): HistoryEntry[] {
  const list = [entry, ...readHistory()].slice(0, historyLimit);
  try {
    localStorage.setItem(HISTORY_KEY, JSON.stringify(list));
  } catch {
    // Storage full or unavailable: the transfer itself is not affected.
  }
  return list;
}

export function clearHistory(): void {
  try {
    localStorage.removeItem(HISTORY_KEY);
  } catch {
    // Nothing to do: the list simply stays.
  }
}
