// Keeping a remote folder up to date: the dialog that starts it and the
// window's record of the one running keep-up, set and cleared only by the
// back end's `keepup` events.

import { invokeCommand, listenEvent, unlistenLater } from '../lib/bridge';
import type { WindowPart } from '../lib/parts';
import { appliedText, isInside } from './sync-text';

export interface KeepUpInfo {
  session: number;
  local: string;
  remote: string;
}

export interface KeepUpForm {
  syncFirst: boolean;
  mirror: boolean;
  exclude: string;
  busy: boolean;
  error: string;
}

export interface KeepUpDeps {
  sessionId(): number | null;
  localPath(): string;
  remotePath(): string;
  defaultExclude(): string;
  status(text: string): void;
  /** Lists the remote pane's folder again without a history step. */
  relistRemote(): void;
  /** A desktop notification (shown only while the window is in the background). */
  notify?(title: string, body: string): void;
}

const texts = (v: unknown): string[] => (Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : []);

export class KeepUpStore implements WindowPart {
  readonly #deps: KeepUpDeps;
  #info = $state.raw<KeepUpInfo | null>(null);
  #form = $state<KeepUpForm | null>(null);

  constructor(deps: KeepUpDeps) {
    this.#deps = deps;
  }

  /** Whether one of its dialogs is open (the window's keys wait meanwhile). */
  get dialogOpen(): boolean {
    return this.form !== null;
  }

  get info(): KeepUpInfo | null {
    return this.#info;
  }
  get form(): KeepUpForm | null {
    return this.#form;
  }

  start(): () => void {
    const sub = listenEvent('keepup', (r) => this.handleEvent(r.payload));
    return () => unlistenLater(sub);
  }

  openDialog(): void {
    this.#form = { syncFirst: true, mirror: false, exclude: this.#deps.defaultExclude(), busy: false, error: '' };
  }

  closeDialog(): void {
    this.#form = null;
  }

  async startKeepUp(): Promise<void> {
    const form = this.#form;
    const session = this.#deps.sessionId();
    if (!form || form.busy || session === null) return;
    form.busy = true;
    form.error = '';
    try {
      await invokeCommand('start_keep_up', {
        sessionId: session,
        local: this.#deps.localPath(),
        remote: this.#deps.remotePath(),
        mirror: form.mirror,
        syncFirst: form.syncFirst,
        exclude: form.exclude,
      });
      if (this.#form === form) this.#form = null;
    } catch (err) {
      form.busy = false;
      form.error = String(err);
    }
  }

  /** Asks the back end to stop; the pill goes with the "stopped" event. */
  stop(): void {
    invokeCommand('stop_keep_up').catch((err) => this.#deps.status(`Stop failed: ${String(err)}`));
  }

  handleEvent(payload: unknown): void {
    if (payload === null || typeof payload !== 'object') return;
    const e = payload as Record<string, unknown>;
    const session = typeof e.session === 'number' ? e.session : null;
    if (e.event === 'started' && session !== null && typeof e.local === 'string' && typeof e.remote === 'string') {
      this.#info = { session, local: e.local, remote: e.remote };
      this.#deps.status(`Keeping ${e.remote} up to date with ${e.local}`);
    } else if (e.event === 'applied') {
      const errors = texts(e.errors);
      if (errors.length > 0) this.#deps.notify?.('Keep up to date: upload failed', errors[0]);
      this.#deps.status(appliedText(texts(e.uploaded), texts(e.deleted), errors, e.overflow === true));
      const info = this.#info;
      if (info && session === this.#deps.sessionId() && isInside(this.#deps.remotePath(), info.remote))
        this.#deps.relistRemote();
    } else if (e.event === 'stopped') {
      this.#info = null;
      const reason = typeof e.reason === 'string' ? e.reason : '';
      this.#deps.status(
        reason === 'stopped' ? 'Stopped keeping the remote folder up to date' : `Keep up to date stopped: ${reason}`,
      );
    }
  }
}
