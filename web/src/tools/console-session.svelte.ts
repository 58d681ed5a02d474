// One opening of the remote console: the commands run so far, the running
// command and the saved commands. A command runs through `console_run` on
// the active tab's session; its output arrives while it runs as "console"
// events, which are put on screen once per animation frame. What is kept is
// bounded (SCROLLBACK_CHARS over all entries, the oldest output going first),
// so a command that never stops printing cannot fill the page's memory.

import { invokeCommand, listenEvent, unlistenLater, type ConsoleEvent } from '../lib/bridge';
import { fillTemplate } from './console-template';
import { loadSavedCommands, storeSavedCommands, type SavedCommand } from './saved-commands';

/** About 1 MiB of output is kept over all entries. */
export const SCROLLBACK_CHARS = 1024 * 1024;

export interface ConsolePart {
  err: boolean;
  text: string;
}

export interface ConsoleEntry {
  cmd: string;
  /** The output in the order it came; neighbouring pieces of one stream are joined. */
  parts: ConsolePart[];
  /** Output of this entry was left out (by the back end or the scroll-back bound). */
  cut: boolean;
  state: 'running' | 'done' | 'stopped' | 'error';
  /** The exit code once done (-1 when the server reported none). */
  code?: number;
  /** Why the command could not run. */
  error?: string;
}

/** What the console reads from the window each time it runs something. */
export interface ConsoleInputs {
  sessionId(): number | null;
  remotePath(): string;
  selection(): readonly string[];
}

let runCounter = 0;

/** Appends pieces to an entry's parts, joining neighbours of one stream. */
export function appendParts(parts: readonly ConsolePart[], more: readonly ConsolePart[]): ConsolePart[] {
  const out = parts.slice();
  for (const p of more) {
    if (p.text === '') continue;
    const last = out[out.length - 1];
    if (last !== undefined && last.err === p.err) out[out.length - 1] = { err: p.err, text: last.text + p.text };
    else out.push({ err: p.err, text: p.text });
  }
  return out;
}

/** Keeps the newest `limit` characters of output over all entries, oldest dropped first. */
export function boundEntries(entries: readonly ConsoleEntry[], limit: number): ConsoleEntry[] {
  let total = 0;
  for (const e of entries) for (const p of e.parts) total += p.text.length;
  if (total <= limit) return entries.slice();
  let over = total - limit;
  return entries.map((e) => {
    if (over <= 0 || e.parts.length === 0) return e;
    const parts: ConsolePart[] = [];
    for (const p of e.parts) {
      if (over >= p.text.length) {
        over -= p.text.length;
        continue;
      }
      parts.push(over > 0 ? { err: p.err, text: p.text.slice(over) } : p);
      over = 0;
    }
    return { ...e, parts, cut: true };
  });
}

export class ConsoleSession {
  commandText = $state('');
  newLabel = $state('');
  newTemplate = $state('');
  editing = $state(false);
  #entries = $state.raw<ConsoleEntry[]>([]);
  #runId = $state<string | null>(null);
  #saved = $state.raw<SavedCommand[]>(loadSavedCommands());
  readonly #inputs: ConsoleInputs;
  readonly #limit: number;
  /** Events not yet on screen, applied on the next frame. */
  #pending: ConsoleEvent[] = [];
  #frame: number | null = null;
  #unlisten: Promise<() => void> | null = null;

  constructor(inputs: ConsoleInputs, limit = SCROLLBACK_CHARS) {
    this.#inputs = inputs;
    this.#limit = limit;
  }

  get entries(): ConsoleEntry[] {
    return this.#entries;
  }
  get busy(): boolean {
    return this.#runId !== null;
  }
  get savedCommands(): SavedCommand[] {
    return this.#saved;
  }

  /** Runs one command line; blanks, or a command while another runs, do nothing. */
  async run(text: string): Promise<void> {
    const cmd = text.trim();
    if (cmd === '' || this.busy) return;
    runCounter += 1;
    const runId = `${Date.now().toString(36)}-${runCounter}`;
    this.#runId = runId;
    this.#listen();
    this.#entries = boundEntries([...this.#entries, { cmd, parts: [], cut: false, state: 'running' }], this.#limit);
    let end: Partial<ConsoleEntry>;
    try {
      // Without a tab the bridge refuses the call, and the entry says so.
      const sessionId = this.#inputs.sessionId() as number;
      const r = await invokeCommand('console_run', { sessionId, runId, cmd });
      end = 'stopped' in r ? { state: 'stopped' } : { state: 'done', code: r.exit_code };
    } catch (err) {
      end = { state: 'error', error: String(err) };
    }
    this.#flush();
    this.#entries = this.#entries.map((e, i) => (i === this.#entries.length - 1 ? { ...e, ...end } : e));
    this.#runId = null;
  }

  /** Ends the running command (its channel on the server is closed); nothing when none runs. */
  stop(): void {
    const runId = this.#runId;
    if (runId === null) return;
    invokeCommand('console_stop', { runId }).catch(() => {});
  }

  /** The dialog closes: a running command is stopped and the events are no longer heard. */
  dispose(): void {
    this.stop();
    if (this.#frame !== null) cancelFrame(this.#frame);
    this.#frame = null;
    if (this.#unlisten) unlistenLater(this.#unlisten);
    this.#unlisten = null;
  }

  /** Takes one "console" event (exposed for the tests; the subscription calls it). */
  receive(e: ConsoleEvent): void {
    if (e.runId !== this.#runId) return;
    this.#pending.push(e);
    this.#frame ??= nextFrame(() => {
      this.#frame = null;
      this.#flush();
    });
  }

  #listen(): void {
    this.#unlisten ??= listenEvent<ConsoleEvent>('console', (r) => this.receive(r.payload));
  }

  /** Puts the waiting pieces into the running entry, then bounds the whole. */
  #flush(): void {
    if (this.#pending.length === 0) return;
    const events = this.#pending;
    this.#pending = [];
    const last = this.#entries.length - 1;
    if (last < 0) return;
    const entry = this.#entries[last];
    let parts = entry.parts;
    let cut = entry.cut;
    for (const e of events) {
      if (e.cut > 0) cut = true;
      parts = appendParts(parts, e.parts);
    }
    const next = this.#entries.slice();
    next[last] = { ...entry, parts, cut };
    this.#entries = boundEntries(next, this.#limit);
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

function nextFrame(fn: () => void): number {
  if (typeof requestAnimationFrame === 'function') return requestAnimationFrame(fn);
  return setTimeout(fn, 16) as unknown as number;
}

function cancelFrame(id: number): void {
  if (typeof cancelAnimationFrame === 'function') cancelAnimationFrame(id);
  else clearTimeout(id);
}
