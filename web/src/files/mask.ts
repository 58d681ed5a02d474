// Select and deselect by a name mask: "*" is any run of characters, "?" one
// character, everything else stands for itself; the whole name must match,
// letters without regard to case.
//
// The mask is matched as it is, not turned into a regular expression: no
// character of it can be taken for pattern syntax, and a mask of many
// stars costs at most (name length × mask length) steps, where a
// backtracking pattern could keep the window busy for minutes.

type Token = { star: true } | { star: false; one: boolean; ch: string };

/** One code point, case folded: lower case where that stays one character, else upper case, else itself. */
function fold(ch: string): string {
  const lower = ch.toLowerCase();
  if ([...lower].length === 1) return lower;
  const upper = ch.toUpperCase();
  return [...upper].length === 1 ? upper.toLowerCase() : ch;
}

export interface NameMask {
  test(name: string): boolean;
}

export function maskPattern(mask: string): NameMask {
  const tokens: Token[] = [];
  for (const ch of mask) {
    if (ch === '*') {
      // A run of stars is one star.
      if (tokens.at(-1)?.star !== true) tokens.push({ star: true });
    } else tokens.push({ star: false, one: ch === '?', ch: fold(ch) });
  }
  return { test: (name) => matches(tokens, [...name].map(fold)) };
}

/** Whether the folded name matches the tokens whole; a star takes back one character at a time. */
function matches(p: readonly Token[], s: readonly string[]): boolean {
  let i = 0;
  let j = 0;
  let star = -1;
  let mark = 0;
  while (i < s.length) {
    const t = j < p.length ? p[j] : null;
    if (t !== null && !t.star && (t.one || t.ch === s[i])) {
      i++;
      j++;
    } else if (t !== null && t.star) {
      star = j++;
      mark = i;
    } else if (star >= 0) {
      j = star + 1;
      i = ++mark;
    } else return false;
  }
  while (j < p.length && p[j].star) j++;
  return j === p.length;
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
  return maskOutcome(viewOrder, selected, mask, add)?.selection ?? null;
}

/**
 * What a mask does to the selection, and how many shown names it matched
 * (none means the dialog says so instead of changing nothing silently).
 * Null when the mask is blank.
 */
export function maskOutcome(
  viewOrder: readonly string[],
  selected: readonly string[],
  mask: string,
  add: boolean,
): { selection: string[]; matched: number } | null {
  const text = mask.trim();
  if (text === '') return null;
  const re = maskPattern(text);
  const set = new Set(selected);
  let matched = 0;
  for (const name of viewOrder) {
    if (!re.test(name)) continue;
    matched++;
    if (add) set.add(name);
    else set.delete(name);
  }
  return { selection: viewOrder.filter((n) => set.has(n)), matched };
}
