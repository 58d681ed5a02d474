// Starting transfers from the panes: the overwrite prompt when names clash,
// one call to the back end per selection, and the queue rows of what it took.

import { invokeCommand } from '../lib/bridge';
import { joinPath } from '../lib/format';
import type { FileEntry } from '../lib/types';
import { findClashes, planChoice, type OverwriteChoice, type OverwritePrompt } from './overwrite';
import type { QueueRow } from './queue';
import type { QueueModel } from './queue-model.svelte';
import type { QueuedUpload, Side, TransfersHost } from './transfers-host';

export class TransferStarter {
  #prompt = $state.raw<OverwritePrompt | null>(null);
  readonly #host: TransfersHost;
  readonly #model: QueueModel;

  constructor(host: TransfersHost, model: QueueModel) {
    this.#host = host;
    this.#model = model;
  }

  get prompt(): OverwritePrompt | null {
    return this.#prompt;
  }

  /**
   * Transfers pane entries to the other side. Clashes with the target's
   * listing open the overwrite prompt when the preference asks for it; a drop
   * onto a folder row lists that folder first, so it is asked about too.
   */
  async startTransfers(
    entries: FileEntry[],
    upload: boolean,
    move = false,
    targetDir: string | null = null,
    sourceDir: string | null = null,
  ): Promise<void> {
    if (this.#host.activeTab() === null || entries.length === 0) return;
    const targetSide: Side = upload ? 'remote' : 'local';
    if (this.#host.confirmOverwrite()) {
      let target: FileEntry[];
      if (targetDir === null) target = this.#host.entries(targetSide);
      else {
        try {
          target = await this.#host.list(targetSide, targetDir);
        } catch {
          target = [];
        }
      }
      const { count, details } = findClashes(entries, target);
      if (count > 0) {
        this.#prompt = { entries, upload, move, srcDir: sourceDir, targetDir, target, count, details };
        return;
      }
    }
    void this.enqueueEntries(
      entries.map((entry) => ({ entry, code: 0 })),
      upload,
      move,
      targetDir,
      sourceDir,
    );
    const n = entries.length;
    this.#host.status(`${upload ? 'Uploading' : 'Downloading'} ${n} item${n === 1 ? '' : 's'}…`);
  }

  applyOverwriteChoice(choice: OverwriteChoice): void {
    const p = this.#prompt;
    if (!p) return;
    this.#prompt = null;
    if (choice === 'cancel') return;
    const target = p.targetDir === null ? this.#host.entries(p.upload ? 'remote' : 'local') : p.target;
    void this.enqueueEntries(planChoice(p.entries, target, choice), p.upload, p.move, p.targetDir, p.srcDir);
  }

  closePrompt(): void {
    this.#prompt = null;
  }

  /**
   * Queues a selection in one call to the back end, so that a batch of
   * thousands costs the window one message and one change of the queue's
   * rows instead of one of each per item (the panes stay free to answer).
   */
  async enqueueEntries(
    items: readonly { entry: FileEntry; code: number }[],
    upload: boolean,
    move = false,
    targetDir: string | null = null,
    sourceDir: string | null = null,
  ): Promise<void> {
    if (items.length === 0) return;
    const localDir = (upload ? sourceDir : targetDir) ?? this.#host.folder('local');
    const remoteDir = (upload ? targetDir : sourceDir) ?? this.#host.folder('remote');
    const session = this.#host.activeTab();
    if (session === null) return;
    const queued = items.map(({ entry, code }) => ({
      entry,
      code,
      local: joinPath(localDir, entry.name),
      remote: joinPath(remoteDir, entry.name),
    }));
    const what = upload ? 'upload' : 'download';
    let ids: number[];
    try {
      ids = await invokeCommand('enqueue_batch', {
        sessionId: session,
        upload,
        items: queued.map((q) => ({
          name: q.entry.name,
          isDir: q.entry.is_dir,
          local: q.local,
          remote: q.remote,
          overwrite: q.code,
        })),
        // The back end deletes what arrived once the copy is done.
        ...(move ? { move: true } : {}),
      });
    } catch (err) {
      const subject = queued.length === 1 ? queued[0].entry.name : `${queued.length} items`;
      this.#host.status(`Could not start ${what} of ${subject}: ${String(err)}`);
      return;
    }
    this.#addQueuedRows(
      session,
      upload,
      ids.slice(0, queued.length).map((id, i) => ({ ...queued[i], id })),
    );
    // The queue closed part-way (the session went): the rest never started.
    const left = queued.length - ids.length;
    if (left > 0) this.#host.status(`Could not start ${what} of ${left} item(s): the connection was closed`);
  }

  /** Shows the queue rows of uploads queued elsewhere (files dropped from the desktop), in one change. */
  addUploadRows(session: number, rows: readonly QueuedUpload[]): void {
    this.#addQueuedRows(
      session,
      true,
      rows.map((r) => ({
        entry: { name: r.name, is_dir: r.isDir, is_symlink: false, size: 0, mtime: null },
        code: r.overwrite,
        local: r.local,
        remote: r.remote,
        id: r.id,
      })),
    );
  }

  /** Adds the rows of queued items in one change; an item whose row its events already made keeps that row. */
  #addQueuedRows(
    session: number,
    upload: boolean,
    items: readonly { entry: FileEntry; code: number; local: string; remote: string; id: number }[],
  ): void {
    const model = this.#model;
    const info = this.#host.siteInfo(session);
    const live = new Set<number>();
    for (const r of model.rows) if (r.session === session && r.restored !== true) live.add(r.id);
    const added: QueueRow[] = [];
    for (const { entry, code, local, remote, id } of items) {
      const early = model.takeDoneEarly(session, id);
      if (live.has(id)) continue;
      live.add(id);
      added.push({
        id,
        session,
        ...info,
        name: entry.name,
        upload,
        done: 0,
        total: entry.is_dir ? 0 : (entry.size ?? 0),
        state: early ? 'done' : 'active',
        local,
        remote,
        is_dir: entry.is_dir,
        overwrite: code,
        speed: 0,
        eta: null,
        lastAt: null,
        lastDone: 0,
      });
    }
    if (added.length > 0) model.setRows([...model.rows, ...added]);
  }
}
