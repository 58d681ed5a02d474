// The main window's keyboard: moving through the active pane's rows, the
// selection keys, switching panes, the parent and open-folder keys, the path
// editor and jumping to a row by typing its name.

import { joinPath } from '../lib/format';
import type { FileEntry } from '../lib/types';
import type { MainStore } from './store.svelte';
import type { PaneModel } from '../pane/pane-model.svelte';
import { cursorIndex, moveCursor } from './selection';

const TYPE_AHEAD_MS = 1000;
let typed = '';
let typedAt = 0;

function isTextField(el: Element | null): boolean {
  if (!el) return false;
  const tag = el.tagName;
  return tag === 'INPUT' || tag === 'SELECT' || tag === 'TEXTAREA';
}

function firstSelectedEntry(pane: PaneModel): FileEntry | undefined {
  const sel = new Set(pane.selected);
  const name = pane.cursor.viewOrder.find((n) => sel.has(n));
  return name === undefined ? undefined : pane.entries.find((e) => e.name === name);
}

/** Handles one key press on the main window; returns whether it was handled. */
export function handleMainKey(store: MainStore, e: KeyboardEvent, now = Date.now()): boolean {
  if (store.anyDialogOpen || (typeof document !== 'undefined' && isTextField(document.activeElement))) return false;
  const side = store.activeSide;
  const pane = store.pane(side);
  const model = pane.cursor;
  const ctrl = e.ctrlKey || e.metaKey;
  const done = () => {
    e.preventDefault();
    return true;
  };

  if (ctrl && !e.altKey) {
    const k = e.key.toLowerCase();
    if (k === 'a') {
      pane.select([...model.viewOrder]);
      if (model.viewOrder.length > 0) {
        model.anchor = 0;
        model.cursor = model.viewOrder.length - 1;
      }
      return done();
    }
    if (k === 'i') {
      const sel = new Set(pane.selected);
      const inv = model.viewOrder.filter((n) => !sel.has(n));
      pane.select(inv);
      const last = inv.length > 0 ? model.viewOrder.indexOf(inv[inv.length - 1]) : -1;
      model.anchor = last;
      model.cursor = last;
      return done();
    }
    if (k === 'l') {
      store.requestPathEdit();
      return done();
    }
  }

  const move = (target: number) => {
    const next = moveCursor(model, target, e.shiftKey);
    if (next) pane.select(next);
    return done();
  };
  const cur = cursorIndex(model, pane.selected);
  switch (e.key) {
    case 'Tab':
      store.toggleActiveSide();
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
        const sel = pane.selected;
        if (name !== undefined) pane.select(sel.includes(name) ? sel.filter((n) => n !== name) : [...sel, name]);
      }
      return done();
    }
    case 'Backspace':
      if (side === 'local' || store.isConnected) void pane.goUp();
      return done();
    case 'Enter': {
      const entry = firstSelectedEntry(pane);
      if (entry && entry.is_dir && (side === 'local' || store.isConnected)) void pane.navigate(joinPath(pane.path, entry.name));
      return done();
    }
  }

  if (!ctrl && !e.altKey && e.key.length === 1 && /[A-Za-z0-9_.-]/.test(e.key)) {
    typed = now - typedAt < TYPE_AHEAD_MS ? typed + e.key.toLowerCase() : e.key.toLowerCase();
    typedAt = now;
    const i = model.viewOrder.findIndex((n) => n.toLowerCase().startsWith(typed));
    if (i >= 0) {
      pane.select([model.viewOrder[i]]);
      model.anchor = i;
      model.cursor = i;
    }
    return done();
  }
  return false;
}
