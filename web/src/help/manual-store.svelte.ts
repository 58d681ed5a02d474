// Whether the user manual is shown. Nothing of the manual comes from the back
// end: its text is rendered into the front-end when that is built.
import type { WindowPart } from '../main/parts';

export class ManualStore implements WindowPart {
  #open = $state(false);

  get open(): boolean {
    return this.#open;
  }
  /** Shows the manual; while it is already shown this changes nothing. */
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
