// The one road from the page to the back end: every command goes through
// `invokeCommand`, every event subscription through `listenEvent`. The desktop
// shell places its script object on the window before this script runs.

export interface EventRecord<T = unknown> {
  payload: T;
}

export interface ShellApi {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (event: unknown) => void): Promise<() => void>;
  emit(event: string, payload?: unknown): Promise<void>;
  appVersion?(): Promise<string>;
  setTitle?(text: string): Promise<void>;
}

declare global {
  interface Window {
    __WENDREL__?: ShellApi;
  }
}

/** The shell's event for files dropped on the window (paths and position). */
export const FILE_DROP_EVENT = 'file-drop';

/** Commands whose failures are never written to the log. */
export const unloggedCommands: ReadonlySet<string> = new Set(['log_event', 'check_update']);

/** The sentence shown for an SFTP status code carried as "[SFTP(n)]". */
export const sftpStatusTexts: Readonly<Record<string, string>> = {
  '2': 'Not found — the file or folder doesn\u2019t exist (any more)',
  '3': 'Permission denied — this account isn\u2019t allowed to do that here',
  '4': 'The server refused the operation',
  '11': 'It already exists on the server',
  '14': 'The server\u2019s disk is full',
  '15': 'Your disk quota on the server is used up',
  '18': 'The folder isn\u2019t empty',
};

const LOG_LIMIT = 2000;

function shell(): ShellApi {
  const api = typeof window !== 'undefined' ? window.__WENDREL__ : undefined;
  if (!api) throw new Error('the desktop shell is not available');
  return api;
}

function asText(value: unknown): string {
  if (typeof value === 'string') return value;
  if (value instanceof Error) return value.message;
  if (value === undefined) return 'undefined';
  if (value !== null && typeof value === 'object') {
    try {
      return JSON.stringify(value);
    } catch {
      return String(value);
    }
  }
  return String(value);
}

/** The text the user sees for a failed command. */
export function describeError(error: unknown): string {
  const text = asText(error);
  const m = /\[SFTP\((\d+)\)\]/.exec(text);
  if (!m) return text;
  const digits = m[1];
  const sentence = Object.prototype.hasOwnProperty.call(sftpStatusTexts, digits)
    ? sftpStatusTexts[digits]
    : undefined;
  if (sentence === undefined) return text;
  return `${sentence} (SFTP error ${digits})`;
}

/** Writes one line to the application log; never fails and never logs itself. */
export function logEvent(level: string, message: unknown): void {
  const text = asText(message).slice(0, LOG_LIMIT);
  try {
    shell()
      .invoke('log_event', { level, message: text })
      .catch(() => {});
  } catch {
    // no shell: nothing to log to
  }
}

/**
 * Calls a back-end command. Rejects with one text (already mapped by
 * `describeError`); a failure is logged as "warn" with the command's name and
 * the error text, never with its arguments.
 */
export async function invokeCommand<T = unknown>(
  cmd: string,
  args?: Record<string, unknown>,
): Promise<T> {
  try {
    const api = shell();
    const result = args === undefined ? await api.invoke(cmd) : await api.invoke(cmd, args);
    return result as T;
  } catch (err) {
    const text = describeError(err);
    if (!unloggedCommands.has(cmd)) logEvent('warn', `${cmd} failed: ${text}`);
    throw text;
  }
}

/** Subscribes to an event; the handler gets a record whose `payload` is the event's payload. */
export function listenEvent<T = unknown>(
  event: string,
  handler: (record: EventRecord<T>) => void,
): Promise<() => void> {
  try {
    return shell().listen(event, (raw: unknown) => {
      const record =
        raw !== null && typeof raw === 'object' && 'payload' in raw
          ? (raw as EventRecord<T>)
          : ({ payload: raw } as EventRecord<T>);
      handler(record);
    });
  } catch (err) {
    return Promise.reject(asText(err));
  }
}

/** Sends an event to every window of the application, this one included. */
export function emitEvent(event: string, payload?: unknown): Promise<void> {
  try {
    return shell().emit(event, payload);
  } catch (err) {
    return Promise.reject(asText(err));
  }
}

/** Ends a subscription once its promise has settled; a failed subscription ends nothing. */
export function unlistenLater(pending: Promise<() => void>): void {
  pending.then((off) => off()).catch(() => {});
}

export type PlatformKind = 'mac' | 'windows' | 'linux';

export function platformFromUserAgent(ua: string): PlatformKind {
  if (ua.includes('Macintosh') || ua.includes('Mac OS X')) return 'mac';
  if (ua.includes('Windows')) return 'windows';
  return 'linux';
}

export const platformKind: PlatformKind = platformFromUserAgent(
  typeof navigator !== 'undefined' ? navigator.userAgent : '',
);

/** The application version, or an empty text when the shell has no version query. */
export function queryAppVersion(): Promise<string> {
  const api = typeof window !== 'undefined' ? window.__WENDREL__ : undefined;
  if (!api || typeof api.appVersion !== 'function') return Promise.resolve('');
  return api.appVersion().then((v) => (typeof v === 'string' ? v : ''));
}

/** Sets the title of this window; every failure is ignored. */
export function setWindowTitle(text: string): void {
  try {
    const api = window.__WENDREL__;
    if (api && typeof api.setTitle === 'function') api.setTitle(text).catch(() => {});
  } catch {
    // no shell or no title operation
  }
}
