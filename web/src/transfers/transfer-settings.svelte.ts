// The queue-wide settings the back end follows: the speed limit (kept
// across restarts) and the pause.

import { invokeCommand } from '../lib/bridge';
import { storageGet, storageSet } from '../lib/storage';

export const speedChoices: readonly { value: number; label: string }[] = [
  { value: 0, label: 'Unlimited' },
  { value: 256, label: '256 KB/s' },
  { value: 1024, label: '1 MB/s' },
  { value: 5120, label: '5 MB/s' },
  { value: 10240, label: '10 MB/s' },
];

function readSpeed(): number {
  const n = Number(storageGet('speed-kbs') ?? '');
  return Number.isFinite(n) && n >= 0 ? n : 0;
}

export class TransferSettings {
  #speedKbs = $state(readSpeed());
  #paused = $state(false);

  get speedKbs(): number {
    return this.#speedKbs;
  }
  get paused(): boolean {
    return this.#paused;
  }

  /** Stores and sends the speed limit once the window starts. */
  start(): void {
    storageSet('speed-kbs', String(this.#speedKbs));
    invokeCommand('set_speed_limit', { kbs: this.#speedKbs }).catch(() => {});
  }

  /** Sends the speed limit and the pause again, for a session opened since they were set. */
  resend(): void {
    invokeCommand('set_speed_limit', { kbs: this.#speedKbs }).catch(() => {});
    invokeCommand('set_paused', { paused: this.#paused }).catch(() => {});
  }

  /** Flips the pause; answers the status text that says so. */
  togglePause(): string {
    this.#paused = !this.#paused;
    invokeCommand('set_paused', { paused: this.#paused }).catch(() => {});
    return this.#paused ? 'Transfers paused' : 'Transfers resumed';
  }

  setSpeed(kbs: number): void {
    if (kbs === this.#speedKbs) return;
    this.#speedKbs = kbs;
    storageSet('speed-kbs', String(kbs));
    invokeCommand('set_speed_limit', { kbs }).catch(() => {});
  }
}
