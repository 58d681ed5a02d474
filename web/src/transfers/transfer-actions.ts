// The transfers' window actions: F5 copy and F6 move of the active pane's
// selection, Ctrl/⌘ C and V between the panes, the Transfers window and the
// transfer history.

import { keyCap, type WindowAction } from '../lib/actions';
import type { FileEntry } from '../lib/types';
import type { Side } from '../pane/pane-model.svelte';
import { entriesInListing } from '../files/entries';
import { fkeyEnabled, fnState, type FnHost } from '../keys/fkeys';
import { copiedText, pasteRefusal, type PaneClipboard } from './pane-clipboard';
import type { TransfersStore } from './transfers-store.svelte';

export interface TransferActionHost extends FnHost {
  activeTab(): number | null;
  folder(side: Side): string;
  /** The pane's listing and its selected names. */
  listing(side: Side): { entries: FileEntry[]; selected: string[] };
  status(text: string): void;
  moveSelection(side: Side): void;
  openHistory(): void;
  openTransfersWindow(): void;
}

export function transferActions(transfers: TransfersStore, host: TransferActionHost): WindowAction[] {
  // What Ctrl/⌘ C copied, for the paste in the other pane.
  let clip: PaneClipboard | null = null;
  return [
    {
      id: 'transfers.copy',
      label: 'Copy (upload/download) selection',
      barLabel: 'Copy',
      // A row's menu names the way the copy goes.
      menuLabel: (on) => ((on?.side ?? host.activeSide) === 'local' ? 'Upload →' : '← Download'),
      keys: ['F5'],
      when: (on) => fkeyEnabled('F5', fnState(host, on)),
      run: (how) => {
        const on = how?.on;
        const side = on?.side ?? host.activeSide;
        let chosen: FileEntry[];
        if (on) chosen = [...on.targets];
        else {
          const { entries, selected } = host.listing(side);
          chosen = entriesInListing(selected, entries);
        }
        if (chosen.length > 0) transfers.transferSelection(side, chosen);
      },
    },
    {
      id: 'transfers.move',
      label: 'Move selection (copy then delete)',
      barLabel: 'Move',
      keys: ['F6'],
      when: () => fkeyEnabled('F6', fnState(host)),
      run: () => host.moveSelection(host.activeSide),
    },
    {
      id: 'transfers.copyToClipboard',
      label: 'Copy the selection, paste in the other pane to transfer',
      keys: ['Mod+C'],
      caps: (p) => `${keyCap('Mod+C', p)} \u00b7 ${keyCap('Mod+V', p)}`,
      run: () => {
        const side = host.activeSide;
        const entries = host.selectedEntries(side);
        if (entries.length === 0) return;
        clip = {
          fromLocal: side === 'local',
          entries: entries.map((e) => ({ ...e })),
          dir: host.folder(side),
          session: host.activeTab(),
        };
        host.status(copiedText(entries.length, side === 'local'));
      },
    },
    {
      id: 'transfers.paste',
      label: 'Paste in the other pane to transfer',
      keys: ['Mod+V'],
      run: () => {
        if (!clip) return;
        const refusal = pasteRefusal(clip, host.activeTab(), host.activeSide === 'local');
        if (refusal !== null) host.status(refusal);
        else void transfers.startTransfers(clip.entries, clip.fromLocal, false, null, clip.dir);
      },
    },
    {
      id: 'transfers.window',
      label: 'Transfers window',
      menuLabel: () => 'Transfers window \u2922',
      run: () => host.openTransfersWindow(),
    },
    { id: 'transfers.history', label: 'Transfer history\u2026', run: () => host.openHistory() },
  ];
}
