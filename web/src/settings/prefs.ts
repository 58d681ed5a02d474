/**
 * The number of parallel transfers the preferences dialog saves: a whole
 * number from 1 to 8. An empty box, 0, a negative or unreadable value gives 1;
 * a fraction is cut to its whole part, so the stored record always holds a
 * value that later saves accept.
 */
export function clampParallel(v: unknown): number {
  const n = typeof v === 'number' ? v : typeof v === 'string' && v.trim() !== '' ? Number(v) : Number.NaN;
  if (!Number.isFinite(n)) return 1;
  const whole = Math.floor(n);
  return Math.min(8, Math.max(1, whole));
}

/** "Removed n entry/entries for host". */
export function removedText(n: number, host: string): string {
  return `Removed ${n} entr${n === 1 ? 'y' : 'ies'} for ${host}`;
}
