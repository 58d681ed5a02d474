// The keyboard's own state: the shortcuts dialog and the type-ahead text.
// The keys themselves are the window actions' (lib/actions).

import { TypeAhead } from './typeahead';

export class KeysStore {
  #shortcutsOpen = $state(false);
  readonly typeAhead = new TypeAhead();

  get shortcutsOpen(): boolean {
    return this.#shortcutsOpen;
  }
  /** Its one dialog, the shortcuts help. */
  get dialogOpen(): boolean {
    return this.#shortcutsOpen;
  }
  openShortcuts(): void {
    this.#shortcutsOpen = true;
  }
  closeShortcuts(): void {
    this.#shortcutsOpen = false;
  }
}
