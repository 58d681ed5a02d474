// The preferences record: loaded at start, changed from the top bar's Hidden
// button and the preferences dialog, saved through the back end, which also
// takes the number of parallel transfers.

import { invokeCommand } from '../lib/bridge';
import { defaultPrefs, type Prefs } from '../lib/types';
import type { WindowHooks, WindowPart } from '../lib/parts';

export class PrefsStore implements WindowPart {
  #prefs = $state.raw<Prefs>({ ...defaultPrefs });
  #dialogOpen = $state(false);
  readonly #hooks: WindowHooks;

  constructor(hooks: WindowHooks) {
    this.#hooks = hooks;
  }

  get current(): Prefs {
    return this.#prefs;
  }
  get dialogOpen(): boolean {
    return this.#dialogOpen;
  }

  openDialog(): void {
    this.#dialogOpen = true;
  }
  closeDialog(): void {
    this.#dialogOpen = false;
  }

  start(): () => void {
    void this.load();
    return () => {};
  }

  async load(): Promise<void> {
    try {
      this.#prefs = { ...defaultPrefs, ...(await invokeCommand('load_prefs')) };
    } catch (err) {
      this.#hooks.status(`Could not load the preferences: ${String(err)}`);
      return;
    }
    this.#sendParallel(this.#prefs.max_parallel);
  }

  toggleHidden(): void {
    this.#prefs = { ...this.#prefs, show_hidden: !this.#prefs.show_hidden };
    invokeCommand('save_prefs', { prefs: { ...this.#prefs } }).catch((err) =>
      this.#hooks.status(`Could not save the preferences: ${String(err)}`),
    );
  }

  /** Keeps the record, closes the dialog and saves; the parallel count goes on only once saved. */
  async save(prefs: Prefs): Promise<void> {
    this.#prefs = prefs;
    this.#dialogOpen = false;
    try {
      await invokeCommand('save_prefs', { prefs: { ...prefs } });
    } catch (err) {
      this.#hooks.status(`Could not save the preferences: ${String(err)}`);
      return;
    }
    this.#sendParallel(prefs.max_parallel);
  }

  #sendParallel(n: number): void {
    // The wrapper logs a failure; the back end then keeps the count it has,
    // and this build's back end may not take it yet, which is no news for the user.
    // A hand-edited settings file may hold any number; the queue runs 1 to 8.
    const clamped = Number.isFinite(n) ? Math.min(8, Math.max(1, Math.round(n))) : 2;
    invokeCommand('set_max_parallel', { n: clamped }).catch(() => {});
  }
}
