// The one road from the page to the back end: every command goes through
// `invokeCommand`, every event subscription through `listenEvent`. The desktop
// shell places its script object on the window before this script runs.

import type {
  ConnectReply,
  FileEntry,
  ImportReport,
  KnownHostEntry,
  Listing,
  Prefs,
  RenamePair,
  Site,
  SyncDirection,
  SyncPlan,
} from './types';

export interface EventRecord<T = unknown> {
  payload: T;
}

export interface ShellApi {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (event: unknown) => void): Promise<() => void>;
  emit(event: string, payload?: unknown): Promise<void>;
  appVersion?(): Promise<string>;
  setTitle?(text: string): Promise<void>;
  setColorScheme?(scheme: string): Promise<void>;
}

declare global {
  interface Window {
    __WENDREL__?: ShellApi;
  }
}

type NoArgs = Record<string, never>;

interface SyncArgs {
  sessionId: number;
  local: string;
  remote: string;
  direction: SyncDirection;
  mirror: boolean;
  exclude: string;
  /** Lets a mirror from an empty source remove everything at the destination. */
  confirmEmpty?: boolean;
}

/**
 * Every command the page calls, with its arguments and its answer, declared
 * once: `invokeCommand('list_local', { path })` is checked against this map,
 * so a wrong name, a missing or misspelt argument or a wrong type fails to
 * compile. The names are the back end's own command table.
 */
/** What a command run on the server gave: its exit code (-1 when none) and output. */
export interface ExecResult {
  exit_code: number;
  /** The newest 256 KiB of each stream. */
  stdout: string;
  stderr: string;
  /** Bytes of output dropped before what is kept, when any were. */
  cut?: number;
}
/** Where an archive was unpacked, and the member names the server's unzip could not write as they are. */
export interface ExtractResult {
  folder: string;
  unkept: string[];
}
/** How a console command ended: its exit code (-1 when none), or stopped. */
export type ConsoleEnd = { exit_code: number } | { stopped: true };
/** A piece of a running console command's output ("console" event). */
export interface ConsoleEvent {
  runId: string;
  parts: { err: boolean; text: string }[];
  /** Bytes of output left out because more came than one piece holds. */
  cut: number;
}
/** One match of a remote find. */
export interface FindHit {
  path: string;
  name: string;
  is_dir: boolean;
}
/** A SHA-256 digest and where it was computed ("local", "server" or "download"). */
export interface ChecksumResult {
  hash: string;
  method: string;
}

/** An edited copy whose last contents never reached the server, kept from an earlier run. */
export interface UnsentEdit {
  id: string;
  name: string;
  remote: string;
  server: string;
  /** Seconds since 1970. */
  modified: number;
  /** The copy's server, as the connect form names it. */
  protocol: string;
  host: string;
  port: number;
  user: string;
  bucket: string;
  /** An open session to that server, through which Upload sends the copy; null while none is open. */
  session: number | null;
}

/** A link the program was handed and did not open, and why. */
export interface RefusedLink {
  link: string;
  reason: string;
}

/** One item of `enqueue_batch`: what `enqueue` takes per item, sharing the session and the direction. */
export interface EnqueueItem {
  name: string;
  isDir: boolean;
  local: string;
  remote: string;
  overwrite: number;
}

export interface CommandMap {
  // Sessions and remote files.
  connect_session: {
    args: {
      form: Record<string, unknown>;
      trustFingerprint: string | null;
      /** The jump host's first-seen key the user trusted. */
      trustJumpFingerprint?: string | null;
      /** A folder to open in place of the form's start folder when it can be listed. */
      openPath?: string | null;
    };
    result: ConnectReply;
  };
  disconnect: { args: { sessionId: number }; result: null };
  list_remote: { args: { sessionId: number; path: string }; result: FileEntry[] };
  /** The listing a folder view shows, with its count of unreadable lines. */
  list_remote_view: { args: { sessionId: number; path: string }; result: Listing };
  remote_mkdir: { args: { sessionId: number; path: string }; result: null };
  remote_delete: { args: { sessionId: number; path: string; isDir: boolean }; result: null };
  remote_rename: { args: { sessionId: number; from: string; to: string }; result: null };
  remote_chmod: { args: { sessionId: number; path: string; mode: number }; result: null };
  remote_copy: { args: { sessionId: number; src: string; dst: string }; result: null };
  dir_size: { args: { sessionId: number; path: string }; result: number };
  // Server tools: the console, find, archives and checksums.
  remote_exec: { args: { sessionId: number; cmd: string }; result: ExecResult };
  console_run: { args: { sessionId: number; runId: string; cmd: string }; result: ConsoleEnd };
  console_stop: { args: { runId: string }; result: boolean };
  find_remote: { args: { sessionId: number; base: string; mask: string }; result: FindHit[] };
  remote_extract: { args: { sessionId: number; dir: string; name: string }; result: ExtractResult };
  remote_compress: { args: { sessionId: number; dir: string; names: string[]; archive: string }; result: null };
  remote_checksum: { args: { sessionId: number; path: string }; result: ChecksumResult };
  local_checksum: { args: { path: string }; result: ChecksumResult };
  // Viewing and editing.
  local_read_text: { args: { path: string }; result: string };
  remote_read_text: { args: { sessionId: number; path: string }; result: string };
  local_read_image: { args: { path: string }; result: string };
  remote_read_image: { args: { sessionId: number; path: string }; result: string };
  /** Null when a program opened the copy; else where the copy is. */
  edit_remote: { args: { sessionId: number; path: string }; result: null | { opened: false; path: string } };
  list_unsent_edits: { args: NoArgs; result: UnsentEdit[] };
  upload_unsent_edit: { args: { id: string }; result: null };
  discard_unsent_edit: { args: { id: string }; result: null };
  pick_key_file: { args: { current: string }; result: string | null };
  diagnostics: { args: NoArgs; result: string };
  check_update: { args: NoArgs; result: unknown };
  install_update: { args: NoArgs; result: null };
  // The desktop around the window.
  open_transfers_window: { args: NoArgs; result: null };
  set_unfinished_transfers: { args: { n: number }; result: null };
  log_event: { args: { level: string; message: string }; result: null };
  log_dir: { args: NoArgs; result: string | null };
  quit_app: { args: NoArgs; result: null };
  take_pending_urls: { args: NoArgs; result: string[] };
  /** Links handed to the program that it did not open, each with the reason. */
  take_refused_links: { args: NoArgs; result: RefusedLink[] };
  // Local files.
  list_local: { args: { path: string }; result: FileEntry[] };
  local_is_dir: { args: { path: string }; result: boolean };
  home_local: { args: NoArgs; result: string };
  parent_local: { args: { path: string }; result: string };
  local_mkdir: { args: { path: string }; result: null };
  local_delete: { args: { path: string; isDir: boolean }; result: null };
  local_rename: { args: { from: string; to: string }; result: null };
  local_dir_size: { args: { path: string }; result: number };
  reveal_path: { args: { path: string }; result: null };
  open_ssh_terminal: { args: { host: string; port: number; user: string }; result: null };
  known_hosts_list: { args: NoArgs; result: KnownHostEntry[] };
  known_hosts_remove: { args: { host: string }; result: number };
  // Transfers and the local watcher.
  enqueue: {
    args: {
      sessionId: number;
      upload: boolean;
      isDir: boolean;
      name: string;
      local: string;
      remote: string;
      overwrite: number;
      resume?: boolean;
      partial?: string;
      /** Delete the sources that arrived whole once the copy is done. */
      move?: boolean;
    };
    result: number;
  };
  /** A selection queued in one call: answers the ids in the items' order (fewer when the queue closed part-way). */
  enqueue_batch: {
    args: {
      sessionId: number;
      upload: boolean;
      items: EnqueueItem[];
      /** Delete the sources that arrived whole once the copy is done. */
      move?: boolean;
    };
    result: number[];
  };
  cancel_transfer: { args: { sessionId: number; id: number }; result: null };
  // Removes the partial file a cleared row's failed download kept.
  drop_partial: { args: { local: string; partial: string }; result: null };
  // Dragging files out of the window.
  prepare_drag_out: { args: { sessionId: number; files: { path: string; size: number }[] }; result: string[] };
  drag_out: { args: { paths: string[] }; result: null };
  notify: { args: { title: string; body: string }; result: null };
  set_max_parallel: { args: { n: number }; result: null };
  set_speed_limit: { args: { kbs: number }; result: null };
  set_paused: { args: { paused: boolean }; result: null };
  watch_local: { args: { path: string }; result: null };
  // Synchronisation and keep-up.
  sync_plan: { args: SyncArgs; result: SyncPlan };
  sync_run: { args: SyncArgs; result: null };
  start_keep_up: {
    args: { sessionId: number; local: string; remote: string; mirror: boolean; syncFirst: boolean; exclude: string };
    result: null;
  };
  stop_keep_up: { args: NoArgs; result: null };
  // Preferences.
  load_prefs: { args: NoArgs; result: Partial<Prefs> };
  save_prefs: { args: { prefs: Prefs }; result: null };
  // Saved sites and their passwords in the desktop keyring.
  list_sites: { args: NoArgs; result: Site[] };
  save_site: { args: { site: Site }; result: null };
  delete_site: { args: { name: string }; result: null };
  delete_all_sites: { args: NoArgs; result: null };
  rename_sites: { args: { renames: RenamePair[] }; result: null };
  duplicate_site: { args: { from: string; to: string }; result: null };
  // Sites brought in from a WinSCP.ini export or ~/.ssh/config.
  import_winscp: { args: { text: string }; result: ImportReport };
  import_ssh_config: { args: NoArgs; result: ImportReport };
  secret_get: { args: { account: string }; result: string | null };
  secret_set: { args: { account: string; password: string }; result: null };
  secret_delete: { args: { account: string }; result: null };
}

export type CommandName = keyof CommandMap;
export type CommandArgs<C extends CommandName> = CommandMap[C]['args'];
export type CommandResult<C extends CommandName> = CommandMap[C]['result'];

/** Commands without arguments may be called without the argument object. */
type ArgsParam<C extends CommandName> =
  NoArgs extends CommandArgs<C> ? [args?: CommandArgs<C>] : [args: CommandArgs<C>];

/** The shell's event for files dropped on the window (paths and position). */
export const FILE_DROP_EVENT = 'file-drop';

/** Commands whose failures are never written to the log. */
export const unloggedCommands: ReadonlySet<CommandName> = new Set<CommandName>(['log_event', 'check_update']);

/**
 * A failed command as the back end reports it: its text, why it failed (the
 * core's reason: "NotFound", "PermissionDenied", ...; "Other" when nothing
 * more is known) and the protocol's own code when the server gave one
 * ("SFTP error 3"). Failure events carry the same three fields.
 */
export interface CommandFailure {
  message: string;
  reason?: string;
  code?: string;
}

/** The sentence shown for a failure's reason when the server named its code. */
export const reasonTexts: Readonly<Record<string, string>> = {
  NotFound: 'Not found — the file or folder doesn\u2019t exist (any more)',
  PermissionDenied: 'Permission denied — this account isn\u2019t allowed to do that here',
  Refused: 'The server refused the operation',
  AlreadyExists: 'It already exists on the server',
  NoSpace: 'The server\u2019s disk is full',
  QuotaExceeded: 'Your disk quota on the server is used up',
  NotEmpty: 'The folder isn\u2019t empty',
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

function isFailure(value: unknown): value is CommandFailure {
  return value !== null && typeof value === 'object' && typeof (value as { message?: unknown }).message === 'string';
}

/**
 * The text the user sees for a failed command: the sentence of its reason
 * followed by the server's code, "(SFTP error 3)", when the server gave a
 * code and the reason has a sentence; otherwise the failure's own text.
 */
export function describeError(error: unknown): string {
  if (!isFailure(error)) return asText(error);
  const { message, reason, code } = error;
  const sentence =
    reason !== undefined && Object.prototype.hasOwnProperty.call(reasonTexts, reason) ? reasonTexts[reason] : undefined;
  if (sentence === undefined || !code) return message;
  return `${sentence} (${code})`;
}

/** Writes one line to the application log; never fails and never logs itself. */
export function logEvent(level: string, message: unknown): void {
  const text = asText(message).slice(0, LOG_LIMIT);
  try {
    shell()
      .invoke('log_event', { level, message: text })
      // A failed write to the log has nowhere left to be reported.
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
export async function invokeCommand<C extends CommandName>(cmd: C, ...rest: ArgsParam<C>): Promise<CommandResult<C>> {
  const args = rest[0] as Record<string, unknown> | undefined;
  try {
    const api = shell();
    const result = args === undefined ? await api.invoke(cmd) : await api.invoke(cmd, args);
    return result as CommandResult<C>;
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
  // A subscription that failed was never made, so there is nothing to end.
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
    // The title is only a label for the window list; the window works the same without it.
    if (api && typeof api.setTitle === 'function') api.setTitle(text).catch(() => {});
  } catch {
    // no shell or no title operation
  }
}

/**
 * Tells the shell the page's colour scheme ("light", "dark" or "system"), so
 * what the toolkit draws for the page (the pop-up lists of select fields)
 * matches it; every failure is ignored.
 */
export function setShellColorScheme(scheme: string): void {
  try {
    const api = window.__WENDREL__;
    if (api && typeof api.setColorScheme === 'function') api.setColorScheme(scheme).catch(() => {});
  } catch {
    // no shell or no colour-scheme operation
  }
}
