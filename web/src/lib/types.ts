// Records the back end sends and takes.

export interface FileEntry {
  name: string;
  is_dir: boolean;
  is_symlink: boolean;
  // Local listings only: another file system is mounted on this folder.
  is_mount?: boolean;
  // Local listings only: a link whose target is a folder.
  target_is_dir?: boolean;
  size: number;
  mtime: number | null;
  perms?: string | null;
  uid?: number | string | null;
  gid?: number | string | null;
}

export interface Prefs {
  show_hidden: boolean;
  confirm_delete: boolean;
  confirm_overwrite: boolean;
  atomic_uploads: boolean;
  max_parallel: number;
  show_owner_group: boolean;
  exclude_masks: string;
  notify_done: boolean;
}

export const defaultPrefs: Readonly<Prefs> = {
  show_hidden: false,
  confirm_delete: true,
  confirm_overwrite: true,
  atomic_uploads: true,
  max_parallel: 2,
  show_owner_group: false,
  exclude_masks: '',
  notify_done: true,
};

export interface KnownHostEntry {
  host: string;
  key_type: string;
}

/** What a connected session's server can do, as the back end declares it for the tab. */
export interface TabFeatures {
  /** Commands run on the server (a terminal, archives). */
  exec: boolean;
  /** Permissions can be set. */
  chmod: boolean;
  /** Copies run on the server. */
  server_copy: boolean;
}

export const noFeatures: TabFeatures = { exec: false, chmod: false, server_copy: false };

export type ConnectReply =
  | {
      status: 'connected';
      session_id: number;
      entries: FileEntry[];
      path: string;
      /** The start folder, when a folder was opened in its place (`openPath`): the tab's Home. */
      home?: string;
      features?: TabFeatures;
      /** Lines of the start folder's listing that named no readable entry. */
      unreadable?: number;
    }
  | {
      status: 'unknown_host_key';
      fingerprint: string;
      key_type?: string;
      /** Set when the key is the jump host's: its known-hosts name ("bastion", "[10.0.0.1]:2222"). */
      jump_host?: string;
    }
  | { status: 'host_key_mismatch'; fingerprint: string; key_type?: string }
  | { status: 'error'; message: string };

/** A folder's entries as a pane shows them, with the count of the server's lines that named none readable. */
export interface Listing {
  entries: FileEntry[];
  unreadable: number;
}

/** A folder shown in a pane and its entries. */
export interface PaneState {
  path: string;
  entries: FileEntry[];
}

export interface History {
  back: string[];
  fwd: string[];
}

// Records the back end's commands answer or take, shared by the command
// map (bridge) and the areas that show them.

/** The back end's site record. */
export interface Site {
  name: string;
  protocol: string;
  host: string;
  port: number;
  username: string;
  auth_mode: string;
  key_path: string;
  bucket: string;
  region: string;
  path: string;
  use_jump: boolean;
  jump_host: string;
  jump_port: number;
  jump_user: string;
  jump_auth_mode: string;
  jump_key_path: string;
  save_password: boolean;
  color: string;
}

export type SyncDirection = 'upload' | 'download';

export interface SyncItem {
  rel: string;
  size: number;
  reason: string;
}

/** A preview as `sync_plan` answers it. */
export interface SyncPlan {
  items: SyncItem[];
  dirs: string[];
  deletes: string[];
}

/** What an import of sites answers. */
export interface ImportReport {
  imported: number;
  passwords: number;
  skipped: string[];
  warnings: string[];
}

/** A saved site's old and new name. */
export type RenamePair = [string, string];
