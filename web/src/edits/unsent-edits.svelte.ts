// Edited copies an earlier run could not upload: listed when the main window
// starts and offered again whenever a session opens to the server of one of
// them, each then uploaded through an open session to its server, or, after
// the user confirmed it, discarded. A copy whose server is not open offers
// to connect to it: through its saved site when one matches, else through
// the connect form filled with its server.

import { invokeCommand, type UnsentEdit } from '../lib/bridge';
import type { Site } from '../lib/types';

/** What the kept copies need of the window. */
export interface UnsentEditsHost {
  /** The saved sites, to find the one of a copy's server. */
  sites(): readonly Site[];
  /** Connects to a saved site as a double-click does. */
  connectSite(site: Site): Promise<boolean>;
  /** Opens the connect form filled with a server's details, for the user to complete. */
  connectTo(server: Pick<UnsentEdit, 'protocol' | 'host' | 'port' | 'user' | 'bucket'>): void;
  /** A copy reached the server at this path. */
  uploaded(remote: string): void;
}

/** The saved site that reaches the copy's server, if one does. */
export function siteForEdit(sites: readonly Site[], edit: UnsentEdit): Site | null {
  return (
    sites.find(
      (s) =>
        s.protocol === edit.protocol &&
        s.host === edit.host &&
        Number(s.port) === edit.port &&
        s.username === edit.user &&
        (s.protocol !== 's3' || (s.bucket ?? '') === edit.bucket),
    ) ?? null
  );
}

export class UnsentEditsStore {
  #edits = $state.raw<UnsentEdit[]>([]);
  #open = $state(false);
  #busy = $state<string | null>(null);
  #error = $state('');
  /** The copy whose discarding waits for the user's confirmation. */
  #confirming = $state<string | null>(null);
  readonly #host: UnsentEditsHost;

  constructor(host: UnsentEditsHost) {
    this.#host = host;
  }

  get edits(): UnsentEdit[] {
    return this.#edits;
  }
  get open(): boolean {
    return this.#open;
  }
  get busy(): string | null {
    return this.#busy;
  }
  get error(): string {
    return this.#error;
  }
  get confirming(): string | null {
    return this.#confirming;
  }

  async #list(): Promise<void> {
    try {
      this.#edits = await invokeCommand('list_unsent_edits');
    } catch {
      this.#edits = [];
    }
  }

  /** Asks the back end for the kept copies; the dialog opens when there are any. */
  async load(): Promise<void> {
    await this.#list();
    this.#open = this.#edits.length > 0;
  }

  /** A session opened: the dialog comes back when a kept copy can now be uploaded through it. */
  async sessionOpened(): Promise<void> {
    if (this.#open || this.#busy !== null) return;
    await this.#list();
    if (this.#edits.some((e) => e.session !== null)) {
      this.#error = '';
      this.#open = true;
    }
  }

  async upload(edit: UnsentEdit): Promise<void> {
    await this.#act(edit, () => invokeCommand('upload_unsent_edit', { id: edit.id }));
    if (!this.#edits.some((e) => e.id === edit.id)) this.#host.uploaded(edit.remote);
  }

  /** Connects to the copy's server; the dialog steps aside meanwhile and comes back once connected. */
  connect(edit: UnsentEdit): void {
    this.#open = false;
    this.#error = '';
    const site = siteForEdit(this.#host.sites(), edit);
    if (site) void this.#host.connectSite(site);
    else this.#host.connectTo(edit);
  }

  /** Discarding deletes the user's changes: it is asked first. */
  askDiscard(edit: UnsentEdit): void {
    this.#confirming = edit.id;
  }
  keep(): void {
    this.#confirming = null;
  }

  async discard(edit: UnsentEdit): Promise<void> {
    if (this.#confirming !== edit.id) return;
    this.#confirming = null;
    await this.#act(edit, () => invokeCommand('discard_unsent_edit', { id: edit.id }));
  }

  close(): void {
    this.#open = false;
    this.#confirming = null;
  }

  async #act(edit: UnsentEdit, run: () => Promise<null>): Promise<void> {
    this.#busy = edit.id;
    this.#error = '';
    try {
      await run();
      this.#edits = this.#edits.filter((e) => e.id !== edit.id);
      if (this.#edits.length === 0) this.#open = false;
    } catch (err) {
      this.#error = `${edit.name}: ${String(err)}`;
    } finally {
      this.#busy = null;
    }
  }
}
