// Saved sites as the site column shows them: the tree of folders made from
// "/" in the names, the flat search, the text a row shows under the name,
// and the signature that tells whether the form still matches its site.

import { type LoginForm } from '../login/form';
import type { Site } from '../lib/types';

export type { Site };

export type SiteListRow =
  | { kind: 'folder'; path: string; label: string; depth: number; open: boolean; count: number }
  | { kind: 'site'; site: Site; label: string; depth: number };

const collator = new Intl.Collator(undefined, { sensitivity: 'base' });

/** The folder part of a site name ("" at the top level). */
export function siteFolder(name: string): string {
  const i = name.lastIndexOf('/');
  return i < 0 ? '' : name.slice(0, i);
}

export function siteLeaf(name: string): string {
  return name.slice(name.lastIndexOf('/') + 1);
}

/** A folder and a name as one site name; blanks and stray slashes trimmed. */
export function joinSiteName(folder: string, name: string): string {
  const f = folder.trim().replace(/^\/+|\/+$/g, '');
  const n = name.trim();
  return f !== '' ? `${f}/${n}` : n;
}

/** Every folder path of the sites, ancestors included, in name order. */
export function siteFolderPaths(sites: readonly Site[]): string[] {
  const seen = new Set<string>();
  for (const s of sites) {
    const parts = s.name.split('/').slice(0, -1);
    for (let i = 1; i <= parts.length; i++) seen.add(parts.slice(0, i).join('/'));
  }
  return [...seen].sort((a, b) => collator.compare(a, b));
}

interface Node {
  folders: Map<string, Node>;
  sites: Site[];
  count: number;
}

function newNode(): Node {
  return { folders: new Map(), sites: [], count: 0 };
}

/** The rows of the site list: a flat list of hits while searching, else the tree. */
export function buildSiteRows(sites: readonly Site[], search: string, closed: readonly string[]): SiteListRow[] {
  const q = search.trim().toLowerCase();
  if (q !== '') {
    const hit = (v: string | undefined) => (v ?? '').toLowerCase().includes(q);
    return sites
      .filter((s) => hit(s.name) || hit(s.host) || hit(s.username) || hit(s.bucket))
      .map((s) => ({ kind: 'site', site: s, label: s.name, depth: 0 }));
  }
  const root = newNode();
  for (const s of sites) {
    let node = root;
    for (const part of s.name.split('/').slice(0, -1)) {
      let next = node.folders.get(part);
      if (!next) {
        next = newNode();
        node.folders.set(part, next);
      }
      next.count += 1;
      node = next;
    }
    node.sites.push(s);
  }
  const shut = new Set(closed);
  const rows: SiteListRow[] = [];
  const walk = (node: Node, prefix: string, depth: number) => {
    const names = [...node.folders.keys()].sort((a, b) => collator.compare(a, b));
    for (const label of names) {
      const child = node.folders.get(label) as Node;
      const path = prefix === '' ? label : `${prefix}/${label}`;
      const open = !shut.has(path);
      rows.push({ kind: 'folder', path, label, depth, open, count: child.count });
      if (open) walk(child, path, depth + 1);
    }
    for (const s of node.sites) rows.push({ kind: 'site', site: s, label: siteLeaf(s.name), depth });
  };
  walk(root, '', 0);
  return rows;
}

const usualPort: Readonly<Record<string, number>> = { sftp: 22, ftp: 21, ftps: 21 };

/** The second line of a site row: who and where. */
export function siteDetail(s: Pick<Site, 'protocol' | 'host' | 'port' | 'username' | 'bucket'>): string {
  if (s.protocol === 's3') {
    if (s.bucket) return s.host ? `${s.bucket} @ ${s.host}` : s.bucket;
    return s.host || 'AWS S3';
  }
  let t = s.username ? `${s.username}@` : '';
  t += s.host;
  if (s.port && s.port !== usualPort[s.protocol]) t += `:${s.port}`;
  return t;
}

const signatureKeys = [
  'protocol',
  'host',
  'port',
  'username',
  'auth_mode',
  'key_path',
  'bucket',
  'region',
  'path',
  'use_jump',
  'jump_host',
  'jump_port',
  'jump_user',
  'jump_auth_mode',
  'jump_key_path',
  'color',
] as const;

/** The form's connection settings as one text; typed "22" and the number 22 compare equal. */
export function formSignature(form: LoginForm, withPassword: boolean): string {
  const o: Record<string, string> = {};
  const text = (v: unknown) => (v === undefined || v === null ? '' : String(v));
  for (const k of signatureKeys) o[k] = text(form[k]);
  if (withPassword) o.password = text(form.password);
  return JSON.stringify(o);
}

function portOr22(v: number | string): number {
  const n = typeof v === 'number' ? v : Number(v.trim());
  return Number.isFinite(n) && n > 0 ? Math.trunc(n) : 22;
}

/** The site record for the form under a name; passwords never go in it. */
export function siteFromForm(form: LoginForm, name: string, savePassword: boolean): Site {
  return {
    name,
    protocol: form.protocol,
    host: form.host,
    port: portOr22(form.port),
    username: form.username,
    auth_mode: form.auth_mode,
    key_path: form.key_path,
    bucket: form.bucket,
    region: form.region,
    path: form.path,
    use_jump: form.use_jump,
    jump_host: form.jump_host,
    jump_port: portOr22(form.jump_port),
    jump_user: form.jump_user,
    jump_auth_mode: form.jump_auth_mode,
    jump_key_path: form.jump_key_path,
    save_password: savePassword && form.password !== '',
    color: form.color,
  };
}

/** The form a site loads into; nothing of an earlier form remains. */
export function formFromSite(s: Partial<Site>): LoginForm {
  return {
    protocol: s.protocol ?? 'sftp',
    host: s.host ?? '',
    port: s.port ?? 22,
    username: s.username ?? '',
    password: '',
    auth_mode: s.auth_mode || 'password',
    key_path: s.key_path ?? '',
    bucket: s.bucket ?? '',
    region: s.region ?? '',
    path: s.path ?? '',
    use_jump: s.use_jump ?? false,
    jump_host: s.jump_host ?? '',
    jump_port: s.jump_port || 22,
    jump_user: s.jump_user ?? '',
    jump_password: '',
    jump_auth_mode: s.jump_auth_mode || 'password',
    jump_key_path: s.jump_key_path ?? '',
    color: s.color ?? '',
  };
}

/** The collapsed folders as stored; anything unreadable is none. */
export function parseClosedFolders(raw: string | null): string[] {
  if (raw === null) return [];
  try {
    const v: unknown = JSON.parse(raw);
    return Array.isArray(v) ? v.filter((x): x is string => typeof x === 'string') : [];
  } catch {
    return [];
  }
}

/**
 * Whether connecting with the form would try an empty password: it logs in
 * with a password, has a user name (an empty one logs in anonymously on FTP
 * and sends unsigned requests on S3), and the password is empty.
 */
export function needsPassword(form: LoginForm): boolean {
  if (form.password !== '' || form.username === '') return false;
  if (form.protocol === 'ftp' || form.protocol === 'ftps') return form.username.toLowerCase() !== 'anonymous';
  if (form.protocol === 's3') return true;
  return form.auth_mode !== 'key' && form.auth_mode !== 'agent';
}
