// The main window's keyboard: one keydown handler that moves the cursor of the
// active pane, extends and toggles the selection, runs the function keys,
// switches panes, goes to the parent or into a folder and jumps to a row by
// typing its name. Every key it handles has its default action prevented, so
// the web view never reloads, searches or navigates on them.

import { joinPath } from '../lib/format';
import type { FileEntry } from '../lib/types';
import type { PaneModel, Side } from '../pane/pane-model.svelte';
import type { FilesStore } from '../files/files-store.svelte';
import { cursorIndex, moveCursor } from '../main/selection';
import type { FunctionKey } from './fkeys';
import type { KeysStore } from './keys-store.svelte';
import { isTypeAheadKey, typeAheadMatch } from './typeahead';

/** What the keys need of the main window. */
export interface KeyHost {
  readonly activeSide: Side;
  readonly isConnected: boolean;
  readonly anyDialogOpen: boolean;
  readonly connectDialogOpen: boolean;
  readonly files: FilesStore;
  readonly keys: KeysStore;
  pane(side: Side): PaneModel;
  toggleActiveSide(): void;
  requestPathEdit(): void;
  goUp(side: Side): void;
}

export function isTextField(el: Element | null): boolean {
  if (!el) return false;
  const tag = el.tagName;
  return tag === 'INPUT' || tag === 'SELECT' || tag === 'TEXTAREA' || (el as HTMLElement).isContentEditable === true;
}

function firstSelected(host: KeyHost): FileEntry | undefined {
  return host.files.selectedEntries(host.activeSide)[0];
}

/** The action of a function key, for the key handler and the function-key bar. */
export function runFunctionKey(host: KeyHost, key: FunctionKey): void {
  const side = host.activeSide;
  const files = host.files;
  const first = firstSelected(host);
  const hooks = files.hooks;
  switch (key) {
    case 'F2':
      if (first) files.openRename(side, first);
      return;
    case 'F3':
      if (first && !first.is_dir) hooks.view?.(side, first);
      return;
    case 'F4':
      if (side === 'remote' && host.isConnected && first && !first.is_dir) hooks.edit?.(first);
      return;
    case 'F5': {
      const entries = files.selectedEntries(side);
      if (!host.isConnected || entries.length === 0) return;
      const p = host.pane(side);
      const sel = new Set(p.selected);
      hooks.transfer?.(
        side,
        p.entries.filter((e) => sel.has(e.name)),
      );
      return;
    }
    case 'F6':
      if (host.isConnected) files.moveSelection(side);
      return;
    case 'F7':
      files.openNewFolder(side);
      return;
    case 'Del':
      files.requestDelete(side, files.selectedEntries(side));
      return;
  }
}

const FUNCTION_KEYS: Readonly<Record<string, FunctionKey>> = {
  F2: 'F2',
  F3: 'F3',
  F4: 'F4',
  F5: 'F5',
  F6: 'F6',
  F7: 'F7',
  Delete: 'Del',
};

/** Handles one key press on the main window; returns whether it was handled. */
export function handleMainKey(
  host: KeyHost,
  e: KeyboardEvent,
  now = Date.now(),
  focused: Element | null = activeElement(),
): boolean {
  const done = () => {
    e.preventDefault();
    return true;
  };
  const ctrl = e.ctrlKey || e.metaKey;
  const hooks = host.keys.hooks;
  const k = e.key.length === 1 ? e.key.toLowerCase() : e.key;

  if (ctrl && !e.altKey && k === 'k') {
    const sw = hooks.switcher;
    if (sw && !sw.isOpen() && !(host.anyDialogOpen && !host.connectDialogOpen)) sw.open();
    return done();
  }
  if ((e.key === 'ArrowLeft' || e.key === 'ArrowRight') && hooks.stepPicture?.(e.key === 'ArrowLeft' ? -1 : 1))
    return done();
  if (e.key === 'F1' && !(hooks.manual?.isOpen() ?? false)) {
    hooks.manual?.open();
    return done();
  }
  if (host.anyDialogOpen || isTextField(focused)) return false;

  const side = host.activeSide;
  const pane = host.pane(side);
  const model = pane.cursor;

  if (ctrl && !e.altKey) {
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
      const last = inv.length > 0 ? model.viewOrder.lastIndexOf(inv[inv.length - 1]) : -1;
      model.anchor = last;
      model.cursor = last;
      return done();
    }
    if (k === 'l') {
      host.requestPathEdit();
      return done();
    }
    if (k === 'c' && hooks.copySelection) {
      hooks.copySelection();
      return done();
    }
    if (k === 'v' && hooks.pasteSelection) {
      hooks.pasteSelection();
      return done();
    }
  }

  const move = (target: number) => {
    const next = moveCursor(model, target, e.shiftKey);
    if (next) pane.select(next);
    return done();
  };
  const typeAhead = (): boolean => {
    const typed = host.keys.typeAhead.feed(e.key, now);
    const i = typeAheadMatch(model.viewOrder, typed);
    if (i >= 0) {
      pane.select([model.viewOrder[i]]);
      model.anchor = i;
      model.cursor = i;
    }
    return done();
  };
  // Inside a run of typed letters "-" and "+" belong to the name
  // ("file-0777"); on their own they are the mask keys below.
  if ((e.key === '-' || e.key === '+') && !ctrl && !e.altKey && host.keys.typeAhead.running(now)) return typeAhead();

  const cur = cursorIndex(model, pane.selected);
  switch (e.key) {
    case 'Tab':
      host.toggleActiveSide();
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
      return move(Math.max(cur, 0) + pane.pageRows);
    case 'PageUp':
      return move(Math.max(cur, 0) - pane.pageRows);
    case ' ': {
      const name = cur >= 0 ? model.viewOrder[cur] : undefined;
      if (name !== undefined) {
        const sel = pane.selected;
        pane.select(sel.includes(name) ? sel.filter((n) => n !== name) : [...sel, name]);
      }
      return done();
    }
    case '+':
      host.files.openMask(true);
      return done();
    case '-':
      host.files.openMask(false);
      return done();
    case 'Backspace':
      if (side === 'local' || host.isConnected) host.goUp(side);
      return done();
    case 'Enter': {
      const entry = firstSelected(host);
      if (entry && entry.is_dir && (side === 'local' || host.isConnected))
        void pane.navigate(joinPath(pane.path, entry.name));
      return done();
    }
  }
  const fk = FUNCTION_KEYS[e.key];
  if (fk !== undefined) {
    runFunctionKey(host, fk);
    return done();
  }

  if (isTypeAheadKey(e)) return typeAhead();
  return false;
}

function activeElement(): Element | null {
  return typeof document !== 'undefined' ? document.activeElement : null;
}

/**
 * Keys the web view would act on by itself (reload, find, caret browsing,
 * help, history back) have no use in this window: their default is dropped
 * wherever the focus is, also inside dialogs and text fields. Backspace keeps
 * its editing meaning in text fields.
 */
export function blockViewKeys(e: KeyboardEvent, focused: Element | null = activeElement()): void {
  const ctrl = e.ctrlKey || e.metaKey;
  const k = e.key.length === 1 ? e.key.toLowerCase() : e.key;
  const fkey = /^F([1-9]|1[0-2])$/.test(e.key);
  const viewCombo = ctrl && (k === 'r' || k === 'f' || k === 'g' || k === 'p');
  const historyNav = e.altKey && (e.key === 'ArrowLeft' || e.key === 'ArrowRight');
  const backspace = e.key === 'Backspace' && !isTextField(focused);
  if (fkey || viewCombo || historyNav || backspace) e.preventDefault();
}
