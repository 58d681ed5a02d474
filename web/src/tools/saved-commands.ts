// The console's saved commands, kept as one JSON array under `wen-commands`
// and shared by every server.

import { storageGet, storageSet } from '../lib/storage';

export interface SavedCommand {
  label: string;
  template: string;
}

export const SAVED_COMMANDS_KEY = 'wen-commands';

/** Reads the stored list; anything that is not an array of such records reads as none. */
export function parseSavedCommands(text: string | null): SavedCommand[] {
  if (text === null) return [];
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return [];
  }
  if (!Array.isArray(value)) return [];
  return value.filter(
    (c): c is SavedCommand =>
      c !== null && typeof c === 'object' && typeof c.label === 'string' && typeof c.template === 'string',
  );
}

export function loadSavedCommands(): SavedCommand[] {
  return parseSavedCommands(storageGet(SAVED_COMMANDS_KEY));
}

export function storeSavedCommands(list: readonly SavedCommand[]): void {
  storageSet(SAVED_COMMANDS_KEY, JSON.stringify(list));
}
