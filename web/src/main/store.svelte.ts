// The main window's shared state and the operations the views call: local
// and remote navigation, history, tabs, connecting, preferences and theme.
// Every back-end call goes through `invokeCommand`.

import {
  FILE_DROP_EVENT,
  invokeCommand,
  listenEvent,
  logEvent,
  queryAppVersion,
  setWindowTitle,
  unlistenLater,
} from '../lib/bridge';
import { copyText, joinPath } from '../lib/format';
import { defaultPrefs, type ConnectReply, type FileEntry, type History, type PaneState, type Prefs } from '../lib/types';
import type { MenuItem, MenuState } from '../ui/menu';
import { toggleButtonMenu } from '../ui/menu';
import {
  connectFormArgs,
  connectTarget,
  defaultPort,
  formDefaults,
  formFromLink,
  knownHostsKey,
  parseSftpUrl,
  tabWhere,
  type LoginForm,
} from '../connect/form';
import { lastComponent, neighbourAfterClose, readLastSession, siteKey, type LastSession, type SessionTab } from '../tabs/tabs';
import { newSelectionModel, type SelectionModel } from './selection';
import { applyTheme, readTheme, type ThemeSetting } from '../theme/theme';

export type Side = 'local' | 'remote';

export interface TabView {
  remote: PaneState;
  remoteSel: string[];
  remoteNav: History;
  remoteRecents: string[];
  remoteHome: string;
}

export interface HostKeyPrompt {
  fingerprint: string;
  mismatch: boolean;
}

const RECENTS_MAX = 12;
const FLASH_MS = 2400;

function storageGet(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

function storageSet(key: string, value: string): void {
  try {
    localStorage.setItem(key, value);
  } catch {
    // storage full or unavailable: the value lives for this run only
  }
}

function itemCount(n: number): string {
  return `${n} item(s)`;
}

export class MainStore {
  // --- panes and navigation
  localPane = $state<PaneState>({ path: '', entries: [] });
  remotePane = $state<PaneState>({ path: '', entries: [] });
  localSelection = $state<string[]>([]);
  remoteSelection = $state<string[]>([]);
  localPaneActive = $state(true);
  localHistory = $state<History>({ back: [], fwd: [] });
  remoteHistory = $state<History>({ back: [], fwd: [] });
  localRecents = $state<string[]>([]);
  remoteRecents = $state<string[]>([]);
  remoteHome = $state('/');
  remoteBusy = $state(false);
  pathEditRequest = $state(0);
  statusText = $state('Not connected');
  paneFlash = $state<{ local: string | null; remote: string | null }>({ local: null, remote: null });
  syncBrowsing = $state(false);
  currentPrefs = $state<Prefs>({ ...defaultPrefs });
  appVersion = $state('');
  backendError = $state<string | null>(null);
  contextMenu = $state<MenuState | null>(null);
  hostKeysOpen = $state(false);
  prefsOpen = $state(false);
  themeSetting = $state<ThemeSetting>('system');

  // --- tabs
  tabs = $state<SessionTab[]>([]);
  activeTabId = $state<number | null>(null);
  quitConfirmOpen = $state(false);
  lastSessionOffer: LastSession | null = null;
  private tabViews = new Map<number, TabView>();

  // --- connecting
  loginForm = $state<LoginForm>({ ...formDefaults });
  connectDialogOpen = $state(true);
  hostKeyPrompt = $state<HostKeyPrompt | null>(null);
  connectError = $state('');
  connectingInfo = $state<{ target: string; secs: number } | null>(null);
  connectFailure = $state<{ target: string; message: string } | null>(null);
  connectSeq = 0;
  /** The saved site the form belongs to; empty while saved sites are not offered. */
  currentSiteName = '';
  formDirty = false;

  // --- plain values that re-render nothing
  readonly selection: Record<Side, SelectionModel> = { local: newSelectionModel(), remote: newSelectionModel() };
  /** Per-side request numbers: only the latest listing of a side may change it. */
  private listSeq: Record<Side, number> = { local: 0, remote: 0 };
  private flashTimers: Record<Side, ReturnType<typeof setTimeout> | null> = { local: null, remote: null };
  private tabOpenedThisRun = false;

  activeTab = $derived(this.tabs.find((t) => t.id === this.activeTabId) ?? null);
  isConnected = $derived(this.activeTabId !== null);
  activeTabLabel = $derived(this.activeTab?.label ?? '');

  // ---------------------------------------------------------------- start-up

  /** Reads what the window needs before it first shows. */
  init(): void {
    this.themeSetting = readTheme(storageGet('theme'));
    this.lastSessionOffer = readLastSession(storageGet('last-session'));
    queryAppVersion()
      .then((v) => (this.appVersion = v))
      .catch(() => {});
  }

  /** The start-up steps after the first showing; returns what removes the listeners. */
  start(): () => void {
    const subs: Promise<() => void>[] = [];
    subs.push(listenEvent('open-url', () => void this.takePendingUrls()));
    void this.takePendingUrls();
    invokeCommand<Prefs>('load_prefs')
      .then((p) => {
        this.currentPrefs = { ...defaultPrefs, ...p };
        invokeCommand('set_max_parallel', { n: this.currentPrefs.max_parallel }).catch(() => {});
      })
      .catch(() => {});
    subs.push(
      listenEvent<{ message?: string }>('backend-error', (e) => {
        const m = e.payload && typeof e.payload === 'object' ? e.payload.message : undefined;
        this.backendError = typeof m === 'string' ? m : 'unknown error';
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
    invokeCommand('set_unfinished_transfers', { n: 0 }).catch(() => {});
    subs.push(listenEvent('quit-requested', () => (this.quitConfirmOpen = true)));
    invokeCommand<string>('home_local')
      .then((home) => this.navigateLocal(home))
      .catch(() => {});
    subs.push(
      listenEvent<{ path?: string }>('local-changed', (e) => {
        const p = e.payload && typeof e.payload === 'object' ? e.payload.path : undefined;
        if (typeof p === 'string') this.onLocalChanged(p);
      }),
    );
    // The shell's file-drop event is taken up by the drag-and-drop views; it is
    // named here so that the name lives in one place.
    void FILE_DROP_EVENT;

    const stopEffects = $effect.root(() => {
      $effect(() => applyTheme(this.themeSetting));
      $effect(() => {
        const label = this.activeTabLabel;
        setWindowTitle(label !== '' ? `${label} — Wendrel` : 'Wendrel');
      });
      $effect(() => {
        const path = this.localPane.path;
        if (path !== '') invokeCommand('watch_local', { path }).catch(() => {});
      });
      $effect(() => {
        const record = this.lastSessionRecord();
        if (this.tabOpenedThisRun) storageSet('last-session', JSON.stringify(record));
      });
    });

    return () => {
      stopEffects();
      subs.forEach(unlistenLater);
      window.removeEventListener('error', onError);
      window.removeEventListener('unhandledrejection', onRejection);
    };
  }

  // --------------------------------------------------------- local navigation

  async navigateLocal(path: string, record = true): Promise<void> {
    const seq = ++this.listSeq.local;
    const old = this.localPane.path;
    try {
      const entries = await invokeCommand<FileEntry[]>('list_local', { path });
      if (seq !== this.listSeq.local) return;
      if (record && old !== '' && old !== path) {
        this.localHistory = { back: [...this.localHistory.back, old], fwd: [] };
      }
      this.localPane = { path, entries };
      this.localSelection = [];
      this.recordRecent('local', path);
    } catch (err) {
      if (seq !== this.listSeq.local) return;
      this.statusText = `Local: ${String(err)}`;
    }
  }

  refreshLocal(): Promise<void> {
    return this.navigateLocal(this.localPane.path, false);
  }

  async goLocalParent(): Promise<void> {
    try {
      const parent = await invokeCommand<string>('parent_local', { path: this.localPane.path });
      await this.navigateLocal(parent);
    } catch {
      // logged by the command wrapper
    }
  }

  async goLocalHome(): Promise<void> {
    try {
      const home = await invokeCommand<string>('home_local');
      await this.navigateLocal(home);
    } catch {
      // logged by the command wrapper
    }
  }

  private onLocalChanged(path: string): void {
    if (path !== this.localPane.path) return;
    invokeCommand<FileEntry[]>('list_local', { path })
      .then((entries) => {
        if (this.localPane.path !== path) return;
        this.localPane = { path, entries };
        const present = new Set(entries.map((e) => e.name));
        if (this.localSelection.some((n) => !present.has(n))) {
          this.localSelection = this.localSelection.filter((n) => present.has(n));
        }
      })
      .catch(() => {});
  }

  recordRecent(side: Side, path: string): void {
    const list = side === 'local' ? this.localRecents : this.remoteRecents;
    const next = [path, ...list.filter((p) => p !== path)].slice(0, RECENTS_MAX);
    if (side === 'local') this.localRecents = next;
    else this.remoteRecents = next;
  }

  goUp(side: Side): void {
    if (side === 'local') {
      void this.goLocalParent();
      if (this.syncBrowsing && this.isConnected) void this.goRemoteParent();
    } else {
      void this.goRemoteParent();
      if (this.syncBrowsing) void this.goLocalParent();
    }
  }

  goBack(side: Side): void {
    const h = side === 'local' ? this.localHistory : this.remoteHistory;
    if (h.back.length === 0) return;
    const target = h.back[h.back.length - 1];
    const current = side === 'local' ? this.localPane.path : this.remotePane.path;
    const next = { back: h.back.slice(0, -1), fwd: [current, ...h.fwd] };
    if (side === 'local') {
      this.localHistory = next;
      void this.navigateLocal(target, false);
    } else {
      this.remoteHistory = next;
      void this.navigateRemote(target, false);
    }
  }

  goForward(side: Side): void {
    const h = side === 'local' ? this.localHistory : this.remoteHistory;
    if (h.fwd.length === 0) return;
    const target = h.fwd[0];
    const current = side === 'local' ? this.localPane.path : this.remotePane.path;
    const next = { back: [...h.back, current], fwd: h.fwd.slice(1) };
    if (side === 'local') {
      this.localHistory = next;
      void this.navigateLocal(target, false);
    } else {
      this.remoteHistory = next;
      void this.navigateRemote(target, false);
    }
  }

  openFolder(side: Side, entry: FileEntry): void {
    const hasDir = (list: FileEntry[]) => list.some((e) => e.is_dir && e.name === entry.name);
    if (side === 'local') {
      const other = hasDir(this.remotePane.entries);
      void this.navigateLocal(joinPath(this.localPane.path, entry.name));
      if (this.syncBrowsing && this.isConnected && other) void this.navigateRemote(joinPath(this.remotePane.path, entry.name));
    } else {
      const other = hasDir(this.localPane.entries);
      void this.navigateRemote(joinPath(this.remotePane.path, entry.name));
      if (this.syncBrowsing && other) void this.navigateLocal(joinPath(this.localPane.path, entry.name));
    }
  }

  flashPane(side: Side, name: string): void {
    this.paneFlash = { ...this.paneFlash, [side]: name };
    const old = this.flashTimers[side];
    if (old !== null) clearTimeout(old);
    this.flashTimers[side] = setTimeout(() => {
      this.flashTimers[side] = null;
      this.paneFlash = { ...this.paneFlash, [side]: null };
    }, FLASH_MS);
  }

  /** Subfolder names of a folder for the address bar's menus. */
  async listSubfolders(side: Side, path: string): Promise<string[]> {
    const entries =
      side === 'local'
        ? await invokeCommand<FileEntry[]>('list_local', { path })
        : await invokeCommand<FileEntry[]>('list_remote', { sessionId: this.activeTabId, path });
    const show = this.currentPrefs.show_hidden;
    const base = new Intl.Collator(undefined, { sensitivity: 'base' });
    return entries
      .filter((e) => e.is_dir && (show || !e.name.startsWith('.')))
      .map((e) => e.name)
      .sort((a, b) => base.compare(a, b));
  }

  // -------------------------------------------------------- top-bar actions

  toggleHidden(): void {
    this.currentPrefs = { ...this.currentPrefs, show_hidden: !this.currentPrefs.show_hidden };
    invokeCommand('save_prefs', { prefs: { ...this.currentPrefs } }).catch(() => {});
  }

  async savePrefs(prefs: Prefs): Promise<void> {
    this.currentPrefs = prefs;
    this.prefsOpen = false;
    try {
      await invokeCommand('save_prefs', { prefs: { ...prefs } });
    } catch {
      return;
    }
    invokeCommand('set_max_parallel', { n: prefs.max_parallel }).catch(() => {});
  }

  openTopMenu(e: MouseEvent, key: string, items: MenuItem[]): void {
    e.stopPropagation();
    const el = e.currentTarget as HTMLElement | null;
    const r = el?.getBoundingClientRect() ?? { left: 0, bottom: 0 };
    this.contextMenu = toggleButtonMenu(this.contextMenu, key, r, items);
  }

  syncMenuItems(): MenuItem[] {
    return [
      {
        label: `${this.syncBrowsing ? '✓ ' : ''}Synchronized browsing`,
        action: () => (this.syncBrowsing = !this.syncBrowsing),
      },
    ];
  }

  toolsMenuItems(): MenuItem[] {
    const items: MenuItem[] = [];
    const tab = this.activeTab;
    if (tab && tab.proto === 'sftp') {
      items.push({
        label: 'Open in Terminal',
        action: () => {
          invokeCommand('open_ssh_terminal', { host: tab.host, port: tab.port, user: tab.user }).catch(
            (err) => (this.statusText = `Terminal failed: ${String(err)}`),
          );
        },
      });
    }
    items.push({ label: 'Transfers window ⤢', action: () => void invokeCommand('open_transfers_window').catch(() => {}) });
    return items;
  }

  async copyDiagnostics(): Promise<void> {
    let text: string;
    try {
      text = await invokeCommand<string>('diagnostics');
    } catch (err) {
      text = `diagnostics unavailable: ${String(err)}`;
    }
    const ok = await copyText(text);
    this.statusText = ok ? 'Diagnostics copied — paste them into your bug report' : 'Could not copy the diagnostics';
  }

  async openLogFolder(): Promise<void> {
    let dir: string | null;
    try {
      dir = await invokeCommand<string | null>('log_dir');
    } catch {
      dir = null;
    }
    if (!dir) return;
    try {
      await invokeCommand('reveal_path', { path: dir });
    } catch (err) {
      this.statusText = `Could not open the log folder: ${String(err)}`;
    }
  }

  // ------------------------------------------------------------------- tabs

  tabSiteInfo(id: number): { site: string | null; siteLabel: string } {
    const tab = this.tabs.find((t) => t.id === id);
    return { site: siteKey(tab), siteLabel: tab ? tab.label : 'that server' };
  }

  private saveTabView(): void {
    if (this.activeTabId === null) return;
    this.tabViews.set(this.activeTabId, {
      remote: this.remotePane,
      remoteSel: this.remoteSelection,
      remoteNav: this.remoteHistory,
      remoteRecents: this.remoteRecents,
      remoteHome: this.remoteHome,
    });
  }

  addSessionTab(reply: { session_id: number; entries: FileEntry[]; path: string }, form: LoginForm, siteName: string | null): void {
    this.saveTabView();
    const where = tabWhere(form);
    const port = Number(form.port) || 0;
    this.tabs = [
      ...this.tabs,
      {
        id: reply.session_id,
        label: siteName ? lastComponent(siteName) : where,
        where,
        siteName,
        color: form.color || '',
        proto: form.protocol,
        host: form.host,
        port,
        user: form.username,
        bucket: form.bucket,
      },
    ];
    this.remotePane = { path: reply.path, entries: reply.entries };
    this.remoteSelection = [];
    this.remoteHome = reply.path;
    this.remoteHistory = { back: [], fwd: [] };
    this.remoteRecents = [reply.path];
    this.listSeq.remote += 1;
    this.activeTabId = reply.session_id;
    this.tabOpenedThisRun = true;
    invokeCommand('set_speed_limit', { kbs: 0 }).catch(() => {});
    invokeCommand('set_paused', { paused: false }).catch(() => {});
    this.statusText = `Connected — ${itemCount(reply.entries.length)}`;
  }

  switchTab(id: number): void {
    if (id === this.activeTabId) return;
    this.saveTabView();
    const view = this.tabViews.get(id);
    if (view) {
      this.remotePane = view.remote;
      this.remoteSelection = view.remoteSel;
      this.remoteHistory = view.remoteNav;
      this.remoteRecents = view.remoteRecents;
      this.remoteHome = view.remoteHome;
    }
    this.listSeq.remote += 1;
    this.activeTabId = id;
    this.remoteBusy = this.connectingInfo !== null;
    this.statusText = `${this.remotePane.path} — ${itemCount(this.remotePane.entries.length)}`;
  }

  async closeTab(id: number): Promise<void> {
    try {
      await invokeCommand('disconnect', { sessionId: id });
    } catch {
      return;
    }
    this.tabViews.delete(id);
    const pos = this.tabs.findIndex((t) => t.id === id);
    if (pos < 0) return;
    const wasActive = this.activeTabId === id;
    this.tabs = this.tabs.filter((t) => t.id !== id);
    if (!wasActive) return;
    if (this.tabs.length > 0) {
      const next = this.tabs[neighbourAfterClose(pos, this.tabs.length)];
      this.activeTabId = null;
      this.switchTab(next.id);
      return;
    }
    // The last tab is gone: a listing still under way for it must not keep
    // the remote side busy (Connect would stay disabled).
    this.listSeq.remote += 1;
    this.activeTabId = null;
    this.remoteBusy = this.connectingInfo !== null;
    this.remotePane = { path: '', entries: [] };
    this.remoteSelection = [];
    this.statusText = 'Disconnected';
  }

  disconnectActive(): void {
    if (this.activeTabId !== null) void this.closeTab(this.activeTabId);
  }

  async navigateRemote(path: string, record = true): Promise<void> {
    const id = this.activeTabId;
    if (id === null) return;
    const seq = ++this.listSeq.remote;
    const old = this.remotePane.path;
    this.remoteBusy = true;
    const current = () => this.activeTabId === id && seq === this.listSeq.remote;
    try {
      const entries = await invokeCommand<FileEntry[]>('list_remote', { sessionId: id, path });
      if (!current()) return;
      if (record && old !== '' && old !== path) {
        this.remoteHistory = { back: [...this.remoteHistory.back, old], fwd: [] };
      }
      this.remotePane = { path, entries };
      this.remoteSelection = [];
      this.recordRecent('remote', path);
      if (record) this.statusText = `${path} — ${itemCount(entries.length)}`;
    } catch (err) {
      if (!current()) return;
      this.statusText = `Error: ${String(err)}`;
    } finally {
      if (current()) this.remoteBusy = this.connectingInfo !== null;
    }
  }

  refreshRemote(announce = false): Promise<void> {
    return this.navigateRemote(this.remotePane.path, announce);
  }

  goRemoteParent(): Promise<void> {
    return this.navigateRemote(joinPath(this.remotePane.path, '..'));
  }

  goRemoteHome(): Promise<void> {
    return this.navigateRemote(this.remoteHome);
  }

  lastSessionRecord(): LastSession {
    const tabs = this.tabs
      .filter((t) => t.siteName !== null)
      .map((t) => ({
        site: t.siteName as string,
        path: t.id === this.activeTabId ? this.remotePane.path : (this.tabViews.get(t.id)?.remote.path ?? ''),
        active: t.id === this.activeTabId,
      }));
    return { tabs, local: this.localPane.path };
  }

  quitAnyway(): void {
    invokeCommand('quit_app').catch(() => {});
  }

  // ------------------------------------------------------------- connecting

  openConnectDialog(): void {
    this.currentSiteName = '';
    this.hostKeyPrompt = null;
    this.connectDialogOpen = true;
  }

  changeProtocol(protocol: string): void {
    this.loginForm.protocol = protocol;
    this.loginForm.port = defaultPort(protocol);
  }

  async browseKeyFile(field: 'key_path' | 'jump_key_path'): Promise<void> {
    try {
      const picked = await invokeCommand<string | null>('pick_key_file', { current: this.loginForm[field] });
      if (typeof picked === 'string') this.loginForm[field] = picked;
    } catch {
      // the field keeps its value; the wrapper logged the failure
    }
  }

  /** One connection attempt; true only when a tab was opened. */
  async connectFromForm(fingerprint?: string, startFolder?: string): Promise<boolean> {
    const n = ++this.connectSeq;
    const form: LoginForm = { ...this.loginForm };
    const siteName = this.currentSiteName !== '' && !this.formDirty ? this.currentSiteName : null;
    const target = connectTarget(form);
    this.connectingInfo = { target, secs: 0 };
    this.connectFailure = null;
    const timer = setInterval(() => {
      if (n === this.connectSeq && this.connectingInfo) this.connectingInfo = { ...this.connectingInfo, secs: this.connectingInfo.secs + 1 };
    }, 1000);
    this.remoteBusy = true;
    this.connectError = '';
    this.hostKeyPrompt = null;
    this.statusText = 'Connecting…';
    const sent = startFolder !== undefined && startFolder !== '' ? { ...form, path: startFolder } : form;
    let opened = false;
    try {
      const reply = await invokeCommand<ConnectReply>('connect_session', {
        form: connectFormArgs(form, startFolder),
        trustFingerprint: fingerprint ?? null,
      });
      if (n !== this.connectSeq) {
        if (reply && reply.status === 'connected') invokeCommand('disconnect', { sessionId: reply.session_id }).catch(() => {});
        return false;
      }
      switch (reply.status) {
        case 'connected':
          this.hostKeyPrompt = null;
          this.connectDialogOpen = false;
          this.addSessionTab(reply, sent, siteName);
          opened = true;
          break;
        case 'unknown_host_key':
          this.hostKeyPrompt = { fingerprint: reply.fingerprint, mismatch: false };
          this.statusText = 'Unknown host key — confirm to continue';
          break;
        case 'host_key_mismatch':
          this.hostKeyPrompt = { fingerprint: reply.fingerprint, mismatch: true };
          this.statusText = 'HOST KEY MISMATCH';
          break;
        default:
          this.failAttempt(target, String((reply as { message?: unknown }).message ?? 'unknown error'));
      }
    } catch (err) {
      if (n === this.connectSeq) this.failAttempt(target, String(err));
    } finally {
      clearInterval(timer);
      if (n === this.connectSeq) {
        this.connectingInfo = null;
        this.remoteBusy = false;
      }
    }
    return opened;
  }

  private failAttempt(target: string, message: string): void {
    this.connectError = message;
    this.connectFailure = { target, message };
    this.statusText = `Error: ${message}`;
  }

  abortConnect(): void {
    this.connectSeq += 1;
    this.connectingInfo = null;
    this.remoteBusy = false;
    this.statusText = 'Connection aborted';
  }

  /** Forgets the key stored for this server and connects trusting the new one. */
  async forgetHostKeyAndConnect(): Promise<void> {
    const prompt = this.hostKeyPrompt;
    if (!prompt) return;
    try {
      await invokeCommand<number>('known_hosts_remove', { host: knownHostsKey(this.loginForm.host, this.loginForm.port) });
    } catch (err) {
      this.statusText = `Could not update host key: ${String(err)}`;
      return;
    }
    this.hostKeyPrompt = null;
    await this.connectFromForm(prompt.fingerprint);
  }

  async takePendingUrls(): Promise<void> {
    let urls: string[];
    try {
      urls = await invokeCommand<string[]>('take_pending_urls');
    } catch {
      return;
    }
    for (const u of urls) this.openSftpUrl(u);
  }

  openSftpUrl(text: string): void {
    const link = parseSftpUrl(text);
    if (!link) {
      this.statusText = `Can't open ${text}`;
      return;
    }
    // Saved sites are matched first once they are offered; without them every
    // link fills the form for the user to check.
    this.currentSiteName = '';
    this.loginForm = formFromLink(this.loginForm, link);
    this.connectDialogOpen = true;
    this.statusText = `Opened ${text} — check the details and press Connect`;
  }
}
