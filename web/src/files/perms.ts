// The rights editor of the properties dialog: the octal digits of a rights
// text such as "-rwxr-x---", and reading what the user typed back.

export const MAX_MODE = 0o7777;

/** Octal digits of a rights text; "644" when there is none or it has an odd length. */
export function modeFromPerms(perms: string | null | undefined): string {
  if (typeof perms !== 'string') return '644';
  const p = perms.length === 10 ? perms.slice(1) : perms;
  if (p.length !== 9) return '644';
  let out = '';
  for (let g = 0; g < 9; g += 3) {
    let d = 0;
    if (p[g] === 'r') d += 4;
    if (p[g + 1] === 'w') d += 2;
    if (p[g + 2] === 'x') d += 1;
    out += String(d);
  }
  return out;
}

export type ModeInput = { mode: number } | { tooLarge: string } | null;

/**
 * Reads the typed mode leniently: leading blanks skipped, then the octal digits
 * up to the first other character. Null when no digit comes first; a value
 * above 7777 is refused, since the server would read the extra bits as a file
 * type or ignore them silently.
 */
export function parseMode(text: string): ModeInput {
  const m = /^\s*([0-7]+)/.exec(text);
  if (!m) return null;
  const digits = m[1].replace(/^0+(?=.)/, '');
  const mode = digits.length > 5 ? Infinity : parseInt(digits, 8);
  if (mode > MAX_MODE) return { tooLarge: m[1] };
  return { mode };
}
