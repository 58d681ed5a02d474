// The keyboard's own state: the shortcuts dialog, the type-ahead text and the
// actions other features plug into the keys (quick switcher, manual, picture
// stepping, copy and paste between the panes).

import { TypeAhead } from './typeahead';

export interface KeyHooks {
  /** Opens the quick switcher; `open` tells whether it is already open. */
  switcher?: { open(): void; isOpen(): boolean };
  /** Opens the user manual; `isOpen` tells whether it is already open. */
  manual?: { open(): void; isOpen(): boolean };
  /** Steps the picture viewer by -1 or +1; false when no picture list is shown. */
  stepPicture?(delta: -1 | 1): boolean;
  /** Ctrl/Cmd C and V between the panes. */
  copySelection?(): void;
  pasteSelection?(): void;
}

export class KeysStore {
  #shortcutsOpen = $state(false);
  #hooks = $state.raw<KeyHooks>({});
  readonly typeAhead = new TypeAhead();

  get shortcutsOpen(): boolean {
    return this.#shortcutsOpen;
  }
  openShortcuts(): void {
    this.#shortcutsOpen = true;
  }
  closeShortcuts(): void {
    this.#shortcutsOpen = false;
  }
  get hooks(): KeyHooks {
    return this.#hooks;
  }
  addHooks(more: KeyHooks): void {
    this.#hooks = { ...this.#hooks, ...more };
  }
}
