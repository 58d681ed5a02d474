// The Synchronize dialog's state and the window's record of the runs in
// flight. The dialog's own fields are made fresh each time it opens; which
// sessions have a run going lives as long as the window, so that a dialog
// opened again during a run still knows not to start a second one.

import { invokeCommand, listenEvent, unlistenLater } from '../lib/bridge';
import type { WindowPart } from '../lib/parts';
import type { SyncDirection, SyncDone, SyncPlan, SyncProgress } from './sync-text';

export interface SyncDeps {
  sessionId(): number | null;
  localPath(): string;
  remotePath(): string;
  defaultExclude(): string;
  /** A desktop notification (shown only while the window is in the background). */
  notify?(title: string, body: string): void;
  /** Lists the remote pane again soon (the listings of many ends gathered into one). */
  relistRemote?(): void;
}

type SyncEventPayload =
  | { event: 'progress'; session: number; done: number; total: number }
  | SyncDone
  | { event: 'failed'; session: number; message: string };

function asSyncEvent(p: unknown): SyncEventPayload | null {
  if (p === null || typeof p !== 'object') return null;
  const e = p as Record<string, unknown>;
  if (typeof e.session !== 'number') return null;
  if (e.event === 'progress' || e.event === 'done' || e.event === 'failed') return e as unknown as SyncEventPayload;
  return null;
}

export class SyncStore implements WindowPart {
  readonly #deps: SyncDeps;
  #open = $state(false);
  #direction = $state<SyncDirection>('upload');
  #mirror = $state(false);
  #exclude = $state('');
  #plan = $state.raw<SyncPlan | null>(null);
  #scanning = $state(false);
  #progress = $state.raw<SyncProgress>({ done: 0, total: 0 });
  #result = $state.raw<SyncDone | null>(null);
  #errorText = $state('');
  #confirmCount = $state<number | null>(null);
  /** Sessions with a run started and not yet ended. */
  #inFlight = $state.raw<ReadonlySet<number>>(new Set());
  /** Rises with every change of the settings, so that a preview asked for older settings is dropped. */
  #planSeq = 0;

  constructor(deps: SyncDeps) {
    this.#deps = deps;
  }

  get dialogOpen(): boolean {
    return this.#open;
  }
  get direction(): SyncDirection {
    return this.#direction;
  }
  get mirror(): boolean {
    return this.#mirror;
  }
  get exclude(): string {
    return this.#exclude;
  }
  get plan(): SyncPlan | null {
    return this.#plan;
  }
  get scanning(): boolean {
    return this.#scanning;
  }
  get progress(): SyncProgress {
    return this.#progress;
  }
  get result(): SyncDone | null {
    return this.#result;
  }
  get errorText(): string {
    return this.#errorText;
  }
  /** The number of destination items a mirror run would delete, while the user is asked. */
  get confirmCount(): number | null {
    return this.#confirmCount;
  }
  /** A run of the dialog's session is under way. */
  get running(): boolean {
    const id = this.#deps.sessionId();
    return id !== null && this.#inFlight.has(id);
  }

  start(): () => void {
    const sub = listenEvent('sync', (r) => this.handleEvent(r.payload));
    return () => unlistenLater(sub);
  }

  open(): void {
    this.#direction = 'upload';
    this.#mirror = false;
    this.#exclude = this.#deps.defaultExclude();
    this.#plan = null;
    this.#scanning = false;
    this.#progress = { done: 0, total: 0 };
    this.#result = null;
    this.#errorText = '';
    this.#confirmCount = null;
    this.#planSeq += 1;
    this.#open = true;
  }

  close(): void {
    this.#open = false;
    this.#confirmCount = null;
    this.#planSeq += 1;
  }

  // A preview shows what one set of settings would do; any change makes it
  // wrong, so it goes, and a preview still under way is dropped when it comes.
  #settingsChanged(): void {
    this.#plan = null;
    this.#scanning = false;
    this.#confirmCount = null;
    this.#planSeq += 1;
  }
  setDirection(d: SyncDirection): void {
    if (d === this.#direction) return;
    this.#direction = d;
    this.#settingsChanged();
  }
  setMirror(on: boolean): void {
    if (on === this.#mirror) return;
    this.#mirror = on;
    this.#settingsChanged();
  }
  setExclude(text: string): void {
    this.#exclude = text;
    this.#settingsChanged();
  }

  #args(session: number, confirmEmpty = false) {
    const args = {
      sessionId: session,
      local: this.#deps.localPath(),
      remote: this.#deps.remotePath(),
      direction: this.#direction,
      mirror: this.#mirror,
      exclude: this.#exclude,
    };
    return confirmEmpty ? { ...args, confirmEmpty: true } : args;
  }

  /** Asks for a plan; null when it failed or settings changed meanwhile. */
  async #fetchPlan(session: number): Promise<SyncPlan | null> {
    const seq = ++this.#planSeq;
    this.#scanning = true;
    try {
      // A preview deletes nothing, so with mirror it lists the removals even
      // when the source is empty (the back end refuses that otherwise); the
      // user is asked about them before the run.
      const plan = await invokeCommand('sync_plan', this.#args(session, this.#mirror));
      if (seq !== this.#planSeq) return null;
      this.#plan = plan;
      return plan;
    } catch (err) {
      if (seq !== this.#planSeq) return null;
      this.#errorText = String(err);
      this.#plan = null;
      return null;
    } finally {
      if (seq === this.#planSeq) this.#scanning = false;
    }
  }

  async preview(): Promise<void> {
    const session = this.#deps.sessionId();
    if (session === null || this.#scanning || this.running) return;
    this.#errorText = '';
    this.#result = null;
    await this.#fetchPlan(session);
  }

  /**
   * "Synchronize": a mirror run that would delete anything at the destination
   * asks first; the count comes from the shown preview, or from a fresh one.
   */
  async synchronize(): Promise<void> {
    const session = this.#deps.sessionId();
    if (session === null || this.running || this.#confirmCount !== null) return;
    if (this.#mirror) {
      this.#errorText = '';
      this.#result = null;
      const plan = this.#plan ?? (await this.#fetchPlan(session));
      if (plan === null || !this.#open) return;
      if (plan.deletes.length > 0) {
        this.#confirmCount = plan.deletes.length;
        return;
      }
    }
    await this.#launch(session);
  }

  /**
   * The user agreed to the deletions. A confirmed plan with nothing to copy
   * may come from an empty source, which the back end refuses to mirror
   * unless told the emptying was confirmed; a plan that copies something
   * can't, so its run keeps that guard for a source emptied since.
   */
  async confirmDelete(): Promise<void> {
    const session = this.#deps.sessionId();
    const plan = this.#plan;
    this.#confirmCount = null;
    const confirmEmpty = plan !== null && plan.items.length === 0 && plan.dirs.length === 0;
    if (session !== null && !this.running) await this.#launch(session, confirmEmpty);
  }

  cancelDelete(): void {
    this.#confirmCount = null;
  }

  async #launch(session: number, confirmEmpty = false): Promise<void> {
    this.#errorText = '';
    this.#result = null;
    this.#progress = { done: 0, total: 0 };
    this.#mark(session, true);
    try {
      await invokeCommand('sync_run', this.#args(session, confirmEmpty));
    } catch (err) {
      this.#mark(session, false);
      if (this.#open) this.#errorText = String(err);
    }
  }

  #mark(session: number, on: boolean): void {
    const next = new Set(this.#inFlight);
    if (on) next.add(session);
    else next.delete(session);
    this.#inFlight = next;
  }

  /**
   * One `sync` event: the end of a run of any session clears its mark and
   * raises the desktop notification; the dialog shows its own session's.
   */
  handleEvent(payload: unknown): void {
    const e = asSyncEvent(payload);
    if (!e) return;
    if (e.event !== 'progress') this.#mark(e.session, false);
    // A run changes the server's files, a failed one those it got to.
    if (e.event !== 'progress' && e.session === this.#deps.sessionId()) this.#deps.relistRemote?.();
    if (e.event === 'done')
      this.#deps.notify?.('Synchronization finished', `${e.copied} copied, ${e.skipped} already up to date`);
    else if (e.event === 'failed') this.#deps.notify?.('Synchronization failed', e.message);
    if (!this.#open || e.session !== this.#deps.sessionId()) return;
    if (e.event === 'progress') this.#progress = { done: e.done, total: e.total };
    else if (e.event === 'done') this.#result = e;
    else this.#errorText = e.message;
  }
}
