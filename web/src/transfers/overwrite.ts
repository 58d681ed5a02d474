// What the overwrite prompt asks about and what each answer sends.

import { formatDateTime } from '../lib/format';
import type { FileEntry } from '../lib/types';

export type OverwriteChoice = 'overwrite' | 'newer' | 'skip' | 'cancel';

export interface ClashDetail {
  name: string;
  srcSize: number;
  srcMtime: number;
  dstSize: number;
  dstMtime: number;
}

export interface OverwritePrompt {
  entries: FileEntry[];
  upload: boolean;
  move: boolean;
  srcDir: string | null;
  /** The folder the entries go to when it is not the other pane's. */
  targetDir: string | null;
  /** The target folder's listing the clashes were found in. */
  target: FileEntry[];
  count: number;
  details: ClashDetail[];
}

/** The clashes of `entries` with the target listing: their count (folders included) and the file details. */
export function findClashes(
  entries: readonly FileEntry[],
  target: readonly FileEntry[],
): { count: number; details: ClashDetail[] } {
  const byName = new Map(target.map((t) => [t.name, t]));
  let count = 0;
  const details: ClashDetail[] = [];
  for (const e of entries) {
    const t = byName.get(e.name);
    if (!t) continue;
    count++;
    if (!e.is_dir)
      details.push({ name: e.name, srcSize: e.size, srcMtime: e.mtime ?? 0, dstSize: t.size, dstMtime: t.mtime ?? 0 });
  }
  return { count, details };
}

/** "newer", "older" or "same" when both times are known, else null. */
export function relation(d: ClashDetail): 'newer' | 'older' | 'same' | null {
  if (!d.srcMtime || !d.dstMtime) return null;
  if (d.srcMtime > d.dstMtime) return 'newer';
  return d.srcMtime < d.dstMtime ? 'older' : 'same';
}

/** The entries an answer sends, each with its overwrite code (folders carry the choice, files always 0). */
export function planChoice(
  entries: readonly FileEntry[],
  target: readonly FileEntry[],
  choice: OverwriteChoice,
): { entry: FileEntry; code: number }[] {
  if (choice === 'cancel') return [];
  const code = choice === 'skip' ? 1 : choice === 'newer' ? 2 : 0;
  const byName = new Map(target.map((t) => [t.name, t]));
  const out: { entry: FileEntry; code: number }[] = [];
  for (const e of entries) {
    if (e.is_dir) {
      out.push({ entry: e, code });
      continue;
    }
    const t = byName.get(e.name);
    if (!t || choice === 'overwrite') {
      out.push({ entry: e, code: 0 });
      continue;
    }
    if (choice === 'newer') {
      const s = e.mtime ?? 0;
      const d = t.mtime ?? 0;
      if (s && d && s > d) out.push({ entry: e, code: 0 });
    }
  }
  return out;
}

export function timeText(t: number): string {
  return t ? formatDateTime(t) : '—';
}
