// The open sessions: a tab for each connection, the remote pane turned to
// the session in front (its folders and where it opened), and closing a
// session with its tab. The window lends it the remote pane and its status
// line; the tabs themselves are kept by the tabs store it holds.

import { invokeCommand } from '../lib/bridge';
import { joinPath } from '../lib/format';
import { noFeatures } from '../lib/types';
import { tabWhere, type LoginForm } from '../login/form';
import type { ConnectedReply } from '../connect/connect-store.svelte';
import { emptyPaneView, type PaneModel, type PaneSource } from '../pane/pane-model.svelte';
import { TabsStore } from '../tabs/tabs-store.svelte';
import { lastComponent, type LastSession } from '../tabs/tabs';
import type { WindowHooks } from '../lib/parts';

/** What the sessions need of the window. */
export interface SessionsHost extends WindowHooks {
  /** The remote pane, which shows the session in front. */
  readonly remote: PaneModel;
  /** The local pane's folder, kept with the open tabs for the next run. */
  localPath(): string;
  /** Puts "{path} — {n} item(s)" of the remote pane in the status line. */
  announceRemote(): void;
  /** "{n} item(s)" for a listing, counting hidden names only while shown. */
  itemsText(entries: ConnectedReply['entries']): string;
  /** The tab whose failure the status line shows, or null. */
  statusTab(): number | null;
  /** The transfer settings go again to a session opened now. */
  resendSettings(): void;
}

/** A session's side of the remote pane: its folders and the folder it opened in. */
function remoteSource(sessionId: number, home: string): PaneSource {
  return {
    list: (path) => invokeCommand('list_remote_view', { sessionId, path }),
    parent: (path) => Promise.resolve(joinPath(path, '..')),
    home: () => Promise.resolve(home),
  };
}

export class SessionsStore {
  readonly tabs = new TabsStore();
  /** Where the session in front opened: its pane's Home. */
  #remoteHome = '/';
  readonly #host: SessionsHost;

  constructor(host: SessionsHost) {
    this.#host = host;
  }

  /** The site and its label of a tab's session, for its queue rows. */
  siteInfo(id: number): { site: string | null; siteLabel: string } {
    return this.tabs.siteInfo(id);
  }

  #saveTabView(): void {
    const id = this.tabs.activeId;
    if (id !== null) this.tabs.saveView(id, { pane: this.#host.remote.view(), home: this.#remoteHome });
  }

  /** A tab for a session just opened, brought to the front with the listing it opened with. */
  addSessionTab(
    reply: Pick<ConnectedReply, 'session_id' | 'entries' | 'path' | 'home' | 'features' | 'unreadable'>,
    form: LoginForm,
    siteName: string | null,
  ): void {
    this.#saveTabView();
    const where = tabWhere(form);
    this.tabs.add({
      id: reply.session_id,
      label: siteName ? lastComponent(siteName) : where,
      where,
      siteName,
      color: form.color || '',
      proto: form.protocol,
      host: form.host,
      port: Number(form.port) || 0,
      user: form.username,
      bucket: form.bucket,
      features: reply.features ?? noFeatures,
    });
    const remote = this.#host.remote;
    // Home is the folder the session starts in, also for a tab reopened in
    // another folder.
    this.#remoteHome = reply.home ?? reply.path;
    remote.setSource(remoteSource(reply.session_id, this.#remoteHome));
    remote.show({
      ...emptyPaneView(),
      path: reply.path,
      entries: reply.entries,
      unreadable: reply.unreadable ?? 0,
      recents: [reply.path],
    });
    // The back end applies both settings only to the sessions open when they
    // are sent, so a new or reconnected session gets the shown ones again.
    this.#host.resendSettings();
    this.#host.status(`Connected — ${this.#host.itemsText(reply.entries)}`);
  }

  switchTab(id: number): void {
    if (id === this.tabs.activeId) return;
    this.#saveTabView();
    const remote = this.#host.remote;
    const view = this.tabs.viewOf(id);
    if (view) {
      this.#remoteHome = view.home;
      remote.show(view.pane);
    }
    remote.setSource(remoteSource(id, this.#remoteHome));
    this.tabs.activate(id);
    this.#host.announceRemote();
  }

  async closeTab(id: number): Promise<void> {
    try {
      await invokeCommand('disconnect', { sessionId: id });
    } catch (err) {
      this.#host.status(`Could not close the session: ${String(err)}`);
      return;
    }
    const { found, next } = this.tabs.remove(id);
    if (!found) return;
    if (next === undefined) {
      // Another tab was closed: a failure it left in the status line goes with it.
      if (this.#host.statusTab() === id) this.#host.announceRemote();
      return;
    }
    if (next !== null) {
      this.switchTab(next.id);
      return;
    }
    // The last tab is gone: a listing still under way for it must not keep
    // the remote side busy (Connect would stay disabled).
    const remote = this.#host.remote;
    remote.setSource(null);
    remote.show(emptyPaneView());
    this.#host.status('Disconnected');
  }

  disconnectActive(): void {
    const id = this.tabs.activeId;
    if (id !== null) void this.closeTab(id);
  }

  /** The open tabs and both folders, as the next run's reopen offer keeps them. */
  lastSessionRecord(): LastSession {
    return this.tabs.lastSession(this.#host.remote.path, this.#host.localPath());
  }
}
