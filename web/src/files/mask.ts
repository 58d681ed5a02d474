// Select and deselect by a name mask: "*" is any run of characters, "?" one
// character, everything else stands for itself; the whole name must match,
// letters without regard to case.

export function maskPattern(mask: string): RegExp {
  let src = '';
  for (const ch of mask) {
    if (ch === '*') src += '[\\s\\S]*';
    else if (ch === '?') src += '[\\s\\S]';
    else src += ch.replace(/[\\^$.*+?()[\]{}|/-]/g, '\\$&');
  }
  return new RegExp(`^${src}$`, 'iu');
}

/**
 * The selection after a mask: names of `viewOrder` matching it are added
 * (or removed); the result is in display order, so selected names that are
 * not shown drop out. Null when the mask is blank (nothing changes).
 */
export function maskSelection(
  viewOrder: readonly string[],
  selected: readonly string[],
  mask: string,
  add: boolean,
): string[] | null {
  const text = mask.trim();
  if (text === '') return null;
  const re = maskPattern(text);
  const set = new Set(selected);
  for (const name of viewOrder) {
    if (!re.test(name)) continue;
    if (add) set.add(name);
    else set.delete(name);
  }
  return viewOrder.filter((n) => set.has(n));
}
