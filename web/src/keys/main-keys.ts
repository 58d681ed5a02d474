// The main window's keyboard: one keydown handler that moves the cursor of the
// active pane, extends and toggles the selection, runs the function keys,
// switches panes, goes to the parent or into a folder and jumps to a row by
// typing its name. Every key it handles has its default action prevented, so
// the web view never reloads, searches or navigates on them.

import { keyName, type ActionRegistry } from '../lib/actions';
import type { PaneModel, Side } from '../pane/pane-model.svelte';
import type { KeysStore } from './keys-store.svelte';
import { isTypeAheadKey, typeAheadMatch } from './typeahead';

/** What the key handler needs of the main window. */
export interface KeyHost {
  readonly activeSide: Side;
  readonly anyDialogOpen: boolean;
  readonly keys: KeysStore;
  readonly actions: ActionRegistry;
  pane(side: Side): PaneModel;
}

export function isTextField(el: Element | null): boolean {
  if (!el) return false;
  const tag = el.tagName;
  return tag === 'INPUT' || tag === 'SELECT' || tag === 'TEXTAREA' || (el as HTMLElement).isContentEditable === true;
}

/** Jumps the active pane to the first name that begins with the text typed so far. */
function typeAhead(host: KeyHost, key: string, now: number): void {
  const pane = host.pane(host.activeSide);
  const model = pane.cursor;
  const i = typeAheadMatch(model.viewOrder, host.keys.typeAhead.feed(key, now));
  if (i < 0) return;
  pane.select([model.viewOrder[i]]);
  model.anchor = i;
  model.cursor = i;
}

/**
 * Handles one key press on the main window; returns whether it was handled.
 * The keys are the window actions': first those that work everywhere (the
 * quick switcher, the manual, the viewer's picture keys), then, while no
 * dialog is open and no text field has the focus, the pane's.
 */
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
  const name = keyName(e);
  if (name === null) return false;
  const how = { shift: e.shiftKey };
  const actions = host.actions;
  const everywhere = actions.forKey(name, true);
  if (everywhere && (actions.run(everywhere.id, how) || everywhere.claims === true)) return done();
  if (host.anyDialogOpen || isTextField(focused)) return false;

  const ctrl = e.ctrlKey || e.metaKey;
  // Inside a run of typed letters "-" and "+" belong to the name
  // ("file-0777"); on their own they are the mask keys.
  if ((e.key === '-' || e.key === '+') && !ctrl && !e.altKey && host.keys.typeAhead.running(now)) {
    typeAhead(host, e.key, now);
    return done();
  }
  // The pane keys act whatever Ctrl, Cmd or Alt say.
  const action = actions.forKey(name, false) ?? (e.key.length > 1 ? actions.forKey(e.key, false) : undefined);
  if (action) {
    actions.run(action.id, how);
    return done();
  }
  if (isTypeAheadKey(e)) {
    typeAhead(host, e.key, now);
    return done();
  }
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
