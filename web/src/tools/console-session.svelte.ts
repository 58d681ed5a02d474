// One opening of the remote console: the commands run so far, the busy guard
// and the saved commands. Each command runs through `remote_exec` on the
// active tab's session and is shown once it has ended.

import { invokeCommand } from '../lib/bridge';
import { fillTemplate } from './console-template';
import { loadSavedCommands, storeSavedCommands, type SavedCommand } from './saved-commands';

export type ConsoleEntry =
  { cmd: string; code: number; stdout: string; stderr: string } | { cmd: string; error: string };

/** What the console reads from the window each time it runs something. */
export interface ConsoleInputs {
  sessionId(): number | null;
  remotePath(): string;
  selection(): readonly string[];
}

export class ConsoleSession {
  commandText = $state('');
  newLabel = $state('');
  newTemplate = $state('');
  editing = $state(false);
  #entries = $state.raw<ConsoleEntry[]>([]);
  #busy = $state(false);
  #saved = $state.raw<SavedCommand[]>(loadSavedCommands());
  readonly #inputs: ConsoleInputs;

  constructor(inputs: ConsoleInputs) {
    this.#inputs = inputs;
  }

  get entries(): ConsoleEntry[] {
    return this.#entries;
  }
  get busy(): boolean {
    return this.#busy;
  }
  get savedCommands(): SavedCommand[] {
    return this.#saved;
  }

  /** Runs one command line; blanks, or a command while another runs, do nothing. */
  async run(text: string): Promise<void> {
    const cmd = text.trim();
    if (cmd === '' || this.#busy) return;
    this.#busy = true;
    let entry: ConsoleEntry;
    try {
      // Without a tab the bridge refuses the call, and the entry says so.
      const sessionId = this.#inputs.sessionId() as number;
      const r = await invokeCommand('remote_exec', { sessionId, cmd });
      entry = { cmd, code: r.exit_code, stdout: r.stdout, stderr: r.stderr };
    } catch (err) {
      entry = { cmd, error: String(err) };
    }
    this.#entries = [...this.#entries, entry];
    this.#busy = false;
  }

  /** The command line as typed, without filling placeholders; the box empties at once. */
  submitLine(): Promise<void> {
    const text = this.commandText;
    this.commandText = '';
    return this.run(text);
  }

  runSaved(c: SavedCommand): Promise<void> {
    return this.run(fillTemplate(c.template, this.#inputs.selection(), this.#inputs.remotePath()));
  }

  addSaved(): void {
    const label = this.newLabel.trim();
    const template = this.newTemplate.trim();
    if (label === '' || template === '') return;
    this.#saved = [...this.#saved, { label, template }];
    storeSavedCommands(this.#saved);
    this.newLabel = '';
    this.newTemplate = '';
  }

  removeSaved(index: number): void {
    this.#saved = this.#saved.filter((_, i) => i !== index);
    storeSavedCommands(this.#saved);
  }
}
