// The address bar's path logic: crumbs of a path, the remembered crumb trail,
// and Tab completion of a typed path.

export interface Crumb {
  label: string;
  path: string;
}

const DRIVE = /^[A-Za-z]:([/\\]|$)/;

export function isDrivePath(path: string): boolean {
  return DRIVE.test(path);
}

export function pathSeparator(path: string): '/' | '\\' {
  return isDrivePath(path) ? '\\' : '/';
}

export function crumbsOf(path: string): Crumb[] {
  if (path === '') return [];
  const drive = isDrivePath(path);
  const sep = drive ? '\\' : '/';
  const out: Crumb[] = drive ? [] : [{ label: '/', path: '/' }];
  const pieces = path.split(/[/\\]/).filter((p) => p !== '');
  let prev = '';
  pieces.forEach((piece, i) => {
    let p: string;
    if (drive && i === 0) p = `${piece}\\`;
    else p = (prev.endsWith(sep) ? prev : prev + sep) + piece;
    out.push({ label: piece, path: p });
    prev = p;
  });
  return out;
}

/** The trail after the pane moved to `path`: kept when `path` is the trail or one of its ancestors. */
export function nextTrail(trail: string, path: string): string {
  if (trail === '') return path;
  const a = crumbsOf(path);
  const b = crumbsOf(trail);
  if (a.length > b.length) return path;
  for (let i = 0; i < a.length; i++) if (a[i].path !== b[i].path) return path;
  return trail;
}

/** Path of a subfolder `name` of a crumb, with the trail's separator. */
export function childOfCrumb(crumbPath: string, trail: string, name: string): string {
  const sep = pathSeparator(trail);
  return (crumbPath.endsWith(sep) ? crumbPath : crumbPath + sep) + name;
}

export interface CompletionRequest {
  head: string;
  prefix: string;
  sep: string;
  folder: string;
}

/** Splits a typed path for completion; null when it holds no separator. */
export function completionRequest(draft: string): CompletionRequest | null {
  const cut = Math.max(draft.lastIndexOf('/'), draft.lastIndexOf('\\'));
  if (cut < 0) return null;
  const sep = draft[cut];
  const head = draft.slice(0, cut + 1);
  const prefix = draft.slice(cut + 1);
  const folder = head === sep || /^[A-Za-z]:[/\\]$/.test(head) ? head : head.slice(0, -1);
  return { head, prefix, sep, folder };
}

export type CompletionOutcome =
  { kind: 'none' } | { kind: 'set'; draft: string; closeMenu: boolean } | { kind: 'menu'; candidates: string[] };

export function completeFrom(req: CompletionRequest, names: readonly string[]): CompletionOutcome {
  let candidates = names.filter((n) => n.startsWith(req.prefix));
  if (candidates.length === 0) {
    const low = req.prefix.toLowerCase();
    candidates = names.filter((n) => n.toLowerCase().startsWith(low));
  }
  if (candidates.length === 0) return { kind: 'none' };
  if (candidates.length === 1) return { kind: 'set', draft: req.head + candidates[0] + req.sep, closeMenu: true };
  let common = candidates[0];
  while (common.length > 0 && !candidates.every((c) => c.startsWith(common))) common = common.slice(0, -1);
  if (common.length > req.prefix.length) return { kind: 'set', draft: req.head + common, closeMenu: false };
  return { kind: 'menu', candidates };
}

/** Bookmarks read from storage: a JSON array of texts, anything else gives none. */
export function readBookmarks(stored: string | null): string[] {
  if (!stored) return [];
  try {
    const v: unknown = JSON.parse(stored);
    return Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : [];
  } catch {
    return [];
  }
}

export function toggleBookmark(list: readonly string[], path: string): string[] {
  return list.includes(path) ? list.filter((p) => p !== path) : [...list, path];
}
