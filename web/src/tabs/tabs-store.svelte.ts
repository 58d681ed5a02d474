// The open session tabs, which one is in front, and what each tab's remote
// pane showed while it was behind.

import type { PaneView } from '../pane/pane-model.svelte';
import { neighbourAfterClose, siteKey, type LastSession, type SessionTab } from './tabs';

/** A tab's remote side while another tab is in front. */
export interface TabView {
  pane: PaneView;
  home: string;
}

export class TabsStore {
  #tabs = $state.raw<SessionTab[]>([]);
  #activeId = $state<number | null>(null);
  #active = $derived(this.#tabs.find((t) => t.id === this.#activeId) ?? null);
  #views = new Map<number, TabView>();
  #openedThisRun = false;

  get tabs(): SessionTab[] {
    return this.#tabs;
  }
  get activeId(): number | null {
    return this.#activeId;
  }
  get active(): SessionTab | null {
    return this.#active;
  }
  /** Whether a tab was opened since the program started: only then is the open set worth keeping. */
  get openedThisRun(): boolean {
    return this.#openedThisRun;
  }

  add(tab: SessionTab): void {
    this.#tabs = [...this.#tabs, tab];
    this.#activeId = tab.id;
    this.#openedThisRun = true;
  }

  activate(id: number | null): void {
    this.#activeId = id;
  }

  /** Removes a tab; gives the tab that should come to the front when it was the active one, else undefined. */
  remove(id: number): { found: boolean; next: SessionTab | null | undefined } {
    this.#views.delete(id);
    const pos = this.#tabs.findIndex((t) => t.id === id);
    if (pos < 0) return { found: false, next: undefined };
    const wasActive = this.#activeId === id;
    this.#tabs = this.#tabs.filter((t) => t.id !== id);
    if (!wasActive) return { found: true, next: undefined };
    this.#activeId = null;
    const next = this.#tabs.length > 0 ? this.#tabs[neighbourAfterClose(pos, this.#tabs.length)] : null;
    return { found: true, next };
  }

  saveView(id: number, view: TabView): void {
    this.#views.set(id, view);
  }

  viewOf(id: number): TabView | undefined {
    return this.#views.get(id);
  }

  siteInfo(id: number): { site: string | null; siteLabel: string } {
    const tab = this.#tabs.find((t) => t.id === id);
    return { site: siteKey(tab), siteLabel: tab ? tab.label : 'that server' };
  }

  /** The record kept for the next start: saved-site tabs with their folders. */
  lastSession(activePath: string, localPath: string): LastSession {
    const tabs = this.#tabs
      .filter((t) => t.siteName !== null)
      .map((t) => ({
        site: t.siteName as string,
        path: t.id === this.#activeId ? activePath : (this.#views.get(t.id)?.pane.path ?? ''),
        active: t.id === this.#activeId,
      }));
    return { tabs, local: localPath };
  }
}
