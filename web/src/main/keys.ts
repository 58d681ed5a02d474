// The main window's keyboard: moving through the active pane's rows, the
// selection keys, switching panes, the parent and open-folder keys, the path
// editor and jumping to a row by typing its name.

import { joinPath } from '../lib/format';
import type { FileEntry } from '../lib/types';
import type { MainStore, Side } from './store.svelte';
import { cursorIndex, moveCursor } from './selection';

const TYPE_AHEAD_MS = 1000;
let typed = '';
let typedAt = 0;

function isTextField(el: Element | null): boolean {
  if (!el) return false;
  const tag = el.tagName;
  return tag === 'INPUT' || tag === 'SELECT' || tag === 'TEXTAREA';
}

function sideOf(store: MainStore): Side {
  return store.localPaneActive ? 'local' : 'remote';
}

function selectedOf(store: MainStore, side: Side): string[] {
  return side === 'local' ? store.localSelection : store.remoteSelection;
}

function setSelected(store: MainStore, side: Side, names: string[]): void {
  if (side === 'local') store.localSelection = names;
  else store.remoteSelection = names;
}

function firstSelectedEntry(store: MainStore, side: Side): FileEntry | undefined {
  const model = store.selection[side];
  const sel = new Set(selectedOf(store, side));
  const entries = side === 'local' ? store.localPane.entries : store.remotePane.entries;
  const byName = new Map(entries.map((e) => [e.name, e]));
  const name = model.viewOrder.find((n) => sel.has(n));
  return name === undefined ? undefined : byName.get(name);
}

export function anyDialogOpen(store: MainStore): boolean {
  return store.connectDialogOpen || store.hostKeysOpen || store.prefsOpen;
}

/** Handles one key press on the main window; returns whether it was handled. */
export function handleMainKey(store: MainStore, e: KeyboardEvent, now = Date.now()): boolean {
  if (anyDialogOpen(store) || (typeof document !== 'undefined' && isTextField(document.activeElement))) return false;
  const side = sideOf(store);
  const model = store.selection[side];
  const ctrl = e.ctrlKey || e.metaKey;
  const done = () => {
    e.preventDefault();
    return true;
  };

  if (ctrl && !e.altKey) {
    const k = e.key.toLowerCase();
    if (k === 'a') {
      setSelected(store, side, [...model.viewOrder]);
      if (model.viewOrder.length > 0) {
        model.anchor = 0;
        model.cursor = model.viewOrder.length - 1;
      }
      return done();
    }
    if (k === 'i') {
      const sel = new Set(selectedOf(store, side));
      const inv = model.viewOrder.filter((n) => !sel.has(n));
      setSelected(store, side, inv);
      const last = inv.length > 0 ? model.viewOrder.indexOf(inv[inv.length - 1]) : -1;
      model.anchor = last;
      model.cursor = last;
      return done();
    }
    if (k === 'l') {
      store.pathEditRequest += 1;
      return done();
    }
  }

  const move = (target: number) => {
    const next = moveCursor(model, target, e.shiftKey);
    if (next) setSelected(store, side, next);
    return done();
  };
  const cur = cursorIndex(model, selectedOf(store, side));
  switch (e.key) {
    case 'Tab':
      store.localPaneActive = !store.localPaneActive;
      return done();
    case 'ArrowDown':
      return move(cur === -1 ? 0 : cur + 1);
    case 'ArrowUp':
      return move(cur === -1 ? 0 : cur - 1);
    case 'Home':
      return move(0);
    case 'End':
      return move(model.viewOrder.length - 1);
    case 'PageDown':
      return move(Math.max(cur, 0) + 14);
    case 'PageUp':
      return move(Math.max(cur, 0) - 14);
    case ' ': {
      if (cur >= 0) {
        const name = model.viewOrder[cur];
        const sel = selectedOf(store, side);
        if (name !== undefined) setSelected(store, side, sel.includes(name) ? sel.filter((n) => n !== name) : [...sel, name]);
      }
      return done();
    }
    case 'Backspace':
      if (side === 'local') void store.goLocalParent();
      else if (store.isConnected) void store.goRemoteParent();
      return done();
    case 'Enter': {
      const entry = firstSelectedEntry(store, side);
      if (entry && entry.is_dir) {
        if (side === 'local') void store.navigateLocal(joinPath(store.localPane.path, entry.name));
        else if (store.isConnected) void store.navigateRemote(joinPath(store.remotePane.path, entry.name));
      }
      return done();
    }
  }

  if (!ctrl && !e.altKey && e.key.length === 1 && /[A-Za-z0-9_.-]/.test(e.key)) {
    typed = now - typedAt < TYPE_AHEAD_MS ? typed + e.key.toLowerCase() : e.key.toLowerCase();
    typedAt = now;
    const i = model.viewOrder.findIndex((n) => n.toLowerCase().startsWith(typed));
    if (i >= 0) {
      setSelected(store, side, [model.viewOrder[i]]);
      model.anchor = i;
      model.cursor = i;
    }
    return done();
  }
  return false;
}
