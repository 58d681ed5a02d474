// Edited copies an earlier run could not upload: listed once when the main
// window starts, each then uploaded through an open tab to its server or
// discarded by the user.

import { invokeCommand, type UnsentEdit } from '../lib/bridge';

export class UnsentEditsStore {
  #edits = $state.raw<UnsentEdit[]>([]);
  #open = $state(false);
  #busy = $state<string | null>(null);
  #error = $state('');

  get edits(): UnsentEdit[] {
    return this.#edits;
  }
  get open(): boolean {
    return this.#open;
  }
  get busy(): string | null {
    return this.#busy;
  }
  get error(): string {
    return this.#error;
  }

  /** Asks the back end for the kept copies; the dialog opens when there are any. */
  async load(): Promise<void> {
    try {
      this.#edits = await invokeCommand('list_unsent_edits');
    } catch {
      this.#edits = [];
    }
    this.#open = this.#edits.length > 0;
  }

  async upload(edit: UnsentEdit): Promise<void> {
    await this.#act(edit, () => invokeCommand('upload_unsent_edit', { id: edit.id }));
  }

  async discard(edit: UnsentEdit): Promise<void> {
    await this.#act(edit, () => invokeCommand('discard_unsent_edit', { id: edit.id }));
  }

  close(): void {
    this.#open = false;
  }

  async #act(edit: UnsentEdit, run: () => Promise<null>): Promise<void> {
    this.#busy = edit.id;
    this.#error = '';
    try {
      await run();
      this.#edits = this.#edits.filter((e) => e.id !== edit.id);
      if (this.#edits.length === 0) this.#open = false;
    } catch (err) {
      this.#error = `${edit.name}: ${String(err)}`;
    } finally {
      this.#busy = null;
    }
  }
}
