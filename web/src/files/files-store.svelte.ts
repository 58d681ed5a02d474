// The file commands of both panes: the row and empty-area menus, rename, new
// folder, delete, properties with the rights editor, folder sizes, copy path
// and URL, duplicate and the mask dialog. Each operation calls one back-end
// command per item and reports in the status line; the pane is listed again
// after a change. Transfers, the viewer and the editor join through `hooks`:
// their menu items and keys exist only once the owning feature sets them.

import { invokeCommand, platformKind } from '../lib/bridge';
import { copyText, formatBytes, joinPath } from '../lib/format';
import type { FileEntry } from '../lib/types';
import type { ActionSubject } from '../lib/actions';
import type { MenuItem, MenuState } from '../ui/menu';
import type { PaneModel, Side } from '../pane/pane-model.svelte';
import type { SessionTab } from '../tabs/tabs';
import { rightClickSelect } from '../pane/selection';
import { entriesInListing, entriesInOrder, remoteUrlOf } from './entries';
import { maskOutcome } from './mask';
import { modeFromPerms, parseMode } from './perms';

/** What the file commands need of the window. */
export interface FilesHost {
  pane(side: Side): PaneModel;
  status(text: string): void;
  menu(menu: MenuState | null): void;
  activeTab(): SessionTab | null;
  confirmDelete(): boolean;
  /** Lists the pane's folder again (the remote side announces "{path} — {n} item(s)"). */
  relist(side: Side): Promise<void>;
  /** Lists the remote folder again without touching the status line. */
  refreshRemote(): Promise<void>;
  /** The row menu's items for a row: the window's actions that are offered on it. */
  rowMenu(on: ActionSubject): MenuItem[];
}

/**
 * Actions that other features provide. A menu item or key whose hook is not
 * set is left out (or does nothing) until the feature registers it.
 */
export interface FileHooks {
  /** Copies entries to the other side (upload from local, download from remote). */
  transfer?(side: Side, entries: FileEntry[]): void;
  /** Moves entries to the other side (transfer, then delete the sources). */
  move?(side: Side, entries: FileEntry[]): void;
  view?(side: Side, entry: FileEntry): void;
  edit?(entry: FileEntry): void;
}

export type SizeCalc = null | { busy: true } | { bytes: number } | { error: string };

export interface RenamePrompt {
  isLocal: boolean;
  entry: FileEntry;
  value: string;
}
/** A rename onto a name the folder already shows, waiting for the user's yes. */
export interface RenameClash {
  isLocal: boolean;
  from: string;
  to: string;
  name: string;
}
export interface NewFolderPrompt {
  isLocal: boolean;
  value: string;
}
export interface DeleteConfirm {
  isLocal: boolean;
  entries: FileEntry[];
}
export interface PropertiesView {
  isLocal: boolean;
  entry: FileEntry;
  mode: string;
  calc: SizeCalc;
}
export interface DuplicatePrompt {
  entry: FileEntry;
  value: string;
}
export interface MaskPrompt {
  add: boolean;
  /** Why the last mask tried changed nothing, said in the dialog (which stays open). */
  problem?: string;
}

const sideOf = (isLocal: boolean): Side => (isLocal ? 'local' : 'remote');

export function revealLabel(kind = platformKind): string {
  if (kind === 'windows') return 'Show in Explorer';
  if (kind === 'mac') return 'Reveal in Finder';
  return 'Open containing folder';
}

export class FilesStore {
  #renamePrompt = $state<RenamePrompt | null>(null);
  #renameClash = $state.raw<RenameClash | null>(null);
  #newFolderPrompt = $state<NewFolderPrompt | null>(null);
  #deleteConfirm = $state.raw<DeleteConfirm | null>(null);
  #propertiesView = $state<PropertiesView | null>(null);
  #duplicatePrompt = $state<DuplicatePrompt | null>(null);
  #maskPrompt = $state.raw<MaskPrompt | null>(null);
  #maskText = $state('*');
  /** The mask the dialog's problem was said of. */
  #maskTried = '';
  #hooks = $state.raw<FileHooks>({});
  readonly #host: FilesHost;

  constructor(host: FilesHost) {
    this.#host = host;
  }

  get renameClash(): RenameClash | null {
    return this.#renameClash;
  }
  get renamePrompt(): RenamePrompt | null {
    return this.#renamePrompt;
  }
  get newFolderPrompt(): NewFolderPrompt | null {
    return this.#newFolderPrompt;
  }
  get deleteConfirm(): DeleteConfirm | null {
    return this.#deleteConfirm;
  }
  get propertiesView(): PropertiesView | null {
    return this.#propertiesView;
  }
  get duplicatePrompt(): DuplicatePrompt | null {
    return this.#duplicatePrompt;
  }
  get maskPrompt(): MaskPrompt | null {
    return this.#maskPrompt;
  }
  get maskText(): string {
    return this.#maskText;
  }
  set maskText(v: string) {
    this.#maskText = v;
    // A changed mask is a new try: what was said of the old one goes.
    const p = this.#maskPrompt;
    if (p?.problem !== undefined && v !== this.#maskTried) this.#maskPrompt = { add: p.add };
  }
  get hooks(): FileHooks {
    return this.#hooks;
  }
  /** A feature adds its actions (transfers, viewer, editor). */
  addHooks(more: FileHooks): void {
    this.#hooks = { ...this.#hooks, ...more };
  }

  get dialogOpen(): boolean {
    return (
      this.#renamePrompt !== null ||
      this.#renameClash !== null ||
      this.#newFolderPrompt !== null ||
      this.#deleteConfirm !== null ||
      this.#propertiesView !== null ||
      this.#duplicatePrompt !== null ||
      this.#maskPrompt !== null
    );
  }

  // ------------------------------------------------------------ selection

  selectedEntries(side: Side): FileEntry[] {
    const p = this.#host.pane(side);
    return entriesInOrder(p.cursor.viewOrder, p.selected, p.entries);
  }

  /** The pane's title and folder, as the name dialogs show where they act. */
  where(isLocal: boolean): string {
    return `${isLocal ? 'Local' : 'Remote'} \u2014 ${this.#host.pane(sideOf(isLocal)).path}`;
  }

  entryPath(side: Side, name: string): string {
    return joinPath(this.#host.pane(side).path, name);
  }

  #session(): number {
    // Without a tab the command bridge refuses the call and the action reports it.
    return this.#host.activeTab()?.id as number;
  }

  // ---------------------------------------------------------------- menus

  openRowMenu(side: Side, entry: FileEntry, index: number, event: MouseEvent): void {
    const pane = this.#host.pane(side);
    pane.select(rightClickSelect(pane.cursor, pane.selected, entry.name, index));
    const selected = this.selectedEntries(side);
    // The row is among them (a row of a listing under way may not be yet).
    const targets = selected.some((e) => e.name === entry.name) ? selected : [entry];
    this.#host.menu({ x: event.clientX, y: event.clientY, items: this.rowMenuItems(side, entry, targets) });
  }

  /** The row menu: the window's actions offered on the row, with the rules their keys follow. */
  rowMenuItems(side: Side, entry: FileEntry, targets: FileEntry[]): MenuItem[] {
    return this.#host.rowMenu({ side, entry, targets });
  }

  openDuplicate(entry: FileEntry): void {
    this.#duplicatePrompt = { entry, value: entry.name };
  }

  /** Shows a local entry in the desktop's file manager; a failure is logged by the command wrapper and shows nothing. */
  reveal(entry: FileEntry): void {
    invokeCommand('reveal_path', { path: this.entryPath('local', entry.name) }).catch(() => {});
  }

  openPaneMenu(side: Side, event: MouseEvent): void {
    this.#host.menu({ x: event.clientX, y: event.clientY, items: this.paneMenuItems(side) });
  }

  paneMenuItems(side: Side): MenuItem[] {
    const pane = this.#host.pane(side);
    return [
      { label: 'Refresh', action: () => void this.#host.relist(side) },
      { label: 'New folder…', action: () => this.openNewFolder(side) },
      { label: 'Select all', action: () => pane.select([...pane.cursor.viewOrder]) },
    ];
  }

  // --------------------------------------------------------------- rename

  openRename(side: Side, entry: FileEntry): void {
    this.#renamePrompt = { isLocal: side === 'local', entry, value: entry.name };
  }
  closeRename(): void {
    this.#renamePrompt = null;
  }

  async submitRename(): Promise<void> {
    const p = this.#renamePrompt;
    if (!p) return;
    this.#renamePrompt = null;
    const name = p.value.trim();
    if (name === '' || name === p.entry.name) return;
    const side = sideOf(p.isLocal);
    const from = this.entryPath(side, p.entry.name);
    const to = this.entryPath(side, name);
    // The back end replaces what is there: the user says so first.
    if (this.#host.pane(side).entries.some((e) => e.name === name)) {
      this.#renameClash = { isLocal: p.isLocal, from, to, name };
      return;
    }
    await this.#rename(p.isLocal, from, to);
  }

  closeRenameClash(): void {
    this.#renameClash = null;
  }

  /** The user chose to replace the entry the rename lands on. */
  async confirmRenameClash(): Promise<void> {
    const c = this.#renameClash;
    if (!c) return;
    this.#renameClash = null;
    await this.#rename(c.isLocal, c.from, c.to);
  }

  async #rename(isLocal: boolean, from: string, to: string): Promise<void> {
    const side = sideOf(isLocal);
    try {
      if (isLocal) await invokeCommand('local_rename', { from, to });
      else await invokeCommand('remote_rename', { sessionId: this.#session(), from, to });
    } catch (err) {
      this.#host.status(`Rename failed: ${String(err)}`);
      return;
    }
    await this.#host.relist(side);
  }

  // ----------------------------------------------------------- new folder

  openNewFolder(side: Side): void {
    this.#newFolderPrompt = { isLocal: side === 'local', value: '' };
  }
  closeNewFolder(): void {
    this.#newFolderPrompt = null;
  }

  async submitNewFolder(): Promise<void> {
    const p = this.#newFolderPrompt;
    if (!p) return;
    this.#newFolderPrompt = null;
    const name = p.value.trim();
    if (name === '') return;
    const side = sideOf(p.isLocal);
    const path = this.entryPath(side, name);
    try {
      if (p.isLocal) await invokeCommand('local_mkdir', { path });
      else await invokeCommand('remote_mkdir', { sessionId: this.#session(), path });
    } catch (err) {
      this.#host.status(`New folder failed: ${String(err)}`);
      return;
    }
    await this.#host.relist(side);
    // The new folder is the cursor row, so Enter goes into it.
    this.#host.pane(side).markName(name.split(/[/\\]/)[0]);
  }

  // --------------------------------------------------------------- delete

  requestDelete(side: Side, entries: FileEntry[]): void {
    const mount = entries.find((e) => e.is_mount === true);
    if (mount) {
      this.#host.status(`Delete failed: \u201c${mount.name}\u201d is a mount point and was left in place`);
      return;
    }
    if (entries.length === 0) return;
    if (this.#host.confirmDelete()) this.#deleteConfirm = { isLocal: side === 'local', entries };
    else void this.deleteEntries(side, entries);
  }
  closeDelete(): void {
    this.#deleteConfirm = null;
  }
  confirmDelete(): Promise<void> {
    const c = this.#deleteConfirm;
    if (!c) return Promise.resolve();
    this.#deleteConfirm = null;
    return this.deleteEntries(sideOf(c.isLocal), c.entries);
  }

  /**
   * Deletes one entry after the other with the session and folder taken at the
   * start; a failure is reported and the next entry is still tried. A link
   * is removed itself: its `is_dir` says what it points to, but a folder
   * delete would walk into the target, so a link is always sent as a file.
   */
  async deleteEntries(side: Side, entries: FileEntry[]): Promise<void> {
    const local = side === 'local';
    const session = this.#session();
    const folder = this.#host.pane(side).path;
    let failed = 0;
    for (const e of entries) {
      const path = joinPath(folder, e.name);
      const isDir = e.is_dir && !e.is_symlink;
      try {
        if (local) await invokeCommand('local_delete', { path, isDir });
        else await invokeCommand('remote_delete', { sessionId: session, path, isDir });
      } catch (err) {
        // Each failure is said as it comes; the last one also counts those before it.
        failed++;
        this.#host.status(`Delete failed: ${String(err)}${failed > 1 ? ` (and ${failed - 1} more)` : ''}`);
      }
    }
    await this.#host.relist(side);
  }

  // ----------------------------------------------------------------- move

  moveSelection(side: Side): void {
    const move = this.#hooks.move;
    if (!move || !this.#host.activeTab()) return;
    const p = this.#host.pane(side);
    const entries = entriesInListing(p.selected, p.entries);
    if (entries.length > 0) move(side, entries);
  }

  // ----------------------------------------------------------- properties

  openProperties(side: Side, entry: FileEntry | undefined): void {
    if (!entry) return;
    this.#propertiesView = { isLocal: side === 'local', entry, mode: modeFromPerms(entry.perms), calc: null };
  }
  closeProperties(): void {
    this.#propertiesView = null;
  }

  folderSize(side: Side, name: string): Promise<number> {
    const path = this.entryPath(side, name);
    if (side === 'local') return invokeCommand('local_dir_size', { path });
    return invokeCommand('dir_size', { sessionId: this.#session(), path });
  }

  async calculateInDialog(): Promise<void> {
    const view = this.#propertiesView;
    if (!view) return;
    view.calc = { busy: true };
    let calc: SizeCalc;
    try {
      calc = { bytes: await this.folderSize(sideOf(view.isLocal), view.entry.name) };
    } catch (err) {
      calc = { error: String(err) };
    }
    // Only the dialog that asked shows the answer.
    if (this.#propertiesView === view) view.calc = calc;
  }

  async applyMode(): Promise<void> {
    const view = this.#propertiesView;
    if (!view || view.isLocal) return;
    this.#propertiesView = null;
    const parsed = parseMode(view.mode);
    if (parsed === null) return;
    if ('tooLarge' in parsed) {
      this.#host.status(`chmod failed: ${parsed.tooLarge} is not a permission value — use at most 7777 (octal)`);
      return;
    }
    try {
      await invokeCommand('remote_chmod', {
        sessionId: this.#session(),
        path: this.entryPath('remote', view.entry.name),
        mode: parsed.mode,
      });
    } catch (err) {
      this.#host.status(`chmod failed: ${String(err)}`);
      return;
    }
    await this.#host.relist('remote');
  }

  async showFolderSize(side: Side, entry: FileEntry): Promise<void> {
    this.#host.status(`Calculating size of ${entry.name}…`);
    try {
      const bytes = await this.folderSize(side, entry.name);
      this.#host.status(`${entry.name}: ${formatBytes(bytes)}`);
    } catch (err) {
      this.#host.status(`Size failed: ${String(err)}`);
    }
  }

  // ------------------------------------------------------ copy and duplicate

  async copyWithStatus(text: string): Promise<void> {
    const ok = await copyText(text);
    this.#host.status(ok ? `Copied: ${text}` : 'Copy failed');
  }

  remoteUrl(name: string): string {
    return remoteUrlOf(this.#host.activeTab(), this.#host.pane('remote').path, name);
  }

  closeDuplicate(): void {
    this.#duplicatePrompt = null;
  }

  async submitDuplicate(): Promise<void> {
    const p = this.#duplicatePrompt;
    if (!p) return;
    this.#duplicatePrompt = null;
    const name = p.value.trim();
    if (name === '' || name === p.entry.name) return;
    // A duplicate never lands on what is there; the user picks another name.
    if (this.#host.pane('remote').entries.some((e) => e.name === name)) {
      this.#host.status(`Duplicate failed: “${name}” already exists`);
      return;
    }
    try {
      await invokeCommand('remote_copy', {
        sessionId: this.#session(),
        src: this.entryPath('remote', p.entry.name),
        dst: this.entryPath('remote', name),
      });
    } catch (err) {
      this.#host.status(`Duplicate failed: ${String(err)}`);
      return;
    }
    await this.#host.refreshRemote();
  }

  // ----------------------------------------------------------------- mask

  openMask(add: boolean): void {
    this.#maskPrompt = { add };
  }
  closeMask(): void {
    this.#maskPrompt = null;
  }

  /**
   * Applies `maskText` to the given pane (the active one). A mask that
   * matches no name shown there keeps the dialog open and says so, rather
   * than closing on a selection that did not change.
   */
  applyMask(side: Side): void {
    const p = this.#maskPrompt;
    if (!p) return;
    const pane = this.#host.pane(side);
    const out = maskOutcome(pane.cursor.viewOrder, pane.selected, this.#maskText, p.add);
    if (out !== null && out.matched === 0) {
      this.#maskTried = this.#maskText;
      this.#maskPrompt = { add: p.add, problem: `No name in this folder matches “${this.#maskText.trim()}”.` };
      return;
    }
    this.#maskPrompt = null;
    if (out) pane.select(out.selection);
  }
}
