// The actions of the window's own parts and of the features composed into
// it that have no action module of their own yet: connecting, the Sync and
// Tools menus, settings and help. Each is declared once here and
// read by id by the menus, the quick switcher and the key handler.

import type { WindowAction } from '../lib/actions';
import type { OpenFlag } from '../lib/open-flag.svelte';
import type { ConnectStore } from '../connect/connect-store.svelte';
import type { NotesStore } from '../help/notes/notes-store.svelte';
import type { KeysStore } from '../keys/keys-store.svelte';
import type { SessionsStore } from '../sessions/sessions-store.svelte';
import type { PrefsStore } from '../settings/prefs-store.svelte';
import type { KeepUpStore } from '../sync/keepup-store.svelte';
import type { SyncStore } from '../sync/sync-store.svelte';
import type { TabsStore } from '../tabs/tabs-store.svelte';
import type { ToolsStore } from '../tools/tools-store.svelte';

/** What these actions read and run of the main window (the main store gives it). */
export interface WindowActionsHost {
  readonly isConnected: boolean;
  readonly anyDialogOpen: boolean;
  readonly connectDialogOpen: boolean;
  readonly syncBrowsing: boolean;
  readonly switcher: Pick<OpenFlag, 'open' | 'show'>;
  readonly manual: Pick<OpenFlag, 'open' | 'show'>;
  readonly hostKeys: Pick<OpenFlag, 'show'>;
  readonly connect: Pick<ConnectStore, 'openDialog' | 'newSiteForm'>;
  readonly sync: Pick<SyncStore, 'open'>;
  readonly keepUp: Pick<KeepUpStore, 'info' | 'stop' | 'openDialog'>;
  readonly tools: Pick<ToolsStore, 'openFind' | 'openConsole'>;
  readonly tabs: Pick<TabsStore, 'active'>;
  readonly sessions: Pick<SessionsStore, 'disconnectActive'>;
  readonly prefs: Pick<PrefsStore, 'current' | 'toggleHidden' | 'openDialog'>;
  readonly keys: Pick<KeysStore, 'openShortcuts'>;
  readonly notes: Pick<NotesStore, 'hasRunningNotes' | 'showWhatsNew'>;
  compareFolders(): void;
  toggleSyncBrowsing(): void;
  openTerminal(): void;
}

/** The Sync menu, by action id. */
export const SYNC_MENU: readonly string[] = ['sync.open', 'sync.compare', 'sync.browse', 'keepup.toggle'];
/** The Tools menu, by action id. */
export const TOOLS_MENU: readonly string[] = [
  'tools.find',
  'tools.console',
  'tools.terminal',
  'transfers.history',
  'transfers.window',
];

export function windowActions(s: WindowActionsHost): WindowAction[] {
  const connected = () => s.isConnected;
  return [
    {
      id: 'switcher.open',
      label: 'Quick switcher: sites, tabs, bookmarks, actions',
      keys: ['Mod+K'],
      global: true,
      claims: true,
      // Also over the connect dialog, but over no other dialog.
      when: () => !s.switcher.open && !(s.anyDialogOpen && !s.connectDialogOpen),
      run: () => s.switcher.show(),
    },
    {
      id: 'help.manual',
      label: 'User manual',
      detail: 'F1',
      keys: ['F1'],
      global: true,
      when: () => !s.manual.open,
      shown: () => true,
      run: () => s.manual.show(),
    },
    { id: 'connect.new', label: 'New connection\u2026', detail: 'Connect dialog', run: () => s.connect.openDialog() },
    {
      id: 'connect.newSite',
      label: 'New site\u2026',
      detail: 'empty Connect form',
      run: () => {
        s.connect.openDialog();
        s.connect.newSiteForm();
      },
    },
    { id: 'sync.open', label: 'Synchronize\u2026', when: connected, run: () => s.sync.open() },
    { id: 'sync.compare', label: 'Compare folders', when: connected, run: () => s.compareFolders() },
    {
      id: 'sync.browse',
      label: () => `${s.syncBrowsing ? 'Turn off' : 'Turn on'} synchronized browsing`,
      menuLabel: () => `${s.syncBrowsing ? '\u2713 ' : ''}Synchronized browsing`,
      when: connected,
      run: () => s.toggleSyncBrowsing(),
    },
    {
      id: 'keepup.toggle',
      label: () => (s.keepUp.info !== null ? 'Stop keeping remote up to date' : 'Keep remote folder up to date\u2026'),
      when: connected,
      run: () => (s.keepUp.info !== null ? s.keepUp.stop() : s.keepUp.openDialog()),
    },
    { id: 'tools.find', label: 'Find files\u2026', when: connected, run: () => s.tools.openFind() },
    { id: 'tools.console', label: 'Console\u2026', when: connected, run: () => s.tools.openConsole() },
    {
      id: 'tools.terminal',
      label: 'Open in Terminal',
      // A terminal logs in over SSH: only where the server runs commands.
      when: () => connected() && (s.tabs.active?.features.exec ?? false),
      run: () => s.openTerminal(),
    },
    {
      id: 'tabs.disconnect',
      label: 'Disconnect',
      detail: () => s.tabs.active?.label ?? '',
      when: connected,
      run: () => s.sessions.disconnectActive(),
    },
    {
      id: 'prefs.hidden',
      label: () => `${s.prefs.current.show_hidden ? 'Hide' : 'Show'} hidden files`,
      run: () => s.prefs.toggleHidden(),
    },
    { id: 'settings.hostKeys', label: 'Trusted host keys\u2026', run: () => s.hostKeys.show() },
    { id: 'prefs.open', label: 'Preferences\u2026', run: () => s.prefs.openDialog() },
    { id: 'keys.shortcuts', label: 'Keyboard shortcuts', run: () => s.keys.openShortcuts() },
    {
      id: 'notes.whatsNew',
      label: "What's new",
      when: () => s.notes.hasRunningNotes,
      run: () => s.notes.showWhatsNew(),
    },
  ];
}
