// The plain rules of dragging rows: which rows go, when a press becomes a
// drag, what the label says, where the window's edge is and what may leave.

import { formatBytes } from '../lib/format';
import type { FileEntry } from '../lib/types';

/** The most that remote files may add up to when dragged out: 200 MiB. */
export const dragOutLimit = 200 * 1024 * 1024;

/** The selected entries (in the order the pane shows them) when the pressed one is among them, else the pressed one alone. */
export function draggedEntries(selected: readonly FileEntry[], pressed: FileEntry): FileEntry[] {
  return selected.some((e) => e.name === pressed.name) ? [...selected] : [pressed];
}

/** A press becomes a drag 6 pixels away from where it began. */
export function farEnough(dx: number, dy: number): boolean {
  return dx * dx + dy * dy >= 36;
}

export function ghostLabel(entries: readonly FileEntry[]): string {
  return entries.length > 1 ? `${entries.length} items` : (entries[0]?.name ?? '');
}

/** The pointer is on the window's edge (or past it): the drag leaves the window. */
export function atEdge(x: number, y: number, width: number, height: number): boolean {
  return x <= 0 || y <= 0 || x >= width - 1 || y >= height - 1;
}

/** Why remote entries cannot be dragged out, or null when they can. */
export function dragOutRefusal(entries: readonly FileEntry[]): string | null {
  if (entries.some((e) => e.is_dir)) return "Folders can't be dragged out of a server — use Download (F5)";
  const total = entries.reduce((sum, e) => sum + (e.size ?? 0), 0);
  if (total > dragOutLimit) return `${formatBytes(total)} is too much to drag out — use Download (F5)`;
  return null;
}

/** The name of a dropped path: its last component, trailing separators ignored. */
export function droppedName(path: string): string {
  const trimmed = path.replace(/[/\\]+$/, '');
  const cut = Math.max(trimmed.lastIndexOf('/'), trimmed.lastIndexOf('\\'));
  return trimmed.slice(cut + 1);
}

/** The folder a dropped path lies in (for reading its size and time). */
export function droppedParent(path: string): string {
  const trimmed = path.replace(/[/\\]+$/, '');
  const cut = Math.max(trimmed.lastIndexOf('/'), trimmed.lastIndexOf('\\'));
  return cut <= 0 ? '/' : trimmed.slice(0, cut);
}
