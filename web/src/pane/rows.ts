// What a file pane shows: type and date texts, the displayed rows in order,
// the virtual window of rendered rows and the foot text.

import { formatBytes, formatDateTime } from '../lib/format';
import type { FileEntry } from '../lib/types';
import { visibleRange, type VirtualWindow } from '../lib/virtual';

export const fileTypeLabels: Readonly<Record<string, string>> = {
  txt: 'Text',
  md: 'Markdown',
  log: 'Log',
  json: 'JSON',
  yml: 'YAML',
  yaml: 'YAML',
  xml: 'XML',
  html: 'HTML',
  css: 'Stylesheet',
  js: 'JavaScript',
  ts: 'TypeScript',
  rs: 'Rust source',
  py: 'Python',
  sh: 'Shell script',
  c: 'C source',
  h: 'C header',
  pdf: 'PDF document',
  key: 'Key file',
  pem: 'Key file',
  zip: 'ZIP archive',
  gz: 'Gzip archive',
  tar: 'Tar archive',
  png: 'PNG image',
  jpg: 'JPEG image',
  jpeg: 'JPEG image',
  gif: 'GIF image',
  svg: 'SVG image',
  mp3: 'Audio',
  mp4: 'Video',
  mov: 'Video',
  doc: 'Document',
  docx: 'Document',
  xls: 'Spreadsheet',
  xlsx: 'Spreadsheet',
  conf: 'Config',
  cfg: 'Config',
  ini: 'Config',
  env: 'Config',
};

export function typeLabel(e: Pick<FileEntry, 'name' | 'is_dir' | 'is_symlink' | 'is_mount'>): string {
  if (e.is_symlink) return 'Symbolic link';
  if (e.is_mount === true) return 'Mount point';
  if (e.is_dir) return 'Folder';
  const dot = e.name.lastIndexOf('.');
  if (dot <= 0) return 'File';
  const ext = e.name.slice(dot + 1).toLowerCase();
  const known = Object.prototype.hasOwnProperty.call(fileTypeLabels, ext) ? fileTypeLabels[ext] : undefined;
  return known ?? `${ext.toUpperCase()} file`;
}

/** DD.MM.YYYY HH:MM in local time; no time (or 0) gives an empty text. */
export const dateText = formatDateTime;

export type SortKey = 'name' | 'size' | 'type' | 'mtime';

const collator = new Intl.Collator(undefined);

export function compareEntries(a: FileEntry, b: FileEntry, key: SortKey, ascending: boolean): number {
  if (a.is_dir !== b.is_dir) return a.is_dir ? -1 : 1;
  let c = 0;
  if (key === 'size') c = a.size - b.size;
  else if (key === 'type') c = collator.compare(typeLabel(a), typeLabel(b));
  else if (key === 'mtime') c = (a.mtime ?? 0) - (b.mtime ?? 0);
  if (c === 0) c = collator.compare(a.name, b.name);
  return ascending ? c : -c;
}

/**
 * The rows a pane displays: hidden names dropped, filtered, sorted, and one
 * row per name. The rows are keyed by name; a listing that names an entry
 * twice (a server may) shows it once, as both name the same path.
 */
export function displayRows(
  entries: readonly FileEntry[],
  showHidden: boolean,
  filterText: string,
  key: SortKey,
  ascending: boolean,
): FileEntry[] {
  const needle = filterText.trim().toLowerCase();
  const seen = new Set<string>();
  const out = entries.filter((e) => {
    if (!(showHidden || !e.name.startsWith('.')) || !(needle === '' || e.name.toLowerCase().includes(needle)))
      return false;
    if (seen.has(e.name)) return false;
    seen.add(e.name);
    return true;
  });
  out.sort((a, b) => compareEntries(a, b, key, ascending));
  return out;
}

/** The rendered slice of n rows: the visible ones plus 12 above and 12 below. */
export function virtualWindow(n: number, rowHeight: number, viewport: number, scroll: number): VirtualWindow {
  return visibleRange(n, rowHeight, viewport, scroll, 12);
}

/**
 * A window over the placeholders followed by the entries, as the pane lists
 * them, split into the slice of each: the entries' indices are their own.
 */
export function splitWindow(
  win: VirtualWindow,
  pendingCount: number,
): { pendingFirst: number; pendingLast: number; rowFirst: number; rowLast: number } {
  const p = Math.max(0, pendingCount);
  return {
    pendingFirst: Math.min(win.first, p),
    pendingLast: Math.min(win.last, p),
    rowFirst: Math.max(0, win.first - p),
    rowLast: Math.max(0, win.last - p),
  };
}

/** The scroll offset that brings display row i into view, or null when it is in view. */
export function scrollToShow(
  i: number,
  headerHeight: number,
  rowHeight: number,
  pendingCount: number,
  scroll: number,
  viewport: number,
): number | null {
  const y = headerHeight + rowHeight + pendingCount * rowHeight + i * rowHeight;
  if (y < scroll + headerHeight) return Math.max(0, y - headerHeight);
  if (y + rowHeight > scroll + viewport) return y + rowHeight - viewport;
  return null;
}

/** The note under a listing some of whose lines named no readable entry; empty when all were read. */
export function unreadableText(n: number): string {
  if (n <= 0) return '';
  return n === 1 ? "1 line of this listing couldn't be read" : `${n} lines of this listing couldn't be read`;
}

export function footText(rows: readonly FileEntry[], selected: readonly string[]): string {
  const n = rows.length;
  const sel = new Set(selected);
  let k = 0;
  let bytes = 0;
  for (const r of rows) {
    if (!sel.has(r.name)) continue;
    k += 1;
    if (!r.is_dir) bytes += r.size;
  }
  if (k > 0) return `${k} of ${n} selected${bytes > 0 ? ` · ${formatBytes(bytes)}` : ''}`;
  return n === 1 ? '1 item' : `${n} items`;
}

/** Percentage of a placeholder row: rounded, at most 100, 0 without a total. */
export function pendingPercent(done: number, total: number): number {
  if (total <= 0) return 0;
  return Math.min(100, Math.round((done / total) * 100));
}

export interface ColumnDef {
  key: 'size' | 'type' | 'changed' | 'owner' | 'group' | 'rights';
  header: string;
  sort: SortKey | null;
  align: 'left' | 'right';
  mono: boolean;
}

export const columnDefs: readonly ColumnDef[] = [
  { key: 'size', header: 'Size', sort: 'size', align: 'right', mono: true },
  { key: 'type', header: 'Type', sort: 'type', align: 'left', mono: false },
  { key: 'changed', header: 'Changed', sort: 'mtime', align: 'left', mono: true },
  { key: 'owner', header: 'Owner', sort: null, align: 'right', mono: false },
  { key: 'group', header: 'Group', sort: null, align: 'right', mono: false },
  { key: 'rights', header: 'Rights', sort: null, align: 'left', mono: true },
];

export const defaultWidths: Readonly<Record<string, number>> = {
  // Sized so that both panes show every column at the smallest window (980 wide).
  size: 72,
  type: 88,
  changed: 132,
  owner: 56,
  group: 56,
  rights: 84,
};

export function shownColumns(showRights: boolean, showOwnerGroup: boolean): ColumnDef[] {
  return columnDefs.filter((c) => {
    if (c.key === 'owner' || c.key === 'group') return showRights && showOwnerGroup;
    if (c.key === 'rights') return showRights;
    return true;
  });
}

/** The room a name needs to be read before the Type column gives its place. */
export const NAME_ROOM = 150;

/**
 * The columns that fit a list `width` pixels wide: when the name would get
 * less than NAME_ROOM, the Type column (the name's extension says it too)
 * gives way, so that a narrow pane shows names instead of "public_...".
 * A width of 0 (not measured yet) keeps them all.
 */
export function fitColumns(columns: ColumnDef[], widths: Record<string, number>, width: number): ColumnDef[] {
  if (width <= 0) return columns;
  const used = columns.reduce((sum, c) => sum + (widths[c.key] ?? 0), 0);
  if (width - used >= NAME_ROOM) return columns;
  return columns.filter((c) => c.key !== 'type');
}

/** Stored widths laid over the defaults; unreadable JSON gives the defaults. */
export function readWidths(stored: string | null): Record<string, number> {
  const out: Record<string, number> = { ...defaultWidths };
  if (!stored) return out;
  try {
    const v: unknown = JSON.parse(stored);
    if (v && typeof v === 'object' && !Array.isArray(v)) {
      for (const [k, w] of Object.entries(v as Record<string, unknown>)) {
        if (typeof w === 'number' && Number.isFinite(w)) out[k] = w;
      }
    }
  } catch {
    // defaults
  }
  return out;
}

export function resizedWidth(startWidth: number, dx: number): number {
  return Math.max(40, startWidth + dx);
}

export function cellText(e: FileEntry, key: ColumnDef['key']): string {
  switch (key) {
    case 'size':
      return e.is_dir ? '' : formatBytes(e.size);
    case 'type':
      return typeLabel(e);
    case 'changed':
      return dateText(e.mtime);
    case 'owner':
      return e.uid === null || e.uid === undefined ? '' : String(e.uid);
    case 'group':
      return e.gid === null || e.gid === undefined ? '' : String(e.gid);
    case 'rights':
      return e.perms ?? '';
  }
}

/** A transfer under way into the pane's folder. */
export interface PendingRow {
  name: string;
  is_dir: boolean;
  upload: boolean;
  done: number;
  total: number;
  pending: true;
}
