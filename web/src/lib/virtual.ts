// Windowing of long lists of rows of one fixed height: only the rows in view
// and a few on either side are drawn, between two spacers that keep the
// scroll height of the whole list.

export interface VirtualWindow {
  /** index of the first row drawn */
  first: number;
  /** index after the last row drawn */
  last: number;
  /** height of the rows above the first one drawn */
  top: number;
  /** height of the rows after the last one drawn */
  bottom: number;
}

/**
 * The rows to draw of `n` rows of `rowHeight` px in a view `viewport` px high
 * scrolled by `scroll` px: the ones in view and `overscan` rows on either
 * side. The count drawn stays the same while scrolling, so rows only move
 * between the ends; near the end of the list the window ends with the list.
 * A scroll offset beyond the list (a list that just shrank) counts as its end.
 */
export function visibleRange(
  n: number,
  rowHeight: number,
  viewport: number,
  scroll: number,
  overscan: number,
): VirtualWindow {
  if (n <= 0) return { first: 0, last: 0, top: 0, bottom: 0 };
  const h = rowHeight > 0 ? rowHeight : 20;
  const view = Math.max(0, viewport);
  const count = Math.ceil(view / h) + 2 * overscan;
  const atMost = Math.max(0, n * h - view);
  const s = Math.min(Math.max(0, scroll), atMost);
  const first = Math.max(0, Math.min(Math.floor(s / h) - overscan, n - count));
  const last = Math.min(n, first + count);
  return { first, last, top: first * h, bottom: (n - last) * h };
}
