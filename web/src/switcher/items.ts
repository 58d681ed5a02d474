// The quick switcher's entries, built from the main window's state each time
// it changes while the palette is open: the other open tabs, the saved sites,
// the bookmarks of both sides and the window's actions. This is the one list
// of the switcher's actions; each runs the same store function as the menu
// or button that offers it elsewhere, and an action whose feature this window
// does not have is not listed.

import { storageGet } from '../lib/storage';
import { readBookmarks } from '../pane/address';
import { siteDetail } from '../sites/sites';
import type { MainStore } from '../main/store.svelte';
import type { SwitcherItem } from './rank';

type Action = { label: string; detail?: string; when?: boolean; run: () => void };

function windowActions(s: MainStore): Action[] {
  const connected = s.isConnected;
  const tab = s.tabs.active;
  const manual = s.keys.hooks.manual;
  return [
    { label: 'New connection…', detail: 'Connect dialog', run: () => s.connect.openDialog() },
    {
      label: 'New site…',
      detail: 'empty Connect form',
      run: () => {
        s.connect.openDialog();
        s.connect.newSiteForm();
      },
    },
    { label: 'Synchronize…', when: connected, run: () => s.sync.open() },
    { label: 'Compare folders', when: connected, run: () => s.compareFolders() },
    {
      label: `${s.syncBrowsing ? 'Turn off' : 'Turn on'} synchronized browsing`,
      when: connected,
      run: () => s.toggleSyncBrowsing(),
    },
    s.keepUp.info !== null
      ? { label: 'Stop keeping remote up to date', when: connected, run: () => s.keepUp.stop() }
      : { label: 'Keep remote folder up to date…', when: connected, run: () => s.keepUp.openDialog() },
    { label: 'Find files…', when: connected, run: () => s.tools.openFind() },
    { label: 'Console…', when: connected, run: () => s.tools.openConsole() },
    { label: 'Open in Terminal', when: connected && tab?.proto === 'sftp', run: () => s.openTerminal() },
    { label: 'Disconnect', detail: tab?.label ?? '', when: connected, run: () => s.disconnectActive() },
    { label: 'Transfers window', run: () => s.openTransfersWindow() },
    { label: 'Transfer history…', run: () => s.openHistory() },
    {
      label: `${s.prefs.current.show_hidden ? 'Hide' : 'Show'} hidden files`,
      run: () => s.prefs.toggleHidden(),
    },
    { label: 'Trusted host keys…', run: () => s.openHostKeys() },
    { label: 'Preferences…', run: () => s.prefs.openDialog() },
    { label: 'Keyboard shortcuts', run: () => s.keys.openShortcuts() },
    { label: 'User manual', detail: 'F1', when: manual !== undefined, run: () => manual?.open() },
    { label: "What's new", when: s.notes.hasRunningNotes, run: () => s.notes.showWhatsNew() },
    { label: 'Copy diagnostics', detail: 'for a bug report', run: () => void s.copyDiagnostics() },
  ];
}

/** Every entry of the switcher, in the order it lists them without a query. */
export function switcherItems(s: MainStore): SwitcherItem[] {
  const items: SwitcherItem[] = [];
  for (const tab of s.tabs.tabs) {
    if (tab.id === s.tabs.activeId) continue;
    items.push({ group: 'Open tabs', label: tab.label, detail: tab.where, run: () => s.switchTab(tab.id) });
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
  for (const a of windowActions(s)) {
    if (a.when === false) continue;
    items.push({ group: 'Actions', label: a.label, detail: a.detail ?? '', run: closingConnect(a.run) });
  }
  return items;
}
