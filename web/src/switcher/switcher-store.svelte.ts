// The quick switcher's open flag. The key handler opens it with Ctrl/⌘ K and
// the top bar's "Go to…" button does too; each opening starts afresh.

import type { WindowPart } from '../main/parts';

export class SwitcherStore implements WindowPart {
  #open = $state(false);

  get open(): boolean {
    return this.#open;
  }
  show(): void {
    this.#open = true;
  }
  close(): void {
    this.#open = false;
  }
  start(): () => void {
    return () => (this.#open = false);
  }
}
