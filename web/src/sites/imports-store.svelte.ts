// Bringing sites in from outside: a WinSCP.ini export the user picks, and the
// user's OpenSSH client configuration; the report dialog shows what the
// import did when there is more to say than the status line holds.

import { invokeCommand } from '../lib/bridge';
import type { WindowHooks, WindowPart } from '../lib/parts';
import type { SitesStore } from './sites-store.svelte';
import { asImportReport, importedText, type ImportResult } from './organise';

export class ImportsStore implements WindowPart {
  #result = $state.raw<ImportResult | null>(null);
  readonly #sites: SitesStore;
  readonly #hooks: WindowHooks;

  constructor(sites: SitesStore, hooks: WindowHooks) {
    this.#sites = sites;
    this.#hooks = hooks;
  }

  /** Whether one of its dialogs is open (the window's keys wait meanwhile). */
  get dialogOpen(): boolean {
    return this.result !== null;
  }

  start(): () => void {
    return () => {};
  }

  /** The report the dialog shows, or null while it is closed. */
  get result(): ImportResult | null {
    return this.#result;
  }
  closeResult(): void {
    this.#result = null;
  }

  /** Imports the file chosen in the hidden chooser, then empties the chooser. */
  async importWinscpFile(input: HTMLInputElement): Promise<void> {
    const file = input.files?.[0] ?? null;
    input.value = '';
    if (!file) return;
    try {
      const text = await file.text();
      const report = asImportReport(await invokeCommand('import_winscp', { text }));
      await this.#sites.loadSites();
      this.#hooks.status(importedText(report.imported, file.name));
      if (report.passwords > 0 || report.skipped.length > 0 || report.warnings.length > 0)
        this.#result = { ...report, source: 'WinSCP' };
    } catch (err) {
      this.#hooks.status(`WinSCP import failed: ${String(err)}`);
    }
  }

  async importSshConfig(): Promise<void> {
    try {
      const report = asImportReport(await invokeCommand('import_ssh_config'));
      await this.#sites.loadSites();
      this.#hooks.status(importedText(report.imported, '~/.ssh/config'));
      if (report.skipped.length > 0 || report.warnings.length > 0) this.#result = { ...report, source: 'ssh config' };
    } catch (err) {
      this.#result = { source: 'ssh config', error: String(err), imported: 0, passwords: 0, skipped: [], warnings: [] };
    }
  }
}
