// The rows of the keyboard shortcuts dialog, in the order shown.

export const SHORTCUT_ROWS: readonly (readonly [string, string])[] = [
  ['F5', 'Copy (upload/download) selection'],
  ['F6', 'Move selection (copy then delete)'],
  ['F2', 'Rename'],
  ['F3', 'View file'],
  ['F4', 'Edit remote file (auto-upload on save)'],
  ['F7', 'New folder'],
  ['Del', 'Delete selection'],
  ['Enter', 'Open folder'],
  ['Backspace', 'Parent directory'],
  ['Tab', 'Switch panes'],
  ['↑ ↓', 'Move selection (Shift extends)'],
  ['Home / End', 'First / last item'],
  ['⌘A / ⌘I', 'Select all / invert'],
  ['Space', 'Toggle current row'],
  ['+ / −', 'Select / deselect by mask'],
  ['Ctrl/⌘ C · V', 'Copy the selection, paste in the other pane to transfer'],
  ['F1', 'User manual'],
  ['Ctrl/⌘ K', 'Quick switcher: sites, tabs, bookmarks, actions'],
  ['Ctrl/⌘ L', 'Type a path (Tab completes folder names)'],
  ['type…', 'Jump to a row by name'],
];
