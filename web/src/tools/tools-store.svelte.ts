// The server tools of the main window: unpacking a remote archive into a new
// folder beside it. The row menu reaches it through the files store's hooks.

import { describeError, invokeCommand } from '../lib/bridge';
import type { FileEntry } from '../lib/types';
import type { FileHooks } from '../files/files-store.svelte';
import type { WindowPart } from '../main/parts';

export interface ToolsHost {
  activeTabId(): number | null;
  remotePath(): string;
  status(text: string): void;
  refreshRemote(): Promise<void>;
  addHooks(hooks: FileHooks): void;
}

export class ToolsStore implements WindowPart {
  #extracting = $state(false);
  readonly #host: ToolsHost;

  constructor(host: ToolsHost) {
    this.#host = host;
  }

  /** An extraction runs (the remote pane shows itself busy). */
  get extracting(): boolean {
    return this.#extracting;
  }

  start(): () => void {
    this.#host.addHooks({ extract: (entry) => void this.extractArchive(entry) });
    return () => {};
  }

  async extractArchive(entry: FileEntry): Promise<void> {
    const sessionId = this.#host.activeTabId();
    if (sessionId === null) return;
    const name = entry.name;
    this.#host.status(`Extracting ${name}…`);
    this.#extracting = true;
    try {
      const folder = await invokeCommand('remote_extract', { sessionId, dir: this.#host.remotePath(), name });
      this.#host.status(`Extracted ${name} into ${folder}/`);
      if (this.#host.activeTabId() === sessionId) await this.#host.refreshRemote();
    } catch (e) {
      this.#host.status(`Extract failed: ${describeError(e)}`);
    } finally {
      this.#extracting = false;
    }
  }
}
