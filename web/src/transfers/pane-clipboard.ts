// Ctrl/⌘ C and V between the panes: a copy remembers the entries and their
// folder; a paste in the other pane transfers them from that folder.

import type { FileEntry } from '../lib/types';

export interface PaneClipboard {
  fromLocal: boolean;
  entries: FileEntry[];
  dir: string;
  session: number | null;
}

export function copiedText(n: number, fromLocal: boolean): string {
  return `Copied ${n} ${n === 1 ? 'item' : 'items'} — paste (Ctrl/⌘ V) in the ${fromLocal ? 'remote' : 'local'} pane to transfer`;
}

/** Why a paste cannot run now, or null when it can. */
export function pasteRefusal(clip: PaneClipboard, activeTab: number | null, localActive: boolean): string | null {
  if (activeTab === null) return 'Connect to a server to paste';
  if (clip.fromLocal === localActive)
    return `Paste in the ${localActive ? 'remote' : 'local'} pane — copy and paste transfer between the panes`;
  if (!clip.fromLocal && clip.session !== activeTab)
    return "Those remote files are on another tab's server — switch back to it to paste";
  return null;
}
