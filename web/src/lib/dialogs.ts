// Whether any of the window's dialogs is open. Each store that shows
// dialogs registers once how it tells whether one of its own is open; the
// window asks them all, so a new dialog joins by being counted in its own
// store's answer and no list of flags is kept anywhere else.

export class DialogRegistry {
  readonly #owners: (() => boolean)[] = [];

  /** Adds a store's answer; returns what removes it. */
  register(isOpen: () => boolean): () => void {
    this.#owners.push(isOpen);
    return () => {
      const i = this.#owners.indexOf(isOpen);
      if (i >= 0) this.#owners.splice(i, 1);
    };
  }

  /** Whether any registered store has a dialog open (read reactively through the stores' own state). */
  get anyOpen(): boolean {
    return this.#owners.some((open) => open());
  }
}
