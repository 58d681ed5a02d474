import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { MainStore } from '../main/store.svelte';
import { blockViewKeys, handleMainKey } from './main-keys';
import { fkeyEnabled, type FnState } from './fkeys';
import { TypeAhead } from './typeahead';
import { clickSelect } from '../pane/selection';
import { FakeShell, uninstall } from '../test/fake-shell';
import { storeWithRemoteTab } from '../test/main-store';

function key(k: string, mods: Partial<KeyboardEvent> = {}) {
  let prevented = false;
  const e = {
    key: k,
    ctrlKey: false,
    metaKey: false,
    altKey: false,
    shiftKey: false,
    ...mods,
    preventDefault: () => (prevented = true),
  };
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

const press = (k: string, mods: Partial<KeyboardEvent> = {}, now = 0, focused: Element | null = null) =>
  handleMainKey(store, key(k, mods).e, now, focused);
const pressed = (k: string, mods: Partial<KeyboardEvent> = {}, focused: Element | null = null) => {
  const ev = key(k, mods);
  const handled = handleMainKey(store, ev.e, 0, focused);
  return { handled, prevented: ev.prevented() };
};
const field = { tagName: 'INPUT' } as unknown as Element;
const entry = (name: string, is_dir = false) => ({ name, is_dir, is_symlink: false, size: 1, mtime: 0 });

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

describe('the order of the key handler', () => {
  it('Ctrl+K and F1 work in a text field, where every other key is left to the field', () => {
    const switcher = vi.spyOn(store.switcher, 'show');
    const manual = vi.spyOn(store.manual, 'show');
    expect(pressed('K', { ctrlKey: true }, field)).toEqual({ handled: true, prevented: true });
    expect(pressed('F1', {}, field)).toEqual({ handled: true, prevented: true });
    expect([switcher.mock.calls.length, manual.mock.calls.length]).toEqual([1, 1]);
    for (const k of ['ArrowDown', 'Tab', 'F7', 'Backspace', 'a', ' ', '+'])
      expect(pressed(k, {}, field)).toEqual({ handled: false, prevented: false });
    expect(store.local.selected).toEqual([]);
    expect(store.files.newFolderPrompt).toBeNull();
  });

  it('Ctrl+K does nothing over the Rename dialog, but opens the switcher over the connect dialog', () => {
    const show = vi.spyOn(store.switcher, 'show');
    store.files.openRename('local', entry('alpha'));
    expect(pressed('k', { ctrlKey: true })).toEqual({ handled: true, prevented: true });
    expect(show).not.toHaveBeenCalled();
    store.files.closeRename();
    store.connect.showDialog();
    press('k', { ctrlKey: true });
    expect(show).toHaveBeenCalledTimes(1);
  });

  it('every handled key has its default prevented, also without the feature behind it', () => {
    store.local.show({
      path: '/h',
      entries: ['alpha', 'beta', 'gamma', 'delta', 'epsilon'].map((n) => entry(n)),
      selected: [],
      history: { back: [], fwd: [] },
      recents: [],
    });
    for (const k of ['F1', 'F2', 'F3', 'F4', 'F5', 'F6', 'Home', 'End', 'PageDown', ' ', 'Enter', 'Backspace', 'x']) {
      expect(pressed(k).prevented, k).toBe(true);
      // F1 opens the manual, which would hold back the keys after it.
      store.manual.close();
    }
    // The transfers feature takes Ctrl+C for copying between the panes.
    expect(pressed('c', { ctrlKey: true }).prevented).toBe(true);
  });

  it('PageDown goes a page of the rows the view fits (14 until it measured), PageUp stops at the top, Space toggles the cursor row', () => {
    store.local.cursor.viewOrder = Array.from({ length: 30 }, (_, i) => `f${String(i).padStart(2, '0')}`);
    press('ArrowDown');
    press('PageDown');
    expect(store.local.selected).toEqual(['f14']);
    press('PageDown');
    press('PageDown');
    expect(store.local.selected).toEqual(['f29']);
    press('Home');
    press('ArrowDown', { shiftKey: true });
    press('ArrowDown', { shiftKey: true });
    press('ArrowUp', { shiftKey: true });
    expect(store.local.selected).toEqual(['f00', 'f01']);
    press(' ');
    expect(store.local.selected).toEqual(['f00']);
    press(' ');
    expect(store.local.selected).toEqual(['f00', 'f01']);
    press('PageUp');
    expect(store.local.selected).toEqual(['f00']);
  });

  it('Ctrl+I of everything leaves nothing and no cursor; Ctrl+A of an empty folder keeps the cursor', () => {
    press('a', { ctrlKey: true });
    press('i', { ctrlKey: true });
    expect(store.local.selected).toEqual([]);
    expect(store.local.cursor.cursor).toBe(-1);
    store.local.cursor.cursor = 2;
    store.local.cursor.viewOrder = [];
    press('a', { ctrlKey: true });
    expect(store.local.cursor.cursor).toBe(2);
  });

  it('"+" and "-" open the mask dialog; F7 opens New folder even with the remote pane active and no tab', () => {
    press('+');
    expect(store.files.maskPrompt).toEqual({ add: true });
    store.files.closeMask();
    press('-');
    expect(store.files.maskPrompt).toEqual({ add: false });
    store.files.closeMask();
    press('Tab');
    press('F7');
    expect(store.files.newFolderPrompt).toEqual({ isLocal: false, value: '' });
  });

  it('Enter goes into the first selected folder and does nothing on a file', () => {
    const shell = new FakeShell().install();
    shell.handlers.list_local = () => [];
    store = new MainStore();
    store.connect.closeDialog();
    store.local.setSource({
      list: () => Promise.resolve({ entries: [], unreadable: 0 }),
      parent: () => Promise.resolve('/'),
      home: () => Promise.resolve('/h'),
    });
    store.local.show({
      path: '/h',
      entries: [entry('a.txt'), entry('sub', true)],
      selected: [],
      history: { back: [], fwd: [] },
      recents: [],
    });
    store.local.cursor.viewOrder = ['sub', 'a.txt'];
    store.local.select(['a.txt']);
    const navigate = vi.spyOn(store.local, 'navigate');
    press('Enter');
    expect(navigate).not.toHaveBeenCalled();
    store.local.select(['a.txt', 'sub']);
    press('Enter');
    expect(navigate).toHaveBeenCalledWith('/h/sub');
  });
});

describe('the transfer keys', () => {
  it("F5 and F6 hand the active pane's selection to the transfers in listing order; Ctrl+C and V copy between the panes", () => {
    store = storeWithRemoteTab([entry('r.txt')], 'u', null);
    const files = [entry('b.txt'), entry('a.txt')];
    store.local.show({ path: '/h', entries: files, selected: [], history: { back: [], fwd: [] }, recents: [] });
    store.local.setViewOrder(['a.txt', 'b.txt']);
    store.local.select(['a.txt', 'b.txt']);
    const send = vi.spyOn(store.transfers, 'transferSelection').mockImplementation(() => {});
    const start = vi.spyOn(store.transfers, 'startTransfers').mockResolvedValue();
    press('F5');
    expect(send).toHaveBeenLastCalledWith('local', files);
    press('F6');
    expect(send).toHaveBeenLastCalledWith('local', files, true);
    press('c', { ctrlKey: true });
    expect(store.status).toMatch(/^Copied 2 items/);
    press('v', { ctrlKey: true });
    expect(store.status).toMatch(/^Paste in the remote pane/);
    press('Tab');
    press('v', { ctrlKey: true });
    expect(start).toHaveBeenCalledWith([entry('a.txt'), entry('b.txt')], true, false, null, '/h');
    // Without a selection F5 sends nothing.
    store.remote.select([]);
    send.mockClear();
    press('F5');
    expect(send).not.toHaveBeenCalled();
  });
});

describe('type-ahead', () => {
  it('extends within a second, restarts after it, and keeps the text when nothing matches', () => {
    const t = new TypeAhead();
    expect(t.feed('A', 10_000)).toBe('a');
    expect(t.feed('b', 10_999)).toBe('ab');
    expect(t.feed('c', 11_999)).toBe('c');
    store.local.cursor.viewOrder = ['Delta', 'delight', 'gamma'];
    press('d', {}, 50_000);
    press('e', {}, 50_500);
    press('L', {}, 50_900);
    press('i', {}, 51_000);
    expect(store.local.selected).toEqual(['delight']);
    press('z', {}, 51_100);
    expect(store.local.selected).toEqual(['delight']);
    expect(store.keys.typeAhead.typed).toBe('deliz');
    press('g', {}, 52_100);
    expect(store.local.selected).toEqual(['gamma']);
  });

  it('"-" and "+" extend a run of typed text, and are the mask keys on their own', () => {
    store.local.cursor.viewOrder = ['file+x', 'file-0100', 'file-0777', 'file.txt'];
    press('f', {}, 1000);
    press('i', {}, 1100);
    press('l', {}, 1200);
    press('e', {}, 1300);
    press('-', {}, 1400);
    press('0', {}, 1500);
    press('7', {}, 1600);
    expect(store.local.selected).toEqual(['file-0777']);
    expect(store.files.maskPrompt).toBeNull();
    press('f', {}, 5000);
    press('+', {}, 5100);
    expect(store.local.selected).toEqual(['file+x']);
    expect(store.files.maskPrompt).toBeNull();
    press('-', {}, 7000);
    expect(store.files.maskPrompt).toEqual({ add: false });
  });

  it('Space and Ctrl+letters never start a search', () => {
    store.local.cursor.viewOrder = ['alpha', 'beta'];
    press(' ', {}, 1000);
    press('b', { altKey: true }, 1100);
    expect(store.local.selected).toEqual([]);
  });
});

describe('the function-key bar', () => {
  const base: FnState = { localActive: true, connected: false, selectedCount: 0, firstIsDir: null };
  it.each([
    ['nothing selected, not connected', base, ['F7']],
    ['a local file', { ...base, selectedCount: 1, firstIsDir: false }, ['F2', 'F3', 'F7', 'Del']],
    [
      'a local folder, connected',
      { ...base, connected: true, selectedCount: 2, firstIsDir: true },
      ['F2', 'F5', 'F6', 'F7', 'Del'],
    ],
    [
      'a remote file',
      { ...base, localActive: false, connected: true, selectedCount: 1, firstIsDir: false },
      ['F2', 'F3', 'F4', 'F5', 'F6', 'F7', 'Del'],
    ],
    ['remote pane without a tab', { ...base, localActive: false }, []],
  ] as const)('%s', (_what, state, enabled) => {
    const keys = ['F2', 'F3', 'F4', 'F5', 'F6', 'F7', 'Del'] as const;
    expect(keys.filter((k) => fkeyEnabled(k, state))).toEqual(enabled);
  });
});

describe('keys the web view would take', () => {
  it.each([
    ['F5', {}, null, true],
    ['r', { ctrlKey: true }, field, true],
    ['f', { ctrlKey: true }, null, true],
    ['F7', {}, field, true],
    ['Backspace', {}, null, true],
    ['Backspace', {}, field, false],
    ['a', { ctrlKey: true }, field, false],
  ] as const)('%s %o in %o is dropped: %s', (k, mods, focus, dropped) => {
    const ev = key(k, mods);
    blockViewKeys(ev.e, focus);
    expect(ev.prevented()).toBe(dropped);
  });
});
