// The file commands' window actions: F2 rename, F7 new folder, Del delete
// and the mask keys, each on the active pane.

import type { WindowAction } from '../lib/actions';
import { fkeyEnabled, fnState, type FnHost } from '../keys/fkeys';
import type { FilesStore } from './files-store.svelte';

export function fileActions(files: FilesStore, host: FnHost): WindowAction[] {
  const first = () => files.selectedEntries(host.activeSide)[0];
  return [
    {
      id: 'files.rename',
      label: 'Rename',
      help: 'Rename (again in the name field: the whole name)',
      keys: ['F2'],
      when: () => fkeyEnabled('F2', fnState(host)),
      run: () => {
        const entry = first();
        if (entry) files.openRename(host.activeSide, entry);
      },
    },
    {
      id: 'files.newFolder',
      label: 'New folder',
      keys: ['F7'],
      // The key opens the dialog also where the button is disabled; the
      // command then says why it failed.
      barWhen: () => fkeyEnabled('F7', fnState(host)),
      run: () => files.openNewFolder(host.activeSide),
    },
    {
      id: 'files.delete',
      label: 'Delete selection',
      barLabel: 'Delete',
      keys: ['Delete'],
      caps: 'Del',
      when: () => fkeyEnabled('Del', fnState(host)),
      run: () => files.requestDelete(host.activeSide, files.selectedEntries(host.activeSide)),
    },
    {
      id: 'files.selectMask',
      label: 'Select by mask',
      caps: '+ / \u2212',
      help: 'Select / deselect by mask',
      keys: ['+'],
      run: () => files.openMask(true),
    },
    {
      id: 'files.deselectMask',
      label: 'Deselect by mask',
      keys: ['-'],
      caps: '\u2212',
      run: () => files.openMask(false),
    },
  ];
}
