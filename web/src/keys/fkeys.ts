// The function keys F2 to F7 and Del, and when the function-key bar's buttons
// are enabled.

export type FunctionKey = 'F2' | 'F3' | 'F4' | 'F5' | 'F6' | 'F7' | 'Del';

export interface FnState {
  localActive: boolean;
  connected: boolean;
  /** Selected names in the active pane. */
  selectedCount: number;
  /** Whether the first selected entry (display order) is a folder; null without one. */
  firstIsDir: boolean | null;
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

export interface FnButton {
  key: FunctionKey;
  label: string;
}

export const FN_BUTTONS: readonly FnButton[] = [
  { key: 'F2', label: 'Rename' },
  { key: 'F3', label: 'View' },
  { key: 'F4', label: 'Edit' },
  { key: 'F5', label: 'Copy' },
  { key: 'F6', label: 'Move' },
  { key: 'F7', label: 'New folder' },
  { key: 'Del', label: 'Delete' },
];
