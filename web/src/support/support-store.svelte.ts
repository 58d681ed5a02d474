// What the user hands over with a bug report: the diagnostics text copied to
// the clipboard, and the log folder shown in the file manager.

import { invokeCommand } from '../lib/bridge';
import { copyText } from '../lib/format';
import type { WindowHooks } from '../lib/parts';

export class SupportStore {
  readonly #hooks: WindowHooks;

  constructor(hooks: WindowHooks) {
    this.#hooks = hooks;
  }

  async copyDiagnostics(): Promise<void> {
    let text: string;
    try {
      text = await invokeCommand('diagnostics');
    } catch (err) {
      text = `diagnostics unavailable: ${String(err)}`;
    }
    const ok = await copyText(text);
    this.#hooks.status(ok ? 'Diagnostics copied — paste them into your bug report' : 'Could not copy the diagnostics');
  }

  async openLogFolder(): Promise<void> {
    let dir: string | null;
    try {
      dir = await invokeCommand('log_dir');
    } catch {
      dir = null;
    }
    if (!dir) return;
    try {
      await invokeCommand('reveal_path', { path: dir });
    } catch (err) {
      this.#hooks.status(`Could not open the log folder: ${String(err)}`);
    }
  }
}
