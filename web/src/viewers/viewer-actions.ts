// The viewer's window actions: F3 view, F4 edit, and the arrow keys that
// step through the pictures of a folder while one is shown.

import type { WindowAction } from '../lib/actions';
import { fkeyEnabled, fnState, subjectOf, type FnHost } from '../keys/fkeys';
import type { ViewerStore } from './viewer-store.svelte';

export function viewerActions(viewer: ViewerStore, host: FnHost): WindowAction[] {
  return [
    {
      id: 'viewer.view',
      label: 'View file',
      barLabel: 'View',
      menuLabel: () => 'View',
      keys: ['F3'],
      when: (on) => fkeyEnabled('F3', fnState(host, on)),
      run: (how) => {
        const { side, entry } = subjectOf(host, how?.on);
        if (entry && !entry.is_dir) void viewer.viewEntry(side, entry);
      },
    },
    {
      id: 'viewer.edit',
      label: 'Edit remote file (auto-upload on save)',
      barLabel: 'Edit',
      menuLabel: () => 'Edit',
      keys: ['F4'],
      when: (on) => fkeyEnabled('F4', fnState(host, on)),
      run: (how) => {
        const { side, entry } = subjectOf(host, how?.on);
        if (side === 'remote' && entry && !entry.is_dir) void viewer.editRemote(entry);
      },
    },
    {
      id: 'viewer.prevPicture',
      label: 'Previous / next picture in the viewer',
      keys: ['ArrowLeft'],
      caps: '\u2190 \u2192',
      global: true,
      when: () => viewer.showsPicture,
      run: () => void viewer.stepPicture(-1),
    },
    {
      id: 'viewer.nextPicture',
      label: 'Next picture in the viewer',
      keys: ['ArrowRight'],
      global: true,
      when: () => viewer.showsPicture,
      run: () => void viewer.stepPicture(1),
    },
  ];
}
