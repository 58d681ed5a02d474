// The support actions, declared once: the menus, the quick switcher and the
// shortcuts help find them by id.

import type { WindowAction } from '../lib/actions';
import type { SupportStore } from './support-store.svelte';

export function supportActions(s: SupportStore): WindowAction[] {
  return [
    {
      id: 'support.diagnostics',
      label: 'Copy diagnostics',
      detail: 'for a bug report',
      run: () => void s.copyDiagnostics(),
    },
    { id: 'support.logFolder', label: 'Open log folder', run: () => void s.openLogFolder() },
  ];
}
