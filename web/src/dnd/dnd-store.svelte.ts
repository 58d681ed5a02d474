// Dragging files in the main window: rows from one pane onto the other (or a
// folder row of it), rows out over the window's edge into the system's drag
// and drop (remote files are first copied into the back end's drag cache),
// and files dropped from the desktop onto the remote pane.

import { FILE_DROP_EVENT, invokeCommand, listenEvent, unlistenLater } from '../lib/bridge';
import { joinPath } from '../lib/format';
import type { FileEntry } from '../lib/types';
import type { Side } from '../pane/pane-model.svelte';
import { findClashes, planChoice, type OverwriteChoice, type OverwritePrompt } from '../transfers/overwrite';
import type { WindowPart } from '../lib/parts';
import {
  atEdge,
  draggedEntries,
  dragOutRefusal,
  droppedName,
  droppedParent,
  farEnough,
  ghostLabel,
} from './drag-rules';
import type { QueuedUpload } from '../transfers/transfers-store.svelte';

export interface DndHost {
  status(text: string): void;
  activeTab(): number | null;
  folder(side: Side): string;
  entries(side: Side): FileEntry[];
  /** The selected entries in the order the pane shows them. */
  selectedEntries(side: Side): FileEntry[];
  confirmOverwrite(): boolean;
  /** Starts pane-to-pane transfers (with their own overwrite check). */
  startTransfers(entries: FileEntry[], upload: boolean, targetDir: string | null): Promise<void>;
  /** Shows a queue row for an upload the back end took. */
  addUploadRows(session: number, rows: QueuedUpload[]): void;
}

interface PaneDrag {
  fromLocal: boolean;
  entries: FileEntry[];
  startX: number;
  startY: number;
  active: boolean;
}

export interface DragGhost {
  x: number;
  y: number;
  label: string;
}

export interface DropTarget {
  kind: Side;
  name: string | null;
}

interface DroppedItem {
  path: string;
  name: string;
  isDir: boolean;
}

/** Dropped files waiting on the overwrite prompt, bound to the session and folder they were dropped on. */
interface PendingDrop {
  session: number;
  folder: string;
  items: DroppedItem[];
}

export class DndStore implements WindowPart {
  readonly #host: DndHost;
  #drag: PaneDrag | null = null;
  #ghost = $state.raw<DragGhost | null>(null);
  #target = $state.raw<DropTarget | null>(null);
  #prompt = $state.raw<OverwritePrompt | null>(null);
  #pending: PendingDrop | null = null;
  #stopWindow: (() => void) | null = null;

  constructor(host: DndHost) {
    this.#host = host;
  }

  /** Whether one of its dialogs is open (the window's keys wait meanwhile). */
  get dialogOpen(): boolean {
    return this.prompt !== null;
  }

  get ghost(): DragGhost | null {
    return this.#ghost;
  }
  get target(): DropTarget | null {
    return this.#target;
  }
  get prompt(): OverwritePrompt | null {
    return this.#prompt;
  }
  dropActive(side: Side): boolean {
    return this.#target?.kind === side;
  }
  dropName(side: Side): string | null {
    return this.#target?.kind === side ? this.#target.name : null;
  }

  start(): () => void {
    const sub = listenEvent<{ paths?: unknown; position?: { x?: unknown; y?: unknown } | null }>(
      FILE_DROP_EVENT,
      (e) => void this.onFileDrop(e.payload),
    );
    const stopBody = $effect.root(() => {
      $effect(() => {
        document.body.classList.toggle('dragging', this.#ghost !== null);
        document.body.classList.toggle('drop-ok', this.#ghost !== null && this.#target !== null);
      });
    });
    return () => {
      unlistenLater(sub);
      stopBody();
      this.#endDrag();
    };
  }

  // ---------------------------------------------------------------- in-app drag

  startRowDrag(side: Side, entry: FileEntry, event: PointerEvent): void {
    if (event.button !== 0) return;
    this.#endDrag();
    const entries = draggedEntries(this.#host.selectedEntries(side), entry);
    this.#drag = { fromLocal: side === 'local', entries, startX: event.clientX, startY: event.clientY, active: false };
    const move = (e: PointerEvent) => this.#onMove(e);
    const up = (e: PointerEvent) => void this.#onRelease(e);
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', up);
    this.#stopWindow = () => {
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', up);
    };
  }

  #endDrag(): PaneDrag | null {
    const d = this.#drag;
    this.#stopWindow?.();
    this.#stopWindow = null;
    this.#drag = null;
    this.#ghost = null;
    this.#target = null;
    return d;
  }

  #onMove(e: PointerEvent): void {
    const d = this.#drag;
    if (!d) return;
    if (!d.active) {
      if (!farEnough(e.clientX - d.startX, e.clientY - d.startY)) return;
      d.active = true;
      try {
        window.getSelection()?.removeAllRanges();
      } catch {
        // A selection that cannot be cleared does no harm.
      }
    }
    if (atEdge(e.clientX, e.clientY, window.innerWidth, window.innerHeight)) {
      void this.#dragOut();
      return;
    }
    this.#ghost = { x: e.clientX, y: e.clientY, label: ghostLabel(d.entries) };
    this.#target = this.#targetAt(e.clientX, e.clientY, d.fromLocal);
  }

  #targetAt(x: number, y: number, fromLocal: boolean): DropTarget | null {
    const el = document.elementFromPoint(x, y);
    const pane = el?.closest<HTMLElement>('[data-kind]');
    const kind = pane?.dataset.kind;
    if (kind !== 'local' && kind !== 'remote') return null;
    if ((kind === 'local') === fromLocal) return null;
    const rowName = el?.closest<HTMLElement>('tr[data-name]')?.dataset.name;
    const folder = rowName !== undefined && this.#host.entries(kind).some((f) => f.is_dir && f.name === rowName);
    return { kind, name: folder ? (rowName ?? null) : null };
  }

  async #onRelease(e: PointerEvent): Promise<void> {
    const d = this.#endDrag();
    if (!d || !d.active || this.#host.activeTab() === null) return;
    const target = this.#targetAt(e.clientX, e.clientY, d.fromLocal);
    if (!target) return;
    const upload = target.kind === 'remote';
    const targetDir = target.name !== null ? joinPath(this.#host.folder(target.kind), target.name) : null;
    await this.#host.startTransfers(d.entries, upload, targetDir);
    if (target.name !== null) this.#host.status(`${d.entries.length} item(s) → ${target.name}/`);
  }

  // ---------------------------------------------------------------- drag out

  async #dragOut(): Promise<void> {
    const d = this.#endDrag();
    if (!d) return;
    let paths: string[];
    if (d.fromLocal) paths = d.entries.map((e) => joinPath(this.#host.folder('local'), e.name));
    else {
      const refusal = dragOutRefusal(d.entries);
      if (refusal !== null) {
        this.#host.status(refusal);
        return;
      }
      const session = this.#host.activeTab();
      const folder = this.#host.folder('remote');
      let released = false;
      const watch = () => (released = true);
      window.addEventListener('pointerup', watch, { once: true });
      const what = d.entries.length === 1 ? d.entries[0].name : `${d.entries.length} files`;
      this.#host.status(`Preparing ${what} for dragging…`);
      try {
        paths = await invokeCommand('prepare_drag_out', {
          sessionId: session ?? 0,
          files: d.entries.map((e) => ({ path: joinPath(folder, e.name), size: e.size ?? 0 })),
        });
      } catch (err) {
        this.#host.status(`Could not prepare the drag: ${String(err)}`);
        return;
      } finally {
        window.removeEventListener('pointerup', watch);
      }
      if (released) {
        this.#host.status('Ready — drag the files out again to drop them');
        return;
      }
    }
    try {
      await invokeCommand('drag_out', { paths });
      this.#host.status(`Dragging ${paths.length} item(s) out of Wendrel`);
    } catch (err) {
      this.#host.status(`Could not start dragging: ${String(err)}`);
    }
  }

  // ---------------------------------------------------------------- desktop drops

  async onFileDrop(p: { paths?: unknown; position?: { x?: unknown; y?: unknown } | null } | null): Promise<void> {
    if (!p || typeof p !== 'object' || this.#host.activeTab() === null) return;
    const paths = Array.isArray(p.paths) ? p.paths.filter((x): x is string => typeof x === 'string') : [];
    if (paths.length === 0) return;
    const pos = p.position;
    if (pos && typeof pos.x === 'number' && typeof pos.y === 'number') {
      // The shell reports physical pixels; the page works in CSS pixels.
      const ratio = window.devicePixelRatio || 1;
      const el = document.elementFromPoint(pos.x / ratio, pos.y / ratio);
      if (!el?.closest('[data-kind="remote"]')) return;
    }
    await this.uploadDroppedPaths(paths);
  }

  /**
   * Uploads dropped local paths into the remote pane's folder. The session
   * and the folder are taken once, at the start: switching tabs or folders
   * while the paths are looked at does not send them elsewhere. With
   * "Prompt when files already exist" on, a fresh listing of the folder is
   * checked and clashes go to the overwrite prompt.
   */
  async uploadDroppedPaths(paths: string[]): Promise<void> {
    const session = this.#host.activeTab();
    if (session === null) return;
    const folder = this.#host.folder('remote');
    const items: DroppedItem[] = [];
    for (const path of paths) {
      const name = droppedName(path);
      if (name === '') continue;
      // A path that cannot be looked at goes up as a file; its transfer reports the error.
      const isDir = await invokeCommand('local_is_dir', { path }).catch(() => false);
      items.push({ path, name, isDir });
    }
    if (this.#host.confirmOverwrite() && items.length > 0) {
      const target = await invokeCommand('list_remote', { sessionId: session, path: folder }).catch(
        (): FileEntry[] => [],
      );
      const entries = await this.#localEntries(items);
      const { count, details } = findClashes(entries, target);
      if (count > 0) {
        this.#pending = { session, folder, items };
        this.#prompt = { entries, upload: true, move: false, srcDir: null, targetDir: folder, target, count, details };
        return;
      }
    }
    void this.#enqueueDropped(
      session,
      folder,
      items.map((item) => ({ item, code: 0 })),
    );
    this.#host.status(`Uploading ${paths.length} dropped item(s)…`);
  }

  /** The dropped items as entries, with size and time read from their folders' listings. */
  async #localEntries(items: DroppedItem[]): Promise<FileEntry[]> {
    const listings = new Map<string, FileEntry[]>();
    const out: FileEntry[] = [];
    for (const item of items) {
      const parent = droppedParent(item.path);
      if (!listings.has(parent)) {
        try {
          listings.set(parent, await invokeCommand('list_local', { path: parent }));
        } catch {
          listings.set(parent, []);
        }
      }
      const found = listings.get(parent)?.find((e) => e.name === item.name);
      out.push({
        name: item.name,
        is_dir: item.isDir,
        is_symlink: false,
        size: found?.size ?? 0,
        mtime: found?.mtime ?? null,
      });
    }
    return out;
  }

  applyOverwriteChoice(choice: OverwriteChoice): void {
    const prompt = this.#prompt;
    const pending = this.#pending;
    this.#prompt = null;
    this.#pending = null;
    if (!prompt || !pending || choice === 'cancel') return;
    const byName = new Map(pending.items.map((i) => [i.name, i]));
    const chosen: { item: DroppedItem; code: number }[] = [];
    for (const { entry, code } of planChoice(prompt.entries, prompt.target, choice)) {
      const item = byName.get(entry.name);
      if (item) chosen.push({ item, code });
    }
    void this.#enqueueDropped(pending.session, pending.folder, chosen);
    this.#host.status(`Uploading ${chosen.length} dropped item(s)…`);
  }

  closePrompt(): void {
    this.#prompt = null;
    this.#pending = null;
  }

  /** Queues the dropped items in one call and shows their rows at once. */
  async #enqueueDropped(
    session: number,
    folder: string,
    chosen: readonly { item: DroppedItem; code: number }[],
  ): Promise<void> {
    if (chosen.length === 0) return;
    const queued = chosen.map(({ item, code }) => ({
      name: item.name,
      isDir: item.isDir,
      local: item.path,
      remote: joinPath(folder, item.name),
      overwrite: code,
    }));
    let ids: number[];
    try {
      ids = await invokeCommand('enqueue_batch', { sessionId: session, upload: true, items: queued });
    } catch (err) {
      const subject = queued.length === 1 ? queued[0].name : `${queued.length} items`;
      this.#host.status(`Could not start upload of ${subject}: ${String(err)}`);
      return;
    }
    this.#host.addUploadRows(
      session,
      ids.slice(0, queued.length).map((id, i) => ({ ...queued[i], id })),
    );
    const left = queued.length - ids.length;
    if (left > 0) this.#host.status(`Could not start upload of ${left} item(s): the connection was closed`);
  }
}
