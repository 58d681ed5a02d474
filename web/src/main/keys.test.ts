import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { MainStore } from './store.svelte';
import { handleMainKey } from './keys';
import { clickSelect } from './selection';
import { FakeShell, uninstall } from '../test/fake-shell';

function key(k: string, mods: Partial<KeyboardEvent> = {}) {
  let prevented = false;
  const e = { key: k, ctrlKey: false, metaKey: false, altKey: false, shiftKey: false, ...mods, preventDefault: () => (prevented = true) };
  return { e: e as unknown as KeyboardEvent, prevented: () => prevented };
}

let store: MainStore;
beforeEach(() => {
  new FakeShell().install();
  store = new MainStore();
  store.connect.closeDialog();
  store.local.cursor.viewOrder = ['alpha', 'beta', 'gamma', 'delta', 'epsilon'];
});
afterEach(uninstall);

const press = (k: string, mods: Partial<KeyboardEvent> = {}, now = 0) => handleMainKey(store, key(k, mods).e, now);

describe('keyboard on the active pane', () => {
  it('arrows start at the first row, move on, and Shift extends from the anchor', () => {
    press('ArrowDown');
    expect(store.local.selected).toEqual(['alpha']);
    press('ArrowDown');
    press('ArrowDown', { shiftKey: true });
    press('ArrowDown', { shiftKey: true });
    expect(store.local.selected).toEqual(['beta', 'gamma', 'delta']);
    press('End');
    expect(store.local.selected).toEqual(['epsilon']);
    press('PageUp');
    expect(store.local.selected).toEqual(['alpha']);
  });

  it('Ctrl+A selects every shown name and Ctrl+I inverts', () => {
    store.local.select(['beta']);
    press('a', { ctrlKey: true });
    expect(store.local.selected).toHaveLength(5);
    store.local.select(['beta', 'delta']);
    press('I', { ctrlKey: true });
    expect(store.local.selected).toEqual(['alpha', 'gamma', 'epsilon']);
  });

  it('typing jumps to a name; a pause starts over', () => {
    press('d', {}, 1000);
    expect(store.local.selected).toEqual(['delta']);
    press('g', {}, 1500);
    expect(store.local.selected).toEqual(['delta']);
    press('g', {}, 3000);
    expect(store.local.selected).toEqual(['gamma']);
  });

  it('Tab switches panes, Ctrl+L asks for the path editor, and keys wait while a dialog is open', () => {
    press('Tab');
    expect(store.activeSide).toBe('remote');
    press('l', { ctrlKey: true });
    expect(store.pathEditRequest).toBe(1);
    store.prefs.openDialog();
    expect(press('Tab')).toBe(false);
    expect(store.activeSide).toBe('remote');
  });

  it('Shift+click with no anchor selects one row, then ranges from the last plain click', () => {
    const m = store.local.cursor;
    const plain = { ctrlKey: false, metaKey: false, shiftKey: false };
    const shift = { ...plain, shiftKey: true };
    expect(clickSelect(m, [], 'gamma', 2, shift)).toEqual(['gamma']);
    m.anchor = -1;
    let sel = clickSelect(m, [], 'beta', 1, plain);
    sel = clickSelect(m, sel, 'delta', 3, shift);
    expect(sel).toEqual(['beta', 'gamma', 'delta']);
    sel = clickSelect(m, sel, 'alpha', 0, shift);
    expect(sel).toEqual(['alpha', 'beta']);
    expect(clickSelect(m, sel, 'alpha', 0, { ...shift, ctrlKey: true })).toEqual(['beta']);
  });
});
