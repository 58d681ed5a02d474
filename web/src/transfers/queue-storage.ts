// Keeping the queue and the history across restarts: what is written to the
// page's storage, and when.

import { storageGet, storageSet } from '../lib/storage';
import { writeWaitingHistory } from './history';
import { queueRowText, restoreQueue, serializeQueue, type QueueRow } from './queue';
import type { Timers } from './transfers-host';

/**
 * How long the stored queue and history may lag behind the window while a
 * batch runs. Each write is the whole queue (thousands of rows during a
 * large batch) handed to the page's storage; written after every run of
 * events it kept the page busy while the user clicked. What a restart
 * needs is written at once: a row that would come back unfinished or
 * failed, a row that ended or left since the last write (else a restart
 * would bring a finished transfer back as interrupted), and everything
 * once no transfer runs. What waits is what a restart does not show
 * differently: history entries of transfers without a row.
 */
export const STORE_GAP_MS = 1000;

const QUEUE_KEY = 'xfer-queue';

/** The queue the last run left, as this run starts with it. */
export function storedQueue(): QueueRow[] {
  return restoreQueue(storageGet(QUEUE_KEY));
}

export class QueueStorage {
  #lastStored = '';
  /** The stored texts of the rows the last write would restore (unfinished and failed ones). */
  #storedKept = new Set<string>();
  /** A write of the queue and history is put off until then. */
  #later = false;
  readonly #wait: Timers['wait'];
  readonly #rows: () => readonly QueueRow[];

  /** `rows` gives the queue as it is now, whenever a write is made. */
  constructor(rows: () => readonly QueueRow[], wait: Timers['wait']) {
    this.#rows = rows;
    this.#wait = wait;
  }

  /** Whether a write is put off. */
  get waiting(): boolean {
    return this.#later;
  }

  /**
   * Writes the queue and the history, at once when a restart would miss
   * what changed, otherwise once STORE_GAP_MS has passed (taking in all
   * the changes made meanwhile).
   */
  store(): void {
    if (this.#mustStoreNow()) {
      this.storeNow();
      return;
    }
    if (this.#later) return;
    this.#later = true;
    void this.#wait(STORE_GAP_MS).then(() => {
      if (this.#later) this.storeNow();
    });
  }

  /**
   * Whether no transfer runs, or a restart would not bring back the rows
   * as they are now: a row it brings back is not stored as it is, or a row
   * stored as one to bring back has ended or gone.
   */
  #mustStoreNow(): boolean {
    let active = false;
    let kept = 0;
    for (const r of this.#rows()) {
      if (r.state === 'active') active = true;
      else if (r.state !== 'failed') continue;
      if (!this.#storedKept.has(queueRowText(r))) return true;
      kept++;
    }
    return !active || kept < this.#storedKept.size;
  }

  /** Writes the queue and the history waiting to be written (also when the page goes away). */
  storeNow(): void {
    this.#later = false;
    writeWaitingHistory();
    const rows = this.#rows();
    const text = serializeQueue(rows);
    if (text === this.#lastStored) return;
    this.#lastStored = text;
    this.#storedKept = new Set();
    for (const r of rows) if (r.state === 'active' || r.state === 'failed') this.#storedKept.add(queueRowText(r));
    storageSet(QUEUE_KEY, text);
  }
}
