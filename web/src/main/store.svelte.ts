// The main window's store. It only composes: the panes, the sessions and
// their tabs, the reopen offer, connecting, the preferences, the theme and
// every other feature live in a store module of their own; this one creates
// them, wires them together (synchronized browsing moves both panes) and
// holds what belongs to the window itself: the status line, the menus, the
// focused side. A new feature adds its own store module and joins here:
// created beside the others and listed in `parts`, which `start` starts with
// the window; its dialogs count through its `dialogOpen`, and its window
// actions are registered in `actions` (lib/actions), where the menus, the
// quick switcher, the function-key bar, the shortcuts help and the keys find
// them by id.

import {
  invokeCommand,
  listenEvent,
  logEvent,
  platformKind,
  queryAppVersion,
  setWindowTitle,
  unlistenLater,
} from '../lib/bridge';
import { joinPath } from '../lib/format';
import { markDrawn } from '../lib/marks';
import type { FileEntry } from '../lib/types';
import { listLocal } from '../lib/local';
import type { MenuItem, MenuState } from '../ui/menu';
import { toggleButtonMenu } from '../ui/menu';
import { ConnectStore } from '../connect/connect-store.svelte';
import { SitesStore } from '../sites/sites-store.svelte';
import { SiteOrganiseStore } from '../sites/organise-store.svelte';
import { ImportsStore } from '../sites/imports-store.svelte';
import { PaneModel, type PaneSource, type Side } from '../pane/pane-model.svelte';
import { PrefsStore } from '../settings/prefs-store.svelte';
import { SessionsStore } from '../sessions/sessions-store.svelte';
import { ReopenStore } from '../reopen/reopen-store.svelte';
import { SupportStore } from '../support/support-store.svelte';
import { supportActions } from '../support/support-actions';
import { ThemeStore } from '../theme/theme-store.svelte';
import { FilesStore } from '../files/files-store.svelte';
import { ToolsStore } from '../tools/tools-store.svelte';
import { KeysStore } from '../keys/keys-store.svelte';
import { SyncStore } from '../sync/sync-store.svelte';
import { KeepUpStore } from '../sync/keepup-store.svelte';
import { compareListings } from '../sync/compare';
import { TransfersStore } from '../transfers/transfers-store.svelte';
import { siteKey } from '../tabs/tabs';
import { transferActions } from '../transfers/transfer-actions';
import { ViewerStore } from '../viewers/viewer-store.svelte';
import { NotesStore } from '../help/notes/notes-store.svelte';
import { SwitcherStore } from '../switcher/switcher-store.svelte';
import { DndStore } from '../dnd/dnd-store.svelte';
import type { DialogOwner, WindowHooks, WindowPart } from '../lib/parts';
import { ManualStore } from '../help/manual-store.svelte';
import { ActionRegistry } from '../lib/actions';
import { DialogRegistry } from '../lib/dialogs';
import { OpenFlag } from '../lib/open-flag.svelte';
import { fileActions, ROW_MENU } from '../files/file-actions';
import { viewerActions } from '../viewers/viewer-actions';
import { toolActions } from '../tools/tool-actions';
import { paneKeyActions } from '../keys/key-actions';
import { SYNC_MENU, TOOLS_MENU, windowActions } from './window-actions';
import type { FnHost } from '../keys/fkeys';

export type { Side } from '../pane/pane-model.svelte';

function isDialogOwner(part: WindowPart): part is WindowPart & DialogOwner {
  return 'dialogOpen' in part;
}

function itemCount(n: number): string {
  return `${n} item(s)`;
}

/** The number of rows a listing shows: hidden names count only while shown. */
function shownCount(entries: readonly FileEntry[], showHidden: boolean): number {
  return showHidden ? entries.length : entries.filter((e) => !e.name.startsWith('.')).length;
}

const localSource: PaneSource = {
  list: async (path) => ({ entries: await listLocal(path), unreadable: 0 }),
  parent: (path) => invokeCommand('parent_local', { path }),
  home: () => invokeCommand('home_local'),
};

export class MainStore {
  #status = $state('Not connected');
  #backendError = $state<string | null>(null);
  #appVersion = $state('');
  #contextMenu = $state.raw<MenuState | null>(null);
  #quitConfirmOpen = $state(false);
  /** Edited copies not yet uploaded, as the back end counted them when it held the close. */
  #quitEdits = $state(0);
  #syncBrowsing = $state(false);
  #localActive = $state(true);
  #pathEditRequest = $state(0);
  /** The tab whose failure the status line shows, so that it goes once that tab is gone or lists again. */
  #statusTab: number | null = null;
  /**
   * Whether the status line holds a command's message (its result or its
   * failure) that the user has not acted on since. A routine line (the
   * item count after a command lists its folder again) does not take its
   * place: a failed delete's reason would otherwise be gone within
   * milliseconds. The next key or click, or another message, ends it.
   */
  #statusHeld = false;

  readonly #hooks: WindowHooks = { status: (text) => this.#setStatus(text) };
  /** Every window action, each declared once by its feature; menus, switcher, bar, help and keys read them by id. */
  readonly actions = new ActionRegistry();
  /** Each store with dialogs tells whether one of its own is open. */
  readonly dialogs = new DialogRegistry();
  readonly hostKeys = new OpenFlag();
  readonly history = new OpenFlag();

  readonly local = new PaneModel('local', localSource, {
    listed: () => markDrawn('local-listing-drawn'),
    failed: (message) => this.#setStatus(`Local: ${message}`),
  });
  readonly remote = new PaneModel('remote', null, {
    listed: (path, _count, moved) => {
      if (moved || (this.#statusTab !== null && this.#statusTab === this.tabs.activeId)) this.#announceRemote(path);
    },
    failed: (message) => {
      this.#status = `Error: ${message}`;
      this.#statusTab = this.tabs.activeId;
    },
  });
  readonly sessions: SessionsStore = new SessionsStore({
    ...this.#hooks,
    remote: this.remote,
    localPath: () => this.local.path,
    announceRemote: () => this.#announceRemote(this.remote.path),
    itemsText: (entries) => itemCount(shownCount(entries, this.prefs.current.show_hidden)),
    statusTab: () => this.#statusTab,
    resendSettings: () => this.transfers.resendSettings(),
  });
  /** The open tabs, kept by the sessions. */
  readonly tabs = this.sessions.tabs;
  readonly prefs = new PrefsStore(this.#hooks);
  readonly theme = new ThemeStore();
  readonly connect: ConnectStore = new ConnectStore({
    ...this.#hooks,
    opened: (reply, form, site) => this.sessions.addSessionTab(reply, form, site),
    connectingSite: () => this.sites.connectingSite(),
    unlinkSite: () => this.sites.unlink(),
  });
  readonly sites: SitesStore = new SitesStore({
    ...this.#hooks,
    form: () => this.connect.form,
    setForm: (form) => this.connect.setForm(form),
    connect: (startFolder) => this.connect.connect(undefined, startFolder),
  });
  readonly reopen: ReopenStore = new ReopenStore({
    ...this.#hooks,
    sites: () => this.sites.sites,
    sitesLoaded: () => this.sites.loaded,
    connected: () => this.#connected,
    connectSite: (site, path, loaded) => this.sites.connectSite(site, path, loaded),
    showConnectDialog: () => this.connect.showDialog(),
    activeTab: () => this.tabs.activeId,
    switchTab: (id) => this.sessions.switchTab(id),
    navigateLocal: (path) => void this.local.navigate(path),
    record: () => this.sessions.lastSessionRecord(),
    openedThisRun: () => this.tabs.openedThisRun,
  });
  readonly support = new SupportStore(this.#hooks);
  readonly organise = new SiteOrganiseStore(this.sites, this.#hooks);
  readonly imports = new ImportsStore(this.sites, this.#hooks);
  readonly keys = new KeysStore();
  readonly manual = new ManualStore();
  readonly files = new FilesStore({
    pane: (side) => this.pane(side),
    status: (text) => this.#setStatus(text),
    menu: (menu) => (this.#contextMenu = menu),
    activeTab: () => this.tabs.active ?? null,
    confirmDelete: () => this.prefs.current.confirm_delete,
    relist: (side) => this.relistPane(side),
    refreshRemote: async () => void (await this.remote.refresh()),
    rowMenu: (on) => this.actions.menu(ROW_MENU, on, platformKind),
  });

  readonly sync = new SyncStore({
    sessionId: () => this.tabs.activeId,
    localPath: () => this.local.path,
    remotePath: () => this.remote.path,
    defaultExclude: () => this.prefs.current.exclude_masks,
    notify: (title, body) => this.transfers.notifyUser(title, body),
    relistRemote: () => void this.transfers.relistSoon('remote'),
  });
  readonly keepUp = new KeepUpStore({
    sessionId: () => this.tabs.activeId,
    localPath: () => this.local.path,
    remotePath: () => this.remote.path,
    defaultExclude: () => this.prefs.current.exclude_masks,
    status: (text) => this.#setStatus(text),
    relistRemote: () => void this.transfers.relistSoon('remote'),
    notify: (title, body) => this.transfers.notifyUser(title, body),
  });

  readonly transfers = new TransfersStore({
    status: (text) => this.#setStatus(text),
    activeTab: () => this.tabs.activeId,
    siteInfo: (session) => this.tabs.siteInfo(session),
    tabForSite: (site) => this.tabs.tabs.find((t) => siteKey(t) === site)?.id ?? null,
    confirmOverwrite: () => this.prefs.current.confirm_overwrite,
    atomicUploads: () => this.prefs.current.atomic_uploads,
    notifyDone: () => this.prefs.current.notify_done,
    folder: (side) => this.pane(side).path,
    entries: (side) => this.pane(side).entries,
    list: (side, path) => {
      const id = this.tabs.activeId;
      if (side === 'local') return listLocal(path);
      return id === null ? Promise.resolve([]) : invokeCommand('list_remote', { sessionId: id, path });
    },
    refresh: (side) => this.pane(side).relist(this.pane(side).path),
    flash: (side, name) => this.pane(side).flash(name),
  });

  /** Plugs the transfers into the file commands, once, as the store is made. */
  readonly transfersWired = this.#wireTransfers();

  readonly tools = new ToolsStore({
    activeTabId: () => this.tabs.activeId,
    activeTabLabel: () => this.tabs.active?.label ?? '',
    remotePath: () => this.remote.path,
    entries: (side) => this.pane(side).entries,
    entryPath: (side, name) => this.files.entryPath(side, name),
    navigateRemote: (path) => void this.remote.navigate(path),
    status: (text) => this.#setStatus(text),
    refreshRemote: async () => void (await this.remote.refresh()),
    flash: (side, name) => this.pane(side).flash(name),
  });

  readonly viewer = new ViewerStore({
    pane: (side) => this.pane(side),
    status: (text) => this.#setStatus(text),
    activeTab: () => this.tabs.active ?? null,
    entryPath: (side, name) => this.files.entryPath(side, name),
    relistRemote: () => void this.transfers.relistSoon('remote'),
  });

  readonly notes = new NotesStore({ appVersion: () => this.#appVersion, platform: () => platformKind });
  readonly switcher = new SwitcherStore();
  readonly dnd = new DndStore({
    status: (text) => this.#setStatus(text),
    activeTab: () => this.tabs.activeId,
    folder: (side) => this.pane(side).path,
    entries: (side) => this.pane(side).entries,
    selectedEntries: (side) => this.files.selectedEntries(side),
    confirmOverwrite: () => this.prefs.current.confirm_overwrite,
    startTransfers: (entries, upload, targetDir) => this.transfers.startTransfers(entries, upload, false, targetDir),
    addUploadRows: (session, rows) => this.transfers.addUploadRows(session, rows),
  });

  /** The feature stores started with the window; a new feature adds its store here. */
  readonly #parts: WindowPart[] = [
    this.theme,
    this.prefs,
    this.sites,
    this.organise,
    this.imports,
    this.reopen,
    this.connect,
    this.sync,
    this.keepUp,
    this.transfers,
    this.tools,
    this.viewer,
    this.notes,
    this.switcher,
    this.dnd,
    this.manual,
    this.hostKeys,
    this.history,
  ];

  constructor() {
    // The viewer's menu items, F3, F4 and the picture keys exist once it joins.
    this.files.addHooks({
      view: (side, entry) => void this.viewer.viewEntry(side, entry),
      edit: (entry) => void this.viewer.editRemote(entry),
    });
    const fn = this.#fnHost({});
    this.actions.register(paneKeyActions(this));
    this.actions.register(fileActions(this.files, fn));
    this.actions.register(viewerActions(this.viewer, fn));
    this.actions.register(
      toolActions(this.tools, this.#fnHost({ serverCommands: () => this.tabs.active?.features.exec === true })),
    );
    this.actions.register(
      transferActions(
        this.transfers,
        this.#fnHost({
          activeTab: () => this.tabs.activeId,
          folder: (side: Side) => this.pane(side).path,
          listing: (side: Side) => ({ entries: this.pane(side).entries, selected: this.pane(side).selected }),
          status: (text: string) => this.#setStatus(text),
          moveSelection: (side: Side) => this.files.moveSelection(side),
          openHistory: () => this.history.show(),
          openTransfersWindow: () => this.openTransfersWindow(),
        }),
      ),
    );
    this.actions.register(windowActions(this));
    this.actions.register(supportActions(this.support));

    // Every store with dialogs tells whether one of its own is open.
    const owners: DialogOwner[] = [...this.#parts.filter(isDialogOwner), this.files, this.keys];
    for (const owner of owners) this.dialogs.register(() => owner.dialogOpen);
  }

  /** Gives `more` the function keys' view of the window: the active side and the connection, read when asked. */
  #fnHost<T extends object>(more: T): T & FnHost {
    return Object.defineProperties(
      { ...more, selectedEntries: (side: Side) => this.files.selectedEntries(side) },
      {
        activeSide: { get: () => this.activeSide },
        isConnected: { get: () => this.isConnected },
      },
    ) as T & FnHost;
  }

  #connected = $derived(this.tabs.activeId !== null);
  #remoteBusy = $derived(this.remote.listing || this.connect.connecting !== null || this.tools.extracting);

  get status(): string {
    return this.#status;
  }
  get backendError(): string | null {
    return this.#backendError;
  }
  get appVersion(): string {
    return this.#appVersion;
  }
  get contextMenu(): MenuState | null {
    return this.#contextMenu;
  }
  get quitConfirmOpen(): boolean {
    return this.#quitConfirmOpen;
  }
  get quitEdits(): number {
    return this.#quitEdits;
  }
  get syncBrowsing(): boolean {
    return this.#syncBrowsing;
  }
  get isConnected(): boolean {
    return this.#connected;
  }
  /** A remote listing or a connection attempt is under way. */
  get remoteBusy(): boolean {
    return this.#remoteBusy;
  }
  get activeSide(): Side {
    return this.#localActive ? 'local' : 'remote';
  }
  /** Rises each time the focused pane's path field should open for typing. */
  get pathEditRequest(): number {
    return this.#pathEditRequest;
  }
  get anyDialogOpen(): boolean {
    return this.dialogs.anyOpen;
  }
  get connectDialogOpen(): boolean {
    return this.connect.dialogOpen;
  }

  #wireTransfers(): true {
    this.files.addHooks({
      transfer: (side, entries) => this.transfers.transferSelection(side, entries),
      move: (side, entries) => this.transfers.transferSelection(side, entries, true),
    });
    return true;
  }

  #setStatus(text: string): void {
    this.#status = text;
    this.#statusTab = null;
    this.#statusHeld = true;
  }

  /** The user pressed a key or clicked: a routine line may take the place of the message shown. */
  userActed(): void {
    this.#statusHeld = false;
  }

  #announceRemote(path: string): void {
    this.#setStatus(`${path} — ${itemCount(shownCount(this.remote.entries, this.prefs.current.show_hidden))}`);
  }

  /**
   * Lists a pane's folder again after a command changed it, keeping the
   * selection of the names still there (a name a failed delete left stays
   * selected); the remote side then says "{path} — {n} item(s)", unless the
   * status line holds the command's own message.
   */
  async relistPane(side: Side): Promise<void> {
    const pane = this.pane(side);
    if (side === 'remote' && this.tabs.activeId === null) return;
    const shown = await pane.relist(pane.path);
    if (side === 'remote' && shown && !this.#statusHeld) this.#announceRemote(this.remote.path);
  }

  pane(side: Side): PaneModel {
    return side === 'local' ? this.local : this.remote;
  }

  // ---------------------------------------------------------------- start-up

  /** Reads what the window needs before it first shows, and asks for the local listing at once. */
  init(): void {
    this.theme.load();
    this.reopen.load();
    void this.local.goHome();
    queryAppVersion()
      .then((v) => (this.#appVersion = v))
      .catch((err) => logEvent('warn', `app version unavailable: ${String(err)}`));
  }

  /** The start-up steps after the first showing; returns what stops them. */
  start(): () => void {
    const stops = this.#parts.map((p) => p.start());
    const subs: Promise<() => void>[] = [];
    subs.push(
      listenEvent<{ message?: string }>('backend-error', (e) => {
        const m = e.payload && typeof e.payload === 'object' ? e.payload.message : undefined;
        this.#backendError = typeof m === 'string' ? m : 'unknown error';
      }),
    );
    const onError = (ev: ErrorEvent) => logEvent('error', `script: ${ev.message} (${ev.filename}:${ev.lineno})`);
    const onRejection = (ev: PromiseRejectionEvent) => {
      const r: unknown = ev.reason;
      const text = r instanceof Error && r.stack ? r.stack : String(r);
      logEvent('error', `unhandled: ${text}`);
    };
    window.addEventListener('error', onError);
    window.addEventListener('unhandledrejection', onRejection);
    // A new run has no unfinished transfers yet; a failure is logged by the
    // wrapper and only means the close guard keeps the count it had.
    invokeCommand('set_unfinished_transfers', { n: 0 }).catch(() => {});
    subs.push(
      listenEvent('quit-requested', (e) => {
        const edits = (e.payload as { edits?: unknown } | null)?.edits;
        this.#quitEdits = typeof edits === 'number' ? edits : 0;
        this.#quitConfirmOpen = true;
      }),
    );
    subs.push(
      listenEvent<{ path?: string }>('local-changed', (e) => {
        const p = e.payload && typeof e.payload === 'object' ? e.payload.path : undefined;
        if (typeof p === 'string') void this.local.relist(p);
      }),
    );

    const stopEffects = $effect.root(() => {
      $effect(() => {
        const label = this.tabs.active?.label ?? '';
        setWindowTitle(label !== '' ? `${label} — Wendrel` : 'Wendrel');
      });
      $effect(() => {
        const path = this.local.path;
        if (path === '') return;
        // The pane still shows the folder; it is only not listed again by itself after changes.
        invokeCommand('watch_local', { path }).catch((err) =>
          this.#setStatus(`Local: not watching ${path} for changes: ${String(err)}`),
        );
      });
    });

    return () => {
      stopEffects();
      stops.forEach((stop) => stop());
      subs.forEach(unlistenLater);
      window.removeEventListener('error', onError);
      window.removeEventListener('unhandledrejection', onRejection);
    };
  }

  // -------------------------------------------------------------- the panes

  focus(side: Side): void {
    this.#localActive = side === 'local';
  }

  toggleActiveSide(): void {
    this.#localActive = !this.#localActive;
  }

  requestPathEdit(): void {
    this.#pathEditRequest += 1;
  }

  /** The other pane follows when synchronized browsing is on and it can. */
  #follower(side: Side): PaneModel | null {
    if (!this.#syncBrowsing) return null;
    if (side === 'local') return this.#connected ? this.remote : null;
    return this.local;
  }

  goUp(side: Side): void {
    void this.pane(side).goUp();
    void this.#follower(side)?.goUp();
  }

  goBack(side: Side): void {
    this.pane(side).back();
  }

  goForward(side: Side): void {
    this.pane(side).forward();
  }

  openFolder(side: Side, entry: FileEntry): void {
    const pane = this.pane(side);
    const other = this.#follower(side);
    const follows = other !== null && other.hasFolder(entry.name);
    void pane.navigate(joinPath(pane.path, entry.name));
    if (other && follows) void other.navigate(joinPath(other.path, entry.name));
  }

  /** Subfolder names of a folder for the address bar's menus. */
  async listSubfolders(side: Side, path: string): Promise<string[]> {
    const session = this.tabs.activeId;
    if (side === 'remote' && session === null) return [];
    const entries =
      side === 'local' || session === null
        ? await listLocal(path)
        : await invokeCommand('list_remote', { sessionId: session, path });
    const show = this.prefs.current.show_hidden;
    const base = new Intl.Collator(undefined, { sensitivity: 'base' });
    return entries
      .filter((e) => e.is_dir && (show || !e.name.startsWith('.')))
      .map((e) => e.name)
      .sort((a, b) => base.compare(a, b));
  }

  // -------------------------------------------------------- top-bar actions

  /** Opens a top-bar menu below its button, or closes it when it is the one open. */
  openTopMenu(key: string, anchor: { left: number; bottom: number }, items: MenuItem[]): void {
    this.#contextMenu = toggleButtonMenu(this.#contextMenu, key, anchor, items);
  }

  /** Opens a pop-up menu at the pointer. */
  openMenuAt(x: number, y: number, items: MenuItem[]): void {
    this.#contextMenu = { x, y, items };
  }

  closeMenu(): void {
    this.#contextMenu = null;
  }

  syncMenuItems(): MenuItem[] {
    return this.#connected ? this.actions.menu(SYNC_MENU) : [];
  }

  /** Selects in both panes what the other side lacks or holds at another size. */
  compareFolders(): void {
    if (!this.#connected) return;
    const diff = compareListings(this.local.entries, this.remote.entries);
    this.local.select(diff.local);
    this.remote.select(diff.remote);
    this.#setStatus(`Compare — ${diff.local.length} local, ${diff.remote.length} remote differing`);
  }

  toolsMenuItems(): MenuItem[] {
    return this.actions.menu(TOOLS_MENU);
  }

  toggleSyncBrowsing(): void {
    this.#syncBrowsing = !this.#syncBrowsing;
  }

  /** An SSH session to the active SFTP tab's server in a terminal window. */
  openTerminal(): void {
    const tab = this.tabs.active;
    if (!tab || !tab.features.exec) return;
    invokeCommand('open_ssh_terminal', { host: tab.host, port: tab.port, user: tab.user }).catch((err) =>
      this.#setStatus(`Terminal failed: ${String(err)}`),
    );
  }

  openTransfersWindow(): void {
    invokeCommand('open_transfers_window').catch((err) =>
      this.#setStatus(`Could not open the Transfers window: ${String(err)}`),
    );
  }

  revealPath(path: string): void {
    invokeCommand('reveal_path', { path }).catch((err) => this.#setStatus(`Could not show the file: ${String(err)}`));
  }

  dismissBackendError(): void {
    this.#backendError = null;
  }
  closeQuitConfirm(): void {
    this.#quitConfirmOpen = false;
  }

  quitAnyway(): void {
    invokeCommand('quit_app').catch((err) => this.#setStatus(`Could not quit: ${String(err)}`));
  }
}
