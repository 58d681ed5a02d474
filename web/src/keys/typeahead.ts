// Jumping to a row by typing the start of its name: keys within a second of
// each other extend the typed text, a longer pause starts it again.

export const TYPE_AHEAD_MS = 1000;

const TYPE_AHEAD_CHAR = /^[A-Za-z0-9_.-]$/;

/** Whether a key press is a type-ahead character (no Ctrl, Cmd or Alt). */
export function isTypeAheadKey(e: Pick<KeyboardEvent, 'key' | 'ctrlKey' | 'metaKey' | 'altKey'>): boolean {
  return !e.ctrlKey && !e.metaKey && !e.altKey && TYPE_AHEAD_CHAR.test(e.key);
}

export class TypeAhead {
  #typed = '';
  #at = 0;

  get typed(): string {
    return this.#typed;
  }

  /** Whether a run of typed text is going on: something typed less than a second before `now`. */
  running(now: number): boolean {
    return this.#typed !== '' && now - this.#at < TYPE_AHEAD_MS;
  }

  /** Adds a character typed at `now` (ms) and returns the text to look for. */
  feed(ch: string, now: number): string {
    const c = ch.toLowerCase();
    this.#typed = now - this.#at < TYPE_AHEAD_MS ? this.#typed + c : c;
    this.#at = now;
    return this.#typed;
  }
}

/** Display index of the first name that begins with `typed` (any letter case), or -1. */
export function typeAheadMatch(viewOrder: readonly string[], typed: string): number {
  return viewOrder.findIndex((n) => n.toLowerCase().startsWith(typed));
}
