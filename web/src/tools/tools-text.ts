// The small rules of the server-tool dialogs, kept apart from the views so
// that they can be checked on their own.

import type { FindHit } from '../lib/bridge';

/** Find stops at this many hits; a full list says so. */
export const FIND_CAP = 1000;

/** The count line of a search: "{n} match(es)", " (capped)" at the cap. */
export function findCountText(n: number): string {
  return `${n} match(es)${n === FIND_CAP ? ' (capped)' : ''}`;
}

/** The folder "Open dir" goes to: the hit's path without its last component. */
export function hitFolder(hit: Pick<FindHit, 'path'>): string {
  const cut = hit.path.lastIndexOf('/');
  return cut <= 0 ? '/' : hit.path.slice(0, cut);
}

/** The archive name offered: the one target's name, else the folder's last component. */
export function compressBase(names: readonly string[], folder: string): string {
  if (names.length === 1) return names[0];
  const last = folder.split('/').filter((p) => p !== '');
  return last.length === 0 ? 'archive' : last[last.length - 1];
}

/** What the compress hint names: the one name, or "{n} items". */
export function compressWhat(names: readonly string[]): string {
  return names.length === 1 ? names[0] : `${names.length} items`;
}

export const compressFormats = ['.tar.gz', '.zip', '.tar.xz', '.tar'] as const;
export type CompressFormat = (typeof compressFormats)[number];

export interface ChecksumRow {
  side: string;
  path: string;
  isLocal: boolean;
  hash: string;
  method: string;
  error?: string;
}

/** Whether two finished rows agree; null while there is nothing to compare. */
export function checksumMatch(busy: boolean, rows: readonly ChecksumRow[]): boolean | null {
  if (busy || rows.length < 2 || rows[0].hash === '' || rows[1].hash === '') return null;
  return rows[0].hash === rows[1].hash;
}

/** The note after a row's path that says where the hash came from. */
export function methodNote(method: string): string {
  if (method === 'server') return ' · hashed on the server';
  if (method === 'download') return ' · downloaded and hashed here';
  return '';
}

/** The status after an extraction, naming the members the server could not write under their own names. */
export function extractedText(name: string, folder: string, unkept: readonly string[]): string {
  const done = `Extracted ${name} into ${folder}/`;
  if (unkept.length === 0) return done;
  const shown = unkept.slice(0, 3).join(', ') + (unkept.length > 3 ? ', …' : '');
  return `${done} — ${unkept.length} name(s) held control characters the server's unzip dropped: ${shown}`;
}
