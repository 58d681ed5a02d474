// The quick switcher's entries, built from the main window's state each time
// it changes while the palette is open: the other open tabs, the saved sites,
// the bookmarks of both sides and the window's actions, read by id from the
// window's action registry (an action that is not offered now, or whose
// feature this window does not have, is not listed).

import { storageGet } from '../lib/storage';
import { readBookmarks } from '../pane/address';
import { siteDetail } from '../sites/sites';
import type { ActionRegistry } from '../lib/actions';
import type { ConnectStore } from '../connect/connect-store.svelte';
import type { PaneModel } from '../pane/pane-model.svelte';
import type { SessionsStore } from '../sessions/sessions-store.svelte';
import type { SitesStore } from '../sites/sites-store.svelte';
import type { TabsStore } from '../tabs/tabs-store.svelte';
import type { SwitcherItem } from './rank';

/** What the switcher lists and runs of the main window (the main store gives it). */
export interface SwitcherSource {
  readonly tabs: Pick<TabsStore, 'tabs' | 'activeId' | 'active'>;
  readonly sessions: Pick<SessionsStore, 'switchTab'>;
  readonly sites: Pick<SitesStore, 'sites' | 'connectSite'>;
  readonly connect: Pick<ConnectStore, 'showDialog' | 'closeDialog'>;
  readonly local: Pick<PaneModel, 'navigate'>;
  readonly remote: Pick<PaneModel, 'navigate'>;
  readonly isConnected: boolean;
  readonly actions: ActionRegistry;
}

/** The switcher's actions, by window action id, in the order it lists them. */
export const SWITCHER_ACTIONS: readonly string[] = [
  'connect.new',
  'connect.newSite',
  'sync.open',
  'sync.compare',
  'sync.browse',
  'keepup.toggle',
  'tools.find',
  'tools.console',
  'tools.terminal',
  'tabs.disconnect',
  'transfers.window',
  'transfers.history',
  'prefs.hidden',
  'settings.hostKeys',
  'prefs.open',
  'keys.shortcuts',
  'help.manual',
  'notes.whatsNew',
  'support.diagnostics',
];

/** Every entry of the switcher, in the order it lists them without a query. */
export function switcherItems(s: SwitcherSource): SwitcherItem[] {
  const items: SwitcherItem[] = [];
  for (const tab of s.tabs.tabs) {
    if (tab.id === s.tabs.activeId) continue;
    items.push({ group: 'Open tabs', label: tab.label, detail: tab.where, run: () => s.sessions.switchTab(tab.id) });
  }
  for (const site of s.sites.sites) {
    items.push({
      group: 'Saved sites',
      label: site.name,
      detail: siteDetail(site),
      run: () => {
        s.connect.showDialog();
        void s.sites.connectSite(site);
      },
    });
  }
  // Bookmarks and actions are picked from over the connect dialog too; it closes first.
  const closingConnect = (run: () => void) => () => {
    s.connect.closeDialog();
    run();
  };
  for (const path of readBookmarks(storageGet('bm.local')))
    items.push({
      group: 'Bookmarks',
      label: path,
      detail: 'local',
      run: closingConnect(() => void s.local.navigate(path)),
    });
  if (s.isConnected) {
    const where = s.tabs.active?.label ?? '';
    for (const path of readBookmarks(storageGet('bm.remote')))
      items.push({
        group: 'Bookmarks',
        label: path,
        detail: where,
        run: closingConnect(() => void s.remote.navigate(path)),
      });
  }
  const actions = s.actions;
  for (const id of SWITCHER_ACTIONS) {
    if (!actions.shown(id)) continue;
    items.push({
      group: 'Actions',
      label: actions.label(id),
      detail: actions.detail(id),
      run: closingConnect(() => void actions.run(id)),
    });
  }
  return items;
}
