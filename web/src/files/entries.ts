// Paths, URLs and the selected entries of a pane, shared by the menus, the
// dialogs and the keys.

import { joinPath, shownName } from '../lib/format';
import type { FileEntry } from '../lib/types';
import type { SessionTab } from '../tabs/tabs';

/** The entries whose names are selected, in display order. */
export function entriesInOrder(
  viewOrder: readonly string[],
  selected: readonly string[],
  entries: readonly FileEntry[],
): FileEntry[] {
  const sel = new Set(selected);
  const byName = new Map(entries.map((e) => [e.name, e]));
  const out: FileEntry[] = [];
  for (const n of viewOrder) {
    const e = sel.has(n) ? byName.get(n) : undefined;
    if (e) out.push(e);
  }
  return out;
}

/** The entries whose names are selected, in the order of the listing. */
export function entriesInListing(selected: readonly string[], entries: readonly FileEntry[]): FileEntry[] {
  const sel = new Set(selected);
  return entries.filter((e) => sel.has(e.name));
}

/** "proto://user@host:port/path" of a name in the remote folder; empty without a tab. */
export function remoteUrlOf(
  tab: Pick<SessionTab, 'proto' | 'user' | 'host' | 'port'> | null | undefined,
  folder: string,
  name: string,
): string {
  if (!tab) return '';
  const user = tab.user !== '' ? `${tab.user}@` : '';
  return `${tab.proto}://${user}${tab.host}:${tab.port}${joinPath(folder, name)}`;
}

/** The Delete item's label: "Delete…" for one target, "Delete (n)…" for more. */
export function deleteLabel(n: number): string {
  return n > 1 ? `Delete (${n})…` : 'Delete…';
}

/** Where a pane's files are, as the dialogs that act on them say it. */
export function sidePlace(local: boolean): string {
  return local ? 'on this computer' : 'on the server';
}

/** The delete dialog's question; it names the side, so a file is never taken for its namesake on the other. */
export function deleteQuestion(entries: readonly FileEntry[], local: boolean): string {
  const what = entries.length === 1 ? `\u201c${shownName(entries[0].name)}\u201d` : `${entries.length} items`;
  return `Delete ${what} ${sidePlace(local)}? `;
}
