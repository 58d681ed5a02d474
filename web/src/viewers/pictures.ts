// Which files the viewer shows as pictures, the list it steps through and the
// texts of its information line. Pure functions, so the rules are tested
// without a window.

import type { FileEntry } from '../lib/types';

/** Text files are viewed up to 1 MiB by their listed size. */
export const TEXT_VIEW_LIMIT = 1_048_576;
/** Pictures are viewed up to 25 MiB by their listed size. */
export const IMAGE_VIEW_LIMIT = 26_214_400;

/** The extensions that count as pictures, with the media type of the data URL. */
export const pictureTypes: Readonly<Record<string, string>> = {
  png: 'image/png',
  jpg: 'image/jpeg',
  jpeg: 'image/jpeg',
  gif: 'image/gif',
  webp: 'image/webp',
  bmp: 'image/bmp',
  svg: 'image/svg+xml',
  ico: 'image/x-icon',
  avif: 'image/avif',
};

/** The media type of a picture name, or null: the text after the last "." (the whole name without one), in lower case. */
export function pictureType(name: string): string | null {
  const ext = name.slice(name.lastIndexOf('.') + 1).toLowerCase();
  return Object.prototype.hasOwnProperty.call(pictureTypes, ext) ? pictureTypes[ext] : null;
}

/** The picture files of a pane in its display order; folders and names the listing lacks are left out. */
export function pictureNames(viewOrder: readonly string[], entries: readonly FileEntry[]): string[] {
  const files = new Set(entries.filter((e) => !e.is_dir).map((e) => e.name));
  return viewOrder.filter((n) => files.has(n) && pictureType(n) !== null);
}

/** The name `delta` places from `name` in `names`, or null before the first and after the last (no wrap-around). */
export function stepTarget(names: readonly string[], name: string, delta: number): string | null {
  const i = names.indexOf(name);
  if (i < 0) return null;
  const j = i + delta;
  return j >= 0 && j < names.length ? names[j] : null;
}

/** "2 of 3" for the second of three; empty with one picture or none. */
export function positionText(names: readonly string[], name: string): string {
  if (names.length <= 1) return '';
  return `${names.indexOf(name) + 1} of ${names.length}`;
}

/** The data URL of a picture whose bytes came as base64. */
export function pictureDataUrl(name: string, base64: string): string {
  return `data:${pictureType(name) ?? 'application/octet-stream'};base64,${base64}`;
}
