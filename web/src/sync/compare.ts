// Comparing the two panes' folders: what differs gets selected.

import type { FileEntry } from '../lib/types';

function differing(mine: readonly FileEntry[], theirs: readonly FileEntry[]): string[] {
  const byName = new Map(theirs.map((e) => [e.name, e]));
  return mine
    .filter((e) => {
      const other = byName.get(e.name);
      if (!other) return true;
      return !e.is_dir && !other.is_dir && e.size !== other.size;
    })
    .map((e) => e.name);
}

/** Names of the local and of the remote entries that the other side lacks or holds at another size. */
export function compareListings(
  local: readonly FileEntry[],
  remote: readonly FileEntry[],
): { local: string[]; remote: string[] } {
  return { local: differing(local, remote), remote: differing(remote, local) };
}
