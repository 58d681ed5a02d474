// The pane keys as window actions: cursor movement, selection, switching
// panes, the parent folder, opening a folder and the path editor. The key
// handler runs them by key; the shortcuts help lists them.

import { keyCap, type WindowAction } from '../lib/actions';
import { joinPath } from '../lib/format';
import type { PaneModel, Side } from '../pane/pane-model.svelte';
import { cursorIndex, moveCursor } from '../pane/selection';
import type { FileEntry } from '../lib/types';

/** What the pane keys need of the window. */
export interface PaneKeyHost {
  readonly activeSide: Side;
  readonly isConnected: boolean;
  /** The file commands' reading of a pane's selection, in display order. */
  readonly files: { selectedEntries(side: Side): FileEntry[] };
  pane(side: Side): PaneModel;
  toggleActiveSide(): void;
  requestPathEdit(): void;
  goUp(side: Side): void;
}

export function paneKeyActions(host: PaneKeyHost): WindowAction[] {
  const active = () => host.pane(host.activeSide);
  const move = (target: (cur: number, pane: PaneModel) => number) => (how?: { shift: boolean }) => {
    const pane = active();
    const next = moveCursor(pane.cursor, target(cursorIndex(pane.cursor, pane.selected), pane), how?.shift ?? false);
    if (next) pane.select(next);
  };
  return [
    {
      id: 'pane.enter',
      label: 'Open folder',
      keys: ['Enter'],
      run: () => {
        const side = host.activeSide;
        const pane = host.pane(side);
        const entry = host.files.selectedEntries(side)[0];
        if (entry && entry.is_dir && (side === 'local' || host.isConnected))
          void pane.navigate(joinPath(pane.path, entry.name));
      },
    },
    {
      id: 'pane.parent',
      label: 'Parent directory',
      keys: ['Backspace'],
      run: () => {
        const side = host.activeSide;
        if (side === 'local' || host.isConnected) host.goUp(side);
      },
    },
    { id: 'pane.switch', label: 'Switch panes', keys: ['Tab'], run: () => host.toggleActiveSide() },
    {
      id: 'pane.down',
      label: 'Next row (Shift extends)',
      caps: '\u2191 \u2193',
      help: 'Move selection (Shift extends)',
      keys: ['ArrowDown'],
      run: move((cur) => (cur === -1 ? 0 : cur + 1)),
    },
    {
      id: 'pane.up',
      label: 'Previous row (Shift extends)',
      keys: ['ArrowUp'],
      run: move((cur) => (cur === -1 ? 0 : cur - 1)),
    },
    {
      id: 'pane.first',
      label: 'First item',
      caps: 'Home / End',
      help: 'First / last item',
      keys: ['Home'],
      run: move(() => 0),
    },
    { id: 'pane.last', label: 'Last item', keys: ['End'], run: move((_c, p) => p.cursor.viewOrder.length - 1) },
    {
      id: 'pane.pageDown',
      label: 'A page down (Shift extends)',
      keys: ['PageDown'],
      run: move((cur, p) => Math.max(cur, 0) + p.pageRows),
    },
    {
      id: 'pane.pageUp',
      label: 'A page up (Shift extends)',
      caps: 'PageUp / PageDown',
      help: 'A page up / down (Shift extends)',
      keys: ['PageUp'],
      run: move((cur, p) => Math.max(cur, 0) - p.pageRows),
    },
    {
      id: 'pane.selectAll',
      label: 'Select all',
      caps: (p) => `${keyCap('Mod+A', p)} / ${keyCap('Mod+I', p)}`,
      help: 'Select all / invert',
      keys: ['Mod+A'],
      run: () => {
        const pane = active();
        const model = pane.cursor;
        pane.select([...model.viewOrder]);
        if (model.viewOrder.length > 0) {
          model.anchor = 0;
          model.cursor = model.viewOrder.length - 1;
        }
      },
    },
    {
      id: 'pane.invert',
      label: 'Invert the selection',
      keys: ['Mod+I'],
      run: () => {
        const pane = active();
        const model = pane.cursor;
        const sel = new Set(pane.selected);
        const inv = model.viewOrder.filter((n) => !sel.has(n));
        pane.select(inv);
        const last = inv.length > 0 ? model.viewOrder.lastIndexOf(inv[inv.length - 1]) : -1;
        model.anchor = last;
        model.cursor = last;
      },
    },
    {
      id: 'pane.toggleRow',
      label: 'Toggle current row',
      keys: ['Space'],
      run: () => {
        const pane = active();
        const cur = cursorIndex(pane.cursor, pane.selected);
        const name = cur >= 0 ? pane.cursor.viewOrder[cur] : undefined;
        if (name === undefined) return;
        const sel = pane.selected;
        pane.select(sel.includes(name) ? sel.filter((n) => n !== name) : [...sel, name]);
      },
    },
    {
      id: 'pane.editPath',
      label: 'Type a path (Tab completes folder names)',
      keys: ['Mod+L'],
      run: () => host.requestPathEdit(),
    },
    // Typing is handled by the key handler itself and Escape by the dialogs
    // and menus; both are declared for the shortcuts help.
    { id: 'pane.typeAhead', label: 'Jump to a row by name', caps: 'type\u2026', run: () => {} },
    { id: 'window.escape', label: 'Close the top dialog or menu', caps: 'Esc', run: () => {} },
  ];
}
