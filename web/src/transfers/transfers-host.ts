// What the transfer queue needs of the main window: its panes, its tabs,
// its status line and the preferences it follows.

import type { FileEntry } from '../lib/types';

export type Side = 'local' | 'remote';

/** An upload the back end took for a caller outside the queue panel. */
export interface QueuedUpload {
  id: number;
  name: string;
  local: string;
  remote: string;
  isDir: boolean;
  overwrite: number;
}

export interface TransfersHost {
  status(text: string): void;
  activeTab(): number | null;
  siteInfo(session: number): { site: string | null; siteLabel: string };
  /** The id of the open tab for a site key, or null. */
  tabForSite(site: string | null): number | null;
  confirmOverwrite(): boolean;
  /** Whether uploads go to a temporary first (the preference; on when not told). */
  atomicUploads?(): boolean;
  notifyDone(): boolean;
  folder(side: Side): string;
  /** The entries a pane shows; a listing that comes in is a new list, the one shown is never changed in place. */
  entries(side: Side): FileEntry[];
  /** Lists a folder afresh (for drops onto a folder row). */
  list(side: Side, path: string): Promise<FileEntry[]>;
  /** Lists the pane's folder again without taking the place of a move elsewhere; false when it was not shown. */
  refresh(side: Side): Promise<boolean | void>;
  flash(side: Side, name: string): void;
}

type Raf = (cb: () => void) => unknown;
type Wait = (ms: number) => Promise<void>;

/**
 * When work runs: `raf` at the next frame, `soon` as a task of its own once
 * the events at hand have come in, `wait` after the milliseconds given.
 */
export interface Timers {
  raf: Raf;
  soon: Raf;
  wait: Wait;
}

/** A clock for spacing work: the page's own where there is one. */
export function now(): number {
  return typeof performance !== 'undefined' ? performance.now() : Date.now();
}
