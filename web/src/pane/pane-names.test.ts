// @vitest-environment happy-dom
import { flushSync, mount, unmount } from 'svelte';
import { afterEach, describe, expect, it } from 'vitest';
import Pane from './Pane.svelte';
import { displayRows } from './rows';
import { hasNameBytes, nameBytesHint, nameParts, shownName } from '../lib/format';
import type { FileEntry } from '../lib/types';

// A name that is not UTF-8 as the back end sends it: each byte outside a
// character as U+10FF00 plus the byte.
const b = (byte: number): string => String.fromCodePoint(0x10ff00 + byte);
const f = (name: string): FileEntry => ({ name, is_dir: false, is_symlink: false, size: 1, mtime: null });

let shown: ReturnType<typeof mount> | null = null;
afterEach(() => {
  if (shown) unmount(shown);
  shown = null;
  document.body.innerHTML = '';
});

function showPane(entries: FileEntry[]): HTMLElement {
  const target = document.createElement('div');
  document.body.appendChild(target);
  shown = mount(Pane, {
    target,
    props: {
      title: 'Local',
      path: '/w',
      entries,
      onNavigate: () => {},
      onOpen: () => {},
      onRowClick: () => {},
      onView: () => {},
    },
  });
  flushSync();
  return target;
}

const rowNames = (root: HTMLElement): (string | null)[] =>
  [...root.querySelectorAll('tbody tr[data-name]')].map((tr) => tr.getAttribute('data-name'));

describe('names that are not UTF-8 in the pane', () => {
  it.each([
    ['two names the lossy form made one', [f(`a${b(0xff)}`), f(`a${b(0xfe)}`), f('a\uFFFD')]],
    ['a listing that names one entry twice', [f('same'), f('other'), f('same')]],
  ])('%s: each distinct name is one row, none lost, nothing thrown', (_what, entries) => {
    const root = showPane(entries);
    const distinct = [...new Set(entries.map((e) => e.name))];
    expect(rowNames(root).sort()).toEqual([...distinct].sort());
  });

  it('shows each byte as \\xHH, set apart, and keeps the name itself on the row', () => {
    const name = `bad${b(0xff)}${b(0x80)}.txt`;
    const root = showPane([f(name), f('bad\uFFFD.txt')]);
    const row = root.querySelector(`tr[data-name="${name}"]`);
    expect(row?.querySelector('.nm')?.textContent?.trim()).toBe('bad\\xFF\\x80.txt');
    expect(row?.querySelector('.nm .nb')?.textContent?.trim()).toBe('\\xFF\\x80');
    expect(row?.querySelector('.nm')?.getAttribute('title')).toContain('not valid UTF-8');
    const real = root.querySelector('tr[data-name="bad\uFFFD.txt"]');
    expect(real?.querySelector('.nm')?.textContent?.trim()).toBe('bad\uFFFD.txt');
    expect(real?.querySelector('.nb')).toBeNull();
  });
});

describe('the readable form of a name', () => {
  it.each([
    ['plain.txt', 'plain.txt', false],
    [`bad${b(0xff)}.txt`, 'bad\\xFF.txt', true],
    [`${b(0xc3)}x${b(0x0a + 0x80)}`, '\\xC3x\\x8A', true],
    ['bad\uFFFD.txt', 'bad\uFFFD.txt', false],
    ['\u{10FF7F}', '\u{10FF7F}', false],
  ])('%s shows as %s', (name, text, bytes) => {
    expect(shownName(name)).toBe(text);
    expect(hasNameBytes(name)).toBe(bytes);
    expect(nameBytesHint(name) !== '').toBe(bytes);
    expect(
      nameParts(name)
        .map((p) => p.text)
        .join(''),
    ).toBe(text);
  });

  it('a folder view keeps one row per name', () => {
    const rows = displayRows([f('x'), f('y'), f('x')], true, '', 'name', true);
    expect(rows.map((r) => r.name)).toEqual(['x', 'y']);
  });
});
