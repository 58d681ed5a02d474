// The function keys F2 to F7 and Del: when each may run (the same rule for
// its key and its button on the function-key bar, except F7's key), and the
// order of the bar. Their actions are declared by the features behind them.

import type { ActionSubject } from '../lib/actions';
import type { FileEntry } from '../lib/types';

export type FunctionKey = 'F2' | 'F3' | 'F4' | 'F5' | 'F6' | 'F7' | 'Del';

export interface FnState {
  localActive: boolean;
  connected: boolean;
  /** Selected names in the active pane. */
  selectedCount: number;
  /** Whether the first selected entry (display order) is a folder; null without one. */
  firstIsDir: boolean | null;
}

/** What the function keys read of the window. */
export interface FnHost {
  readonly activeSide: 'local' | 'remote';
  readonly isConnected: boolean;
  /** The active pane's selected entries in display order. */
  selectedEntries(side: 'local' | 'remote'): FileEntry[];
}

/**
 * What the rules read: the active pane's selection, or the row a menu was
 * opened on (its entry first, as the keys take the first selected one).
 */
export function fnState(host: FnHost, on?: ActionSubject): FnState {
  const s = subjectOf(host, on);
  return {
    localActive: s.side === 'local',
    connected: host.isConnected,
    selectedCount: s.targets.length,
    firstIsDir: s.entry ? s.entry.is_dir : null,
  };
}

/** What an action acts on: the menu's row, else the active pane's selection (its first entry, if any). */
export function subjectOf(
  host: FnHost,
  on?: ActionSubject,
): { side: 'local' | 'remote'; entry: FileEntry | undefined; targets: readonly FileEntry[] } {
  if (on) return on;
  const targets = host.selectedEntries(host.activeSide);
  return { side: host.activeSide, entry: targets[0], targets };
}

export function fkeyEnabled(key: FunctionKey, s: FnState): boolean {
  const firstFile = s.firstIsDir === false;
  switch (key) {
    case 'F2':
    case 'Del':
      return s.selectedCount > 0;
    case 'F3':
      return firstFile;
    case 'F4':
      return !s.localActive && s.connected && firstFile;
    case 'F5':
    case 'F6':
      return s.connected && s.selectedCount > 0;
    case 'F7':
      return s.localActive || s.connected;
  }
}

/** The function-key bar's buttons, by action id, in order. */
export const FN_BAR: readonly string[] = [
  'files.rename',
  'viewer.view',
  'viewer.edit',
  'transfers.copy',
  'transfers.move',
  'files.newFolder',
  'files.delete',
];
