// The file viewer and remote editing: F3 and "View (F3)" show a text file or
// a picture of either pane, the picture viewer steps through the pictures of
// the same folder, and F4 and "Edit (F4)" hand a remote file to the desktop's
// default program, whose saves the back end uploads and reports with `edit`.

import { invokeCommand, listenEvent, unlistenLater } from '../lib/bridge';
import type { FileEntry } from '../lib/types';
import type { PaneModel, Side } from '../pane/pane-model.svelte';
import type { SessionTab } from '../tabs/tabs';
import type { WindowPart } from '../lib/parts';
import { IMAGE_VIEW_LIMIT, TEXT_VIEW_LIMIT, pictureDataUrl, pictureNames, pictureType, stepTarget } from './pictures';

export interface TextView {
  name: string;
  text: string;
}

export interface PictureView {
  name: string;
  isLocal: boolean;
  names: string[];
  size: number;
  loading: boolean;
  image: string | null;
  actual: boolean;
  dims?: string;
  error?: string;
}

export type ViewerContent = TextView | PictureView;

export function isPicture(c: ViewerContent | null): c is PictureView {
  return c !== null && 'names' in c;
}

/** What the viewer needs of the window. */
export interface ViewerHost {
  pane(side: Side): PaneModel;
  status(text: string): void;
  activeTab(): SessionTab | null;
  entryPath(side: Side, name: string): string;
  /** Lists the remote pane again soon (the listings of many ends gathered into one). */
  relistRemote?(): void;
}

interface EditEvent {
  name?: unknown;
  ok?: unknown;
  message?: unknown;
}

export class ViewerStore implements WindowPart {
  #content = $state.raw<ViewerContent | null>(null);
  /** Files opened for editing, by name: the tab and the folder they came from. */
  #edited = new Map<string, { session: number; folder: string }>();
  readonly #host: ViewerHost;

  constructor(host: ViewerHost) {
    this.#host = host;
  }

  get content(): ViewerContent | null {
    return this.#content;
  }
  /** The viewer is a dialog of its own. */
  get dialogOpen(): boolean {
    return this.#content !== null;
  }
  get open(): boolean {
    return this.#content !== null;
  }
  close(): void {
    this.#content = null;
  }

  start(): () => void {
    const sub = listenEvent<EditEvent>('edit', (e) => this.onEditEvent(e.payload));
    return () => unlistenLater(sub);
  }

  onEditEvent(p: EditEvent | null | undefined): void {
    if (!p || typeof p !== 'object') return;
    const name = typeof p.name === 'string' ? p.name : '';
    const message = typeof p.message === 'string' ? p.message : '';
    this.#host.status(p.ok === true ? `Uploaded changes to ${name}` : `Edit upload failed (${name}): ${message}`);
    // The event names only the file: the pane is listed again when it shows
    // the folder a file of that name was opened from on the active tab.
    const where = this.#edited.get(name);
    const tab = this.#host.activeTab();
    if (p.ok === true && where && tab?.id === where.session && this.#host.pane('remote').path === where.folder)
      this.#host.relistRemote?.();
  }

  #session(): number {
    // Without a tab the command bridge refuses the call and the action reports it.
    return this.#host.activeTab()?.id as number;
  }

  async viewEntry(side: Side, entry: FileEntry): Promise<void> {
    if (entry.is_dir) return;
    if (pictureType(entry.name) !== null) {
      await this.viewPicture(side, entry);
      return;
    }
    if (entry.size > TEXT_VIEW_LIMIT) {
      this.#host.status('File too large to view (>1 MiB)');
      return;
    }
    const path = this.#host.entryPath(side, entry.name);
    let text: string;
    try {
      text =
        side === 'local'
          ? await invokeCommand('local_read_text', { path })
          : await invokeCommand('remote_read_text', { sessionId: this.#session(), path });
    } catch (err) {
      this.#host.status(`View failed: ${String(err)}`);
      return;
    }
    this.#content = { name: entry.name, text };
  }

  async viewPicture(side: Side, entry: FileEntry): Promise<void> {
    if (entry.size > IMAGE_VIEW_LIMIT) {
      this.#host.status('Image too large to view (>25 MiB)');
      return;
    }
    const pane = this.#host.pane(side);
    const shown: PictureView = {
      name: entry.name,
      image: null,
      loading: true,
      isLocal: side === 'local',
      names: pictureNames(pane.cursor.viewOrder, pane.entries),
      size: entry.size,
      actual: false,
    };
    this.#content = shown;
    const path = this.#host.entryPath(side, entry.name);
    let next: PictureView;
    try {
      const data =
        side === 'local'
          ? await invokeCommand('local_read_image', { path })
          : await invokeCommand('remote_read_image', { sessionId: this.#session(), path });
      next = { ...shown, image: pictureDataUrl(entry.name, data), loading: false, actual: false };
    } catch (err) {
      next = { ...shown, loading: false, error: String(err) };
    }
    // Only the picture still shown takes the answer; the viewer may have moved on or closed.
    const now = this.#content;
    if (isPicture(now) && now.name === entry.name) this.#content = next;
  }

  /** A picture is shown, so the arrow keys step through its folder's pictures. */
  get showsPicture(): boolean {
    return isPicture(this.#content);
  }

  /** Steps to the previous or next picture; false when no picture is shown (the key is not the viewer's). */
  stepPicture(delta: -1 | 1): boolean {
    const c = this.#content;
    if (!isPicture(c)) return false;
    const target = stepTarget(c.names, c.name, delta);
    if (target === null) return true;
    const side: Side = c.isLocal ? 'local' : 'remote';
    const entry = this.#host.pane(side).entries.find((e) => e.name === target);
    if (entry) void this.viewPicture(side, entry);
    return true;
  }

  toggleActual(): void {
    const c = this.#content;
    if (isPicture(c) && c.image !== null) this.#content = { ...c, actual: !c.actual };
  }

  setDims(name: string, width: number, height: number): void {
    const c = this.#content;
    if (isPicture(c) && c.name === name) this.#content = { ...c, dims: `${width} × ${height}` };
  }

  async editRemote(entry: FileEntry): Promise<void> {
    if (entry.is_dir) return;
    const tab = this.#host.activeTab();
    let answer: null | { opened: false; path: string };
    try {
      answer = await invokeCommand('edit_remote', {
        sessionId: this.#session(),
        path: this.#host.entryPath('remote', entry.name),
      });
    } catch (err) {
      this.#host.status(`Edit failed: ${String(err)}`);
      return;
    }
    if (tab) this.#edited.set(entry.name, { session: tab.id, folder: this.#host.pane('remote').path });
    if (answer !== null) {
      // Nothing opened the copy: saying that saves upload would promise an
      // editor the user never sees.
      this.#host.status(`No program is set to open ${entry.name}; its copy is ${answer.path}`);
      return;
    }
    this.#host.status(`Editing ${entry.name} on ${tab?.label ?? ''} — saves upload automatically`);
  }
}
