// The offer to reopen the last run's tabs: read once at start, shown in the
// connect dialog while nothing is connected, and kept up to date for the
// next run as tabs open and close and the folders change.

import { storageGet, storageSet } from '../lib/storage';
import type { WindowHooks, WindowPart } from '../lib/parts';
import type { Site } from '../sites/sites';
import { readLastSession, type LastSession, type LastSessionTab } from '../tabs/tabs';

/** What the offer needs of the window. */
export interface ReopenHost extends WindowHooks {
  /** The saved sites, and whether they have loaded yet. */
  sites(): readonly Site[];
  sitesLoaded(): boolean;
  /** Whether a tab is open now (the offer is for an empty window only). */
  connected(): boolean;
  /**
   * Connects to a saved site as a double-click on it does (a password it
   * has not saved is asked for first), opening in `path` when given; true
   * when a tab opened; `loaded` runs once the site is in the form.
   */
  connectSite(site: Site, path: string | undefined, loaded: () => void): Promise<boolean>;
  /** Shows the connect dialog (after a failed attempt). */
  showConnectDialog(): void;
  activeTab(): number | null;
  switchTab(id: number): void;
  navigateLocal(path: string): void;
  /** The open tabs and both folders now, and whether any tab was opened this run. */
  record(): LastSession;
  openedThisRun(): boolean;
}

export class ReopenStore implements WindowPart {
  #offer = $state.raw<LastSession | null>(null);
  #running = $state(false);
  readonly #host: ReopenHost;

  constructor(host: ReopenHost) {
    this.#host = host;
  }

  /** Reads the last run's tabs; called before the window first shows. */
  load(): void {
    this.#offer = readLastSession(storageGet('last-session'));
  }

  /** Keeps the open tabs for the next run once a tab was opened in this one. */
  start(): () => void {
    return $effect.root(() => {
      $effect(() => {
        const record = this.#host.record();
        if (this.#host.openedThisRun()) storageSet('last-session', JSON.stringify(record));
      });
    });
  }

  get offer(): LastSession | null {
    return this.#offer;
  }
  /** The tabs of the last run are being opened again, one after another. */
  get running(): boolean {
    return this.#running;
  }

  /** The last session's tabs whose site still exists; none until the sites have loaded or while connected. */
  get offeredTabs(): LastSessionTab[] {
    const offer = this.#offer;
    if (!offer || this.#host.connected() || !this.#host.sitesLoaded()) return [];
    const names = new Set(this.#host.sites().map((s) => s.name));
    return offer.tabs.filter((t) => names.has(t.site));
  }

  /** Hides the offer for the rest of the run. */
  dismiss(): void {
    this.#offer = null;
  }

  /** Opens the tabs of the last run again, from their saved sites, and brings the one in front back to the front. */
  async reopen(): Promise<void> {
    const offer = this.#offer;
    this.#offer = null;
    if (!offer) return;
    this.#running = true;
    try {
      await this.#reopen(offer);
    } finally {
      this.#running = false;
    }
  }

  async #reopen(offer: LastSession): Promise<void> {
    let opened = 0;
    let activeId: number | null = null;
    for (const entry of offer.tabs) {
      const site = this.#host.sites().find((s) => s.name === entry.site);
      if (!site) continue;
      const ok = await this.#host.connectSite(site, entry.path !== '' ? entry.path : undefined, () =>
        this.#host.status(`Reopening \u201c${entry.site}\u201d\u2026`),
      );
      if (!ok) {
        this.#host.showConnectDialog();
        return;
      }
      opened += 1;
      if (entry.active) activeId = this.#host.activeTab();
    }
    if (offer.local) this.#host.navigateLocal(offer.local);
    if (activeId !== null) this.#host.switchTab(activeId);
    this.#host.status(`Reopened ${opened} session(s)`);
  }
}
