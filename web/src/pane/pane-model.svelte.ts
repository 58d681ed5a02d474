// One file pane's state: the folder shown and its entries, the selection,
// Back/Forward history, recent folders and the row briefly flashed. The local
// and the remote pane are two of these over different sources. Listings are
// replaced whole, so they are kept as plain arrays (`$state.raw`): the rows
// are sorted once per listing and no entry is wrapped in a proxy.

import type { FileEntry, History, Listing } from '../lib/types';
import { newSelectionModel, type SelectionModel } from './selection';

export type Side = 'local' | 'remote';

/** Where a pane's folders come from. */
export interface PaneSource {
  list(path: string): Promise<Listing>;
  parent(path: string): Promise<string>;
  home(): Promise<string>;
}

/** What a pane shows, kept while its tab is not in front. */
export interface PaneView {
  path: string;
  entries: FileEntry[];
  /** Lines of the listing shown that named no readable entry (none when left out). */
  unreadable?: number;
  selected: string[];
  history: History;
  recents: string[];
}

export interface PaneHooks {
  /** A listing arrived and is shown; `moved` when the user went there (not a refresh or history step). */
  listed?(path: string, count: number, moved: boolean): void;
  /** The listing of a folder failed; the pane keeps what it showed. */
  failed(message: string): void;
}

const RECENTS_MAX = 12;

/** The name of the folder below `parent` on the way to `path`, or null when `path` is not below it. */
export function childName(parent: string, path: string): string | null {
  const trim = (p: string) => p.replace(/[/\\]+$/, '');
  const base = trim(parent);
  const full = trim(path);
  if (full.length <= base.length || !full.startsWith(base)) return null;
  const rest = full.slice(base.length).replace(/^[/\\]+/, '');
  if (rest === '' || (base !== '' && !/[/\\]/.test(full[base.length]))) return null;
  const name = rest.split(/[/\\]/)[0];
  return name === '' ? null : name;
}

const FLASH_MS = 2400;

const ENTRY_FIELDS = [
  'name',
  'is_dir',
  'is_symlink',
  'is_mount',
  'target_is_dir',
  'size',
  'mtime',
  'perms',
  'uid',
  'gid',
] as const;

function sameEntry(x: FileEntry, y: FileEntry): boolean {
  for (const k of ENTRY_FIELDS) if ((x[k] ?? null) !== (y[k] ?? null)) return false;
  return true;
}

/** Whether two listings hold the same entries in the same order. */
export function sameEntries(a: readonly FileEntry[], b: readonly FileEntry[]): boolean {
  if (a === b) return true;
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) {
    if (!sameEntry(a[i], b[i])) return false;
  }
  return true;
}

/**
 * A new listing of the folder shown, with the entries that did not change
 * kept as the objects already shown: the pane's rows are keyed by name and
 * redraw only the entries that are new objects, so that a relist while a
 * batch lands in the folder redraws the arrivals and not every row.
 */
export function keepEntries(was: readonly FileEntry[], next: FileEntry[]): FileEntry[] {
  const byName = new Map(was.map((e) => [e.name, e]));
  return next.map((e) => {
    const old = byName.get(e.name);
    return old !== undefined && sameEntry(old, e) ? old : e;
  });
}

export const emptyPaneView = (): PaneView => ({
  path: '',
  entries: [],
  unreadable: 0,
  selected: [],
  history: { back: [], fwd: [] },
  recents: [],
});

export class PaneModel {
  readonly side: Side;
  /** Display order, anchor and cursor: plain values the keyboard and clicks use; they re-render nothing. */
  readonly cursor: SelectionModel = newSelectionModel();

  #source: PaneSource | null;
  readonly #hooks: PaneHooks;
  #path = $state('');
  #entries = $state.raw<FileEntry[]>([]);
  #unreadable = $state(0);
  #selected = $state.raw<string[]>([]);
  #history = $state.raw<History>({ back: [], fwd: [] });
  #recents = $state.raw<string[]>([]);
  #listing = $state(false);
  #flash = $state<string | null>(null);
  /** Rows a page key moves by: the rows that fit in the pane's list, as the view last measured. */
  pageRows = 14;
  /** A name to put the cursor on once the view reports the display order it is in. */
  #cursorName: string | null = null;
  /** Request number: only the latest listing may change the pane. */
  #seq = 0;
  #flashTimer: ReturnType<typeof setTimeout> | null = null;

  constructor(side: Side, source: PaneSource | null, hooks: PaneHooks) {
    this.side = side;
    this.#source = source;
    this.#hooks = hooks;
  }

  get path(): string {
    return this.#path;
  }
  get entries(): FileEntry[] {
    return this.#entries;
  }
  /** Lines of the listing shown that named no readable entry. */
  get unreadable(): number {
    return this.#unreadable;
  }
  get selected(): string[] {
    return this.#selected;
  }
  get history(): History {
    return this.#history;
  }
  get canBack(): boolean {
    return this.#history.back.length > 0;
  }
  get canForward(): boolean {
    return this.#history.fwd.length > 0;
  }
  get recents(): string[] {
    return this.#recents;
  }
  /** A listing asked for is under way. */
  get listing(): boolean {
    return this.#listing;
  }
  get flashName(): string | null {
    return this.#flash;
  }
  get hasSource(): boolean {
    return this.#source !== null;
  }

  hasFolder(name: string): boolean {
    return this.#entries.some((e) => e.is_dir && e.name === name);
  }

  select(names: string[]): void {
    this.#selected = names;
  }

  /** The view's display order of the names (after filter, hidden rule and sort). */
  setViewOrder(names: string[]): void {
    this.cursor.viewOrder = names;
    const want = this.#cursorName;
    if (want === null) return;
    this.#cursorName = null;
    const i = names.indexOf(want);
    if (i >= 0 && this.#selected.length === 1 && this.#selected[0] === want) {
      this.cursor.anchor = i;
      this.cursor.cursor = i;
    }
  }

  /**
   * Makes a listed name the only selection and the cursor row, so that the
   * keys go on from it (Enter opens it, the arrows move from it). The display
   * order of a listing just shown comes from the view a moment later, so the
   * cursor is placed by name once it arrives.
   */
  markName(name: string): void {
    if (!this.#entries.some((e) => e.name === name)) return;
    this.#selected = [name];
    const i = this.cursor.viewOrder.indexOf(name);
    this.cursor.anchor = i;
    this.cursor.cursor = i;
    this.#cursorName = name;
  }

  /** Shows `path`; with `record` a move to another folder goes on the Back stack. Resolves true once it is shown. */
  async navigate(path: string, record = true): Promise<boolean> {
    const source = this.#source;
    if (!source) return false;
    const seq = ++this.#seq;
    const old = this.#path;
    this.#listing = true;
    try {
      const { entries, unreadable } = await source.list(path);
      if (seq !== this.#seq) return false;
      if (record && old !== '' && old !== path) this.#history = { back: [...this.#history.back, old], fwd: [] };
      this.#path = path;
      this.#entries = entries;
      this.#unreadable = unreadable;
      this.#selected = [];
      this.#recordRecent(path);
      this.#hooks.listed?.(path, entries.length, record);
      return true;
    } catch (err) {
      if (seq !== this.#seq) return false;
      this.#hooks.failed(String(err));
      return false;
    } finally {
      if (seq === this.#seq) this.#listing = false;
    }
  }

  refresh(): Promise<boolean> {
    return this.navigate(this.#path, false);
  }

  /** Goes to the parent folder, where the folder it came from is the cursor row. */
  async goUp(): Promise<void> {
    const source = this.#source;
    if (!source) return;
    const from = this.#path;
    let parent: string;
    try {
      parent = await source.parent(from);
    } catch (err) {
      this.#hooks.failed(String(err));
      return;
    }
    if (!(await this.navigate(parent))) return;
    const child = childName(parent, from);
    if (child !== null) this.markName(child);
  }

  async goHome(): Promise<void> {
    const source = this.#source;
    if (!source) return;
    let home: string;
    try {
      home = await source.home();
    } catch (err) {
      this.#hooks.failed(String(err));
      return;
    }
    await this.navigate(home);
  }

  back(): void {
    const h = this.#history;
    if (h.back.length === 0) return;
    const target = h.back[h.back.length - 1];
    this.#history = { back: h.back.slice(0, -1), fwd: [this.#path, ...h.fwd] };
    void this.navigate(target, false);
  }

  forward(): void {
    const h = this.#history;
    if (h.fwd.length === 0) return;
    const target = h.fwd[0];
    this.#history = { back: [...h.back, this.#path], fwd: h.fwd.slice(1) };
    void this.navigate(target, false);
  }

  /**
   * Lists the folder shown again after it changed (on disk, or on the server
   * by transfers); keeps the selection of names still there. It never takes
   * the place of a move to another folder under way, nor of one made while
   * it runs. Resolves true when the new listing is shown.
   */
  async relist(path: string): Promise<boolean> {
    const source = this.#source;
    // A move under way wins; its own listing is the fresh one, and a relist
    // asked now would wait for the same connection before it.
    if (!source || path !== this.#path || this.#listing) return false;
    const seq = this.#seq;
    let listing: Listing;
    try {
      listing = await source.list(path);
    } catch {
      // The command wrapper logged it. The folder may be changing at this
      // moment; the pane keeps its listing and the next change lists it again.
      return false;
    }
    if (this.#path !== path || seq !== this.#seq || this.#listing) return false;
    const entries = listing.entries;
    // A listing like the one shown changes nothing: the rows are not sorted
    // and drawn again (transfers ask for many while the user may be looking
    // at a folder they do not change).
    if (sameEntries(this.#entries, entries) && this.#unreadable === listing.unreadable) return true;
    this.#entries = keepEntries(this.#entries, entries);
    this.#unreadable = listing.unreadable;
    const present = new Set(entries.map((e) => e.name));
    if (this.#selected.some((n) => !present.has(n))) this.#selected = this.#selected.filter((n) => present.has(n));
    return true;
  }

  /** Takes another source (another session, or none); a listing still under way for the old one is dropped. */
  setSource(source: PaneSource | null): void {
    this.#source = source;
    this.#seq += 1;
    this.#listing = false;
  }

  view(): PaneView {
    return {
      path: this.#path,
      entries: this.#entries,
      unreadable: this.#unreadable,
      selected: this.#selected,
      history: this.#history,
      recents: this.#recents,
    };
  }

  show(view: PaneView): void {
    this.#seq += 1;
    this.#listing = false;
    this.#path = view.path;
    this.#entries = view.entries;
    this.#unreadable = view.unreadable ?? 0;
    this.#selected = view.selected;
    this.#history = view.history;
    this.#recents = view.recents;
  }

  /** Marks a row for a moment, e.g. a file that just arrived. */
  flash(name: string): void {
    this.#flash = name;
    if (this.#flashTimer !== null) clearTimeout(this.#flashTimer);
    this.#flashTimer = setTimeout(() => {
      this.#flashTimer = null;
      this.#flash = null;
    }, FLASH_MS);
  }

  #recordRecent(path: string): void {
    this.#recents = [path, ...this.#recents.filter((p) => p !== path)].slice(0, RECENTS_MAX);
  }
}
