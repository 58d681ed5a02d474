// The login form a connection is made from: its fields and defaults, what is sent to the back end,
// the texts naming the server, the host-key store's name for a server, and
// sftp links.

export type Protocol = 'sftp' | 'ftp' | 'ftps' | 's3';
export const protocols: readonly Protocol[] = ['sftp', 'ftp', 'ftps', 's3'];

export interface LoginForm {
  protocol: string;
  host: string;
  port: number | string;
  username: string;
  password: string;
  auth_mode: string;
  key_path: string;
  bucket: string;
  region: string;
  path: string;
  use_jump: boolean;
  jump_host: string;
  jump_port: number | string;
  jump_user: string;
  jump_password: string;
  jump_auth_mode: string;
  jump_key_path: string;
  color: string;
}

export const formDefaults: Readonly<LoginForm> = {
  protocol: 'sftp',
  host: '',
  port: 22,
  username: '',
  password: '',
  auth_mode: 'password',
  key_path: '',
  bucket: '',
  region: '',
  // Empty: the folder the server puts the user in after login.
  path: '',
  use_jump: false,
  jump_host: '',
  jump_port: 22,
  jump_user: '',
  jump_password: '',
  jump_auth_mode: 'password',
  jump_key_path: '',
  color: '',
};

export function defaultPort(protocol: string): number {
  if (protocol === 'sftp') return 22;
  if (protocol === 's3') return 443;
  return 21;
}

/** A port field as a number: empty gives 0, text that is no number gives null. */
export function portNumber(v: number | string): number | null {
  if (typeof v === 'number') return Number.isFinite(v) ? v : null;
  const t = v.trim();
  if (t === '') return 0;
  const n = Number(t);
  return Number.isFinite(n) ? n : null;
}

/** The `form` argument of `connect_session`. */
export function connectFormArgs(form: LoginForm): Record<string, unknown> {
  return {
    ...form,
    port: portNumber(form.port),
    jump_port: portNumber(form.jump_port),
  };
}

/** The server as the connecting dialog names it; shows any non-zero port. */
export function connectTarget(form: Pick<LoginForm, 'username' | 'host' | 'bucket' | 'port'>): string {
  let t = form.username !== '' ? `${form.username}@` : '';
  if (form.host !== '') t += form.host;
  else if (form.bucket !== '') t += form.bucket;
  else t += 'server';
  const p = portNumber(form.port);
  if (form.host !== '' && p !== null && p !== 0) t += `:${p}`;
  return t;
}

/** The server as a tab names it; leaves the protocol's default port out. */
export function tabWhere(form: Pick<LoginForm, 'username' | 'host' | 'bucket' | 'port' | 'protocol'>): string {
  let t = form.username !== '' ? `${form.username}@` : '';
  if (form.host !== '') t += form.host;
  else if (form.bucket !== '') t += form.bucket;
  else t += 'session';
  const p = portNumber(form.port);
  if (form.host !== '' && p !== null && p !== 0 && p !== defaultPort(form.protocol)) t += `:${p}`;
  return t;
}

/**
 * The host field under which the trusted-key store keeps a server's key:
 * "[host]:port" for a port other than 22, the bare host otherwise (an empty
 * or 0 port means 22).
 */
export function knownHostsKey(host: string, port: number | string): string {
  const p = portNumber(port);
  if (p === null || p === 0 || p === 22) return host;
  return `[${host}]:${p}`;
}

export interface SftpLink {
  host: string;
  port: number | null;
  user: string;
  path: string;
}

/** Reads an sftp link; null when it cannot be read. */
export function parseSftpUrl(text: string): SftpLink | null {
  let url: URL;
  try {
    url = new URL(text);
  } catch {
    return null;
  }
  if (url.protocol !== 'sftp:') return null;
  let host = url.hostname;
  if (host === '') return null;
  if (host.startsWith('[')) host = host.slice(1);
  if (host.endsWith(']')) host = host.slice(0, -1);
  try {
    const user = url.username !== '' ? decodeURIComponent(url.username) : '';
    const rawPath = url.pathname;
    const path = rawPath === '' || rawPath === '/' ? '' : decodeURIComponent(rawPath);
    return { host, port: url.port !== '' ? Number(url.port) : null, user, path };
  } catch {
    return null;
  }
}

/** The form after opening a link that matches no saved site. */
export function formFromLink(form: LoginForm, link: SftpLink): LoginForm {
  return {
    ...form,
    protocol: 'sftp',
    host: link.host,
    port: link.port ?? 22,
    username: link.user,
    password: '',
    auth_mode: 'password',
    key_path: '',
    path: link.path !== '' ? link.path : '/',
    use_jump: false,
  };
}

/** The site colours a form can carry: id, label, hex value. */
export const siteColours: readonly { id: string; label: string; hex: string }[] = [
  { id: 'red', label: 'Red', hex: '#e5484d' },
  { id: 'orange', label: 'Orange', hex: '#f2711c' },
  { id: 'yellow', label: 'Yellow', hex: '#d9a400' },
  { id: 'green', label: 'Green', hex: '#30a46c' },
  { id: 'blue', label: 'Blue', hex: '#3e7bfa' },
  { id: 'purple', label: 'Purple', hex: '#8e4ec6' },
];

export function siteColourHex(id: string): string {
  return siteColours.find((c) => c.id === id)?.hex ?? '';
}
