// The pure parts of organising saved sites: the pairs a folder rename makes,
// the name a duplicate gets, the collapsed folders after a rename, and the
// texts the organisation and import dialogs show.

import type { ImportReport, RenamePair } from '../lib/types';
import { joinSiteName, siteFolder, siteLeaf, type Site } from './sites';

export type SiteOperationMode = 'rename' | 'move' | 'folder';

export interface SiteOperation {
  mode: SiteOperationMode;
  /** The site's full name, or the folder path in "folder" mode. */
  from: string;
  name: string;
  folder: string;
  error: string;
}

export type { ImportReport };

export type ImportSource = 'WinSCP' | 'ssh config';

export interface ImportResult extends ImportReport {
  source: ImportSource;
  error?: string;
}

export type { RenamePair };

export const siteOperationTitles: Readonly<Record<SiteOperationMode, string>> = {
  rename: 'Rename site',
  move: 'Move site',
  folder: 'Rename folder',
};

/** The dialog's starting values for a site ("rename" or "move"). */
export function siteOperationFor(mode: 'rename' | 'move', site: Site): SiteOperation {
  return { mode, from: site.name, name: siteLeaf(site.name), folder: siteFolder(site.name), error: '' };
}

/** The dialog's starting values for renaming a folder. */
export function folderOperationFor(path: string): SiteOperation {
  return { mode: 'folder', from: path, name: siteLeaf(path), folder: siteFolder(path), error: '' };
}

/** The renames a submitted dialog asks for: every site below the folder, or the one site. */
export function operationPairs(op: SiteOperation, sites: readonly Site[]): RenamePair[] {
  const target = joinSiteName(op.folder, op.name);
  if (op.mode !== 'folder') return [[op.from, target]];
  const prefix = `${op.from}/`;
  return sites.filter((s) => s.name.startsWith(prefix)).map((s) => [s.name, target + s.name.slice(op.from.length)]);
}

/** The collapsed folders with `from` (and everything below it) renamed to `to`. */
export function renameClosedFolders(closed: readonly string[], from: string, to: string): string[] {
  return closed.map((p) => (p === from || p.startsWith(`${from}/`) ? to + p.slice(from.length) : p));
}

/** "{name} (copy)", then "(copy 2)", "(copy 3)" … until no site has the name. */
export function copyName(name: string, sites: readonly Site[]): string {
  const taken = new Set(sites.map((s) => s.name));
  let candidate = `${name} (copy)`;
  for (let n = 2; taken.has(candidate); n++) candidate = `${name} (copy ${n})`;
  return candidate;
}

/** The folder a dragged site would land in, or null when that is where it already is. */
export function dropFolderFor(site: Site, folderAttr: string | null | undefined): string | null {
  if (folderAttr === null || folderAttr === undefined) return null;
  return folderAttr === siteFolder(site.name) ? null : folderAttr;
}

const plural = (n: number) => (n === 1 ? '' : 's');

export function renamedText(pairs: readonly RenamePair[]): string {
  return pairs.length === 1
    ? `\u201c${pairs[0][0]}\u201d is now \u201c${pairs[0][1]}\u201d`
    : `Moved ${pairs.length} sites`;
}

export function removeAllHint(n: number): string {
  return [
    `Deletes all ${n} saved site${plural(n)} and any password`,
    'they hold in the OS keychain. This cannot be undone \u2014 importing the WinSCP.ini',
    'again is the way back.',
  ].join(' ');
}

export function removedText(n: number): string {
  return `Removed ${n} saved site${plural(n)}`;
}

export function importedText(n: number, from: string): string {
  return `Imported ${n} site${plural(n)} from ${from}`;
}

/** The report dialog's sentence for a finished import. */
export function importHint(r: ImportResult): string {
  return r.source === 'WinSCP'
    ? `Imported ${r.imported} site(s) and recovered ${r.passwords} password(s) into the keychain.`
    : `Imported ${r.imported} site(s).`;
}

/** The report dialog's list: each skipped entry, then each warning. */
export function importNotes(r: ImportReport): string[] {
  return [...r.skipped.map((s) => `Skipped ${s}`), ...r.warnings];
}

/** The reply of an import as a report; anything missing counts as none. */
export function asImportReport(v: unknown): ImportReport {
  const o = (v !== null && typeof v === 'object' ? v : {}) as Partial<Record<keyof ImportReport, unknown>>;
  const texts = (x: unknown) => (Array.isArray(x) ? x.filter((t): t is string => typeof t === 'string') : []);
  const count = (x: unknown) => (typeof x === 'number' && Number.isFinite(x) ? x : 0);
  return {
    imported: count(o.imported),
    passwords: count(o.passwords),
    skipped: texts(o.skipped),
    warnings: texts(o.warnings),
  };
}
