import { describe, expect, it } from 'vitest';
import { asPaneEntries } from './local';
import type { FileEntry } from './types';

const e = (name: string, more: Partial<FileEntry>): FileEntry => ({
  name,
  is_dir: false,
  is_symlink: false,
  size: 0,
  mtime: null,
  ...more,
});

describe('local entries in a pane', () => {
  it.each([
    ['a link to a folder is a folder that is a link', e('l', { is_symlink: true, target_is_dir: true }), true, true],
    ['a link to a file stays a file link', e('f', { is_symlink: true }), false, true],
    ['a folder stays a folder', e('d', { is_dir: true }), true, false],
    ['a file stays a file', e('x', {}), false, false],
  ])('%s', (_, entry, isDir, isLink) => {
    const [shown] = asPaneEntries([entry]);
    expect([shown.is_dir, shown.is_symlink]).toEqual([isDir, isLink]);
  });
});
