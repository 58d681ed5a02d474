// The theme the window shows: read from storage at start, changed from the
// preferences dialog, applied to the page root whenever it changes.

import { storageGet } from '../lib/storage';
import { applyTheme, readTheme, type ThemeSetting } from './theme';

export class ThemeStore {
  #setting = $state<ThemeSetting>('system');

  get setting(): ThemeSetting {
    return this.#setting;
  }

  /** Reads the stored setting. */
  load(): void {
    this.#setting = readTheme(storageGet('theme'));
  }

  set(setting: ThemeSetting): void {
    this.#setting = setting;
  }

  /** Applies the setting now and after every change; returns what stops that. */
  start(): () => void {
    return $effect.root(() => {
      $effect(() => applyTheme(this.#setting));
    });
  }
}
