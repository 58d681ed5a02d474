// The server tools of the main window: finding remote files by mask, the
// SHA-256 checksum of a file beside the same-named file of the other pane,
// packing remote items into an archive and unpacking one, all on the active
// tab's server, and the flag of the remote console. The row menu reaches
// checksum, compress and extract through the files store's hooks.

import { invokeCommand, type FindHit } from '../lib/bridge';
import type { FileEntry } from '../lib/types';
import type { WindowPart } from '../lib/parts';
import type { Side } from '../pane/pane-model.svelte';
import { compressBase, extractedText, type ChecksumRow, type CompressFormat } from './tools-text';

export interface ToolsHost {
  activeTabId(): number | null;
  /** The active tab's label, which names the remote row of a checksum. */
  activeTabLabel(): string;
  remotePath(): string;
  entries(side: Side): readonly FileEntry[];
  entryPath(side: Side, name: string): string;
  navigateRemote(path: string): void;
  status(text: string): void;
  refreshRemote(): Promise<void>;
  flash(side: Side, name: string): void;
}

export interface FindSearch {
  mask: string;
  results: FindHit[] | null;
  busy: boolean;
}

export interface ChecksumView {
  name: string;
  busy: boolean;
  rows: ChecksumRow[];
}

export interface CompressPrompt {
  names: string[];
  base: string;
  format: CompressFormat;
  busy: boolean;
  error: string;
}

export class ToolsStore implements WindowPart {
  #extracting = $state(false);
  #findSearch = $state<FindSearch | null>(null);
  #checksumView = $state<ChecksumView | null>(null);
  #compressPrompt = $state<CompressPrompt | null>(null);
  #consoleOpen = $state(false);
  readonly #host: ToolsHost;

  constructor(host: ToolsHost) {
    this.#host = host;
  }

  /** An extraction runs (the remote pane shows itself busy). */
  get extracting(): boolean {
    return this.#extracting;
  }
  get findSearch(): FindSearch | null {
    return this.#findSearch;
  }
  get checksumView(): ChecksumView | null {
    return this.#checksumView;
  }
  get compressPrompt(): CompressPrompt | null {
    return this.#compressPrompt;
  }
  get consoleOpen(): boolean {
    return this.#consoleOpen;
  }
  get dialogOpen(): boolean {
    return (
      this.#findSearch !== null || this.#checksumView !== null || this.#compressPrompt !== null || this.#consoleOpen
    );
  }

  start(): () => void {
    return () => {};
  }

  // ----------------------------------------------------------------- find

  openFind(): void {
    if (this.#host.activeTabId() === null) return;
    this.#findSearch = { mask: '*', results: null, busy: false };
  }
  closeFind(): void {
    this.#findSearch = null;
  }

  async search(): Promise<void> {
    const f = this.#findSearch;
    const sessionId = this.#host.activeTabId();
    if (!f || sessionId === null || f.busy) return;
    f.busy = true;
    let results: FindHit[];
    try {
      results = await invokeCommand('find_remote', {
        sessionId,
        base: this.#host.remotePath(),
        mask: f.mask === '' ? '*' : f.mask,
      });
    } catch (err) {
      this.#host.status(`Find failed: ${String(err)}`);
      results = [];
    }
    f.results = results;
    f.busy = false;
  }

  openHitFolder(folder: string): void {
    this.#findSearch = null;
    this.#host.navigateRemote(folder);
  }

  // ------------------------------------------------------------- checksum

  async showChecksum(side: Side, entry: FileEntry): Promise<void> {
    const sessionId = this.#host.activeTabId();
    const other: Side = side === 'local' ? 'remote' : 'local';
    const row = (s: Side): ChecksumRow => ({
      side: s === 'local' ? 'Local' : this.#host.activeTabLabel(),
      isLocal: s === 'local',
      path: this.#host.entryPath(s, entry.name),
      hash: '',
      method: '',
    });
    const rows = [row(side)];
    const twin = sessionId !== null && this.#host.entries(other).some((e) => e.name === entry.name && !e.is_dir);
    if (twin) rows.push(row(other));
    rows.sort((a, b) => Number(b.isLocal) - Number(a.isLocal));
    this.#checksumView = { name: entry.name, busy: true, rows };
    // The proxy of the record: answers land only in the dialog that asked.
    const view = this.#checksumView;
    await Promise.all(
      view.rows.map(async (r) => {
        try {
          const res = r.isLocal
            ? await invokeCommand('local_checksum', { path: r.path })
            : await invokeCommand('remote_checksum', { sessionId: sessionId as number, path: r.path });
          r.hash = res.hash;
          r.method = res.method;
        } catch (err) {
          r.error = String(err);
        }
      }),
    );
    view.busy = false;
  }
  closeChecksum(): void {
    this.#checksumView = null;
  }

  // ------------------------------------------------------------- compress

  openCompress(targets: readonly FileEntry[]): void {
    const names = targets.map((t) => t.name);
    this.#compressPrompt = {
      names,
      base: compressBase(names, this.#host.remotePath()),
      format: '.tar.gz',
      busy: false,
      error: '',
    };
  }
  closeCompress(): void {
    this.#compressPrompt = null;
  }

  async submitCompress(): Promise<void> {
    const p = this.#compressPrompt;
    if (!p || p.busy || p.base.trim() === '') return;
    const archive = `${p.base.trim()}${p.format}`;
    p.busy = true;
    p.error = '';
    const sessionId = this.#host.activeTabId() as number;
    const dir = this.#host.remotePath();
    try {
      await invokeCommand('remote_compress', { sessionId, dir, names: [...p.names], archive });
    } catch (err) {
      p.busy = false;
      p.error = String(err);
      return;
    }
    if (this.#compressPrompt === p) this.#compressPrompt = null;
    this.#host.status(`Created ${archive}`);
    await this.#afterArchive(sessionId, archive);
  }

  /** Lists the folder again and marks the new entry, when that tab is still the one shown. */
  async #afterArchive(sessionId: number, name: string): Promise<void> {
    if (this.#host.activeTabId() !== sessionId) return;
    await this.#host.refreshRemote();
    this.#host.flash('remote', name);
  }

  // -------------------------------------------------------------- extract

  async extractArchive(entry: FileEntry): Promise<void> {
    const sessionId = this.#host.activeTabId();
    if (sessionId === null) return;
    const name = entry.name;
    this.#host.status(`Extracting ${name}…`);
    this.#extracting = true;
    try {
      const { folder, unkept } = await invokeCommand('remote_extract', {
        sessionId,
        dir: this.#host.remotePath(),
        name,
      });
      this.#host.status(extractedText(name, folder, unkept));
      await this.#afterArchive(sessionId, folder);
    } catch (err) {
      this.#host.status(`Extract failed: ${String(err)}`);
    } finally {
      this.#extracting = false;
    }
  }

  // -------------------------------------------------------------- console

  openConsole(): void {
    if (this.#host.activeTabId() !== null) this.#consoleOpen = true;
  }
  closeConsole(): void {
    this.#consoleOpen = false;
  }
}
