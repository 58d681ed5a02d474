// The rows of the keyboard shortcuts dialog, in the order shown, with the
// modifier keys of the platform the window runs on.

import type { PlatformKind } from '../lib/bridge';

/** A key with the platform's command modifier: "Ctrl+K", or "⌘K" on a Mac. */
export function modKey(key: string, platform: PlatformKind): string {
  return platform === 'mac' ? `\u2318${key}` : `Ctrl+${key}`;
}

export function shortcutRows(platform: PlatformKind): (readonly [string, string])[] {
  const mod = (key: string) => modKey(key, platform);
  return [
    ['F5', 'Copy (upload/download) selection'],
    ['F6', 'Move selection (copy then delete)'],
    ['F2', 'Rename (again in the name field: the whole name)'],
    ['F3', 'View file'],
    ['F4', 'Edit remote file (auto-upload on save)'],
    ['F7', 'New folder'],
    ['Del', 'Delete selection'],
    ['Enter', 'Open folder'],
    ['Backspace', 'Parent directory'],
    ['Tab', 'Switch panes'],
    ['\u2191 \u2193', 'Move selection (Shift extends)'],
    ['Home / End', 'First / last item'],
    ['PageUp / PageDown', 'A page up / down (Shift extends)'],
    [`${mod('A')} / ${mod('I')}`, 'Select all / invert'],
    ['Space', 'Toggle current row'],
    ['+ / \u2212', 'Select / deselect by mask'],
    [`${mod('C')} \u00b7 ${mod('V')}`, 'Copy the selection, paste in the other pane to transfer'],
    ['F1', 'User manual'],
    [mod('K'), 'Quick switcher: sites, tabs, bookmarks, actions'],
    [mod('L'), 'Type a path (Tab completes folder names)'],
    ['\u2190 \u2192', 'Previous / next picture in the viewer'],
    ['Esc', 'Close the top dialog or menu'],
    ['type\u2026', 'Jump to a row by name'],
  ];
}
