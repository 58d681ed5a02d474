// The local listing as the panes use it.

import { invokeCommand } from './bridge';
import type { FileEntry } from './types';

/**
 * A local listing keeps a link apart from a folder (`is_dir` false for every
 * link); the panes treat a link to a folder as remote listings do, as a
 * folder that is a link, so it opens, shows the folder-link icon and is
 * still deleted as a link.
 */
export function asPaneEntries(entries: FileEntry[]): FileEntry[] {
  // Changed in place: the listing stays the very array the back end sent,
  // which a large folder relies on (no copy, no proxy per entry).
  for (const e of entries) if (e.is_symlink && e.target_is_dir === true) e.is_dir = true;
  return entries;
}

/** Lists a local folder for a pane. */
export async function listLocal(path: string): Promise<FileEntry[]> {
  return asPaneEntries(await invokeCommand('list_local', { path }));
}
