// Listing rows for the unit tests.
import type { FileEntry } from '../lib/types';

/** A plain file row of 1 byte dated 0, with the given fields changed. */
export const fileEntry = (name: string, more: Partial<FileEntry> = {}): FileEntry => ({
  name,
  is_dir: false,
  is_symlink: false,
  size: 1,
  mtime: 0,
  ...more,
});
