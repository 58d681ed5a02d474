// The theme setting: "system" follows the system's colour scheme, "light" and
// "dark" force one. Applied to the page root and stored under "theme".

import { setShellColorScheme } from '../lib/bridge';

export type ThemeSetting = 'system' | 'light' | 'dark';

export function readTheme(stored: string | null): ThemeSetting {
  return stored === 'light' || stored === 'dark' ? stored : 'system';
}

export function colorSchemeFor(setting: ThemeSetting): string {
  return setting === 'system' ? 'light dark' : setting;
}

export function applyTheme(setting: ThemeSetting): void {
  document.documentElement.style.colorScheme = colorSchemeFor(setting);
  setShellColorScheme(setting);
  try {
    localStorage.setItem('theme', setting);
  } catch {
    // ignored
  }
}
