// A window part that is only shown or not: a dialog or overlay whose content
// holds no state of its own between openings. Closed when the window stops.
import type { WindowPart } from './parts';

export class OpenFlag implements WindowPart {
  #open = $state(false);

  get open(): boolean {
    return this.#open;
  }
  /** Its dialog or overlay is the one shown. */
  get dialogOpen(): boolean {
    return this.#open;
  }
  /** Shows it; while it is already shown this changes nothing. */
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
