import { describe, expect, it } from 'vitest';
import { visibleRange } from './virtual';
import { splitWindow } from '../pane/rows';

describe('windowing of fixed-height rows', () => {
  // 500 rows of 22 px in a 264 px view (12 rows) with 8 rows of overscan: 28 drawn.
  it.each([
    ['top', 0, 0, 28],
    ['one row down', 22, 0, 28],
    ['a part row down', 30, 0, 28],
    ['mid-list', 220 * 22, 212, 240],
    ['just before the end', 487 * 22, 472, 500],
    ['the end', 500 * 22 - 264, 472, 500],
    ['past the end (the list shrank)', 99_999, 472, 500],
    ['above the top', -50, 0, 28],
  ])('%s: scroll %d draws rows %d to %d', (_, scroll, first, last) => {
    const w = visibleRange(500, 22, 264, scroll, 8);
    expect([w.first, w.last]).toEqual([first, last]);
    expect(w.top).toBe(first * 22);
    expect(w.bottom).toBe((500 - last) * 22);
  });

  it('the rows drawn cover the view at every offset and stay bounded', () => {
    for (let scroll = 0; scroll <= 500 * 22 - 264; scroll += 7) {
      const w = visibleRange(500, 22, 264, scroll, 8);
      expect(w.first * 22).toBeLessThanOrEqual(scroll);
      expect(w.last * 22).toBeGreaterThanOrEqual(scroll + 264);
      expect(w.last - w.first).toBe(28);
    }
  });

  it('an empty list draws nothing and a list shorter than the view draws all of it', () => {
    expect(visibleRange(0, 22, 264, 0, 8)).toEqual({ first: 0, last: 0, top: 0, bottom: 0 });
    expect(visibleRange(0, 22, 264, 500, 8)).toEqual({ first: 0, last: 0, top: 0, bottom: 0 });
    expect(visibleRange(5, 22, 264, 0, 8)).toEqual({ first: 0, last: 5, top: 0, bottom: 0 });
    // a stale offset of a longer list changes nothing
    expect(visibleRange(5, 22, 264, 4000, 8)).toEqual({ first: 0, last: 5, top: 0, bottom: 0 });
    expect(visibleRange(28, 22, 264, 300, 8)).toMatchObject({ first: 0, last: 28 });
  });

  it('a taller view draws more rows, a shorter one fewer, without overscan at the ends', () => {
    expect(visibleRange(500, 22, 600, 2200, 0)).toMatchObject({ first: 100, last: 128 });
    expect(visibleRange(500, 22, 110, 2200, 0)).toMatchObject({ first: 100, last: 105 });
    expect(visibleRange(500, 22, 0, 2200, 2)).toMatchObject({ first: 98, last: 102 });
  });

  it('a row height not measured yet counts as 20 px', () => {
    expect(visibleRange(100, 0, 200, 400, 0)).toEqual({ first: 20, last: 30, top: 400, bottom: 1400 });
  });
});

describe('a pane window over placeholders and entries', () => {
  it.each([
    ['all placeholders', { first: 0, last: 28, top: 0, bottom: 0 }, 500, [0, 28, 0, 0]],
    ['across the boundary', { first: 490, last: 518, top: 0, bottom: 0 }, 500, [490, 500, 0, 18]],
    ['all entries', { first: 600, last: 628, top: 0, bottom: 0 }, 500, [500, 500, 100, 128]],
    ['no placeholders', { first: 40, last: 68, top: 0, bottom: 0 }, 0, [0, 0, 40, 68]],
  ])('%s', (_, win, pending, [pf, pl, rf, rl]) => {
    expect(splitWindow(win, pending)).toEqual({ pendingFirst: pf, pendingLast: pl, rowFirst: rf, rowLast: rl });
  });
});
