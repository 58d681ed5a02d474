// Connecting: the login form, the connect dialog, the host-key prompt, the
// "Connecting" and "Connection failed" dialogs, and sftp links handed over
// by the shell. A connection that opens becomes a tab through `opened`.

import { invokeCommand, listenEvent, unlistenLater, type RefusedLink } from '../lib/bridge';
import type { ConnectReply } from '../lib/types';
import type { WindowHooks, WindowPart } from '../lib/parts';
import {
  connectFormArgs,
  connectTarget,
  defaultPort,
  formDefaults,
  formFromLink,
  knownHostsKey,
  portNumber,
  parseSftpUrl,
  type LoginForm,
} from '../login/form';

export interface HostKeyPrompt {
  fingerprint: string;
  mismatch: boolean;
  /** The key is the jump host's (first seen): trusting it trusts the jump host, not the server behind it. */
  jump: boolean;
  /** The server as "host:port", "[::1]:2222" for an address with colons. */
  server: string;
  /** "ssh-ed25519", or empty when the back end did not say. */
  keyType: string;
}

function serverText(host: string, port: number | string): string {
  const p = portNumber(port) || 22;
  return host.includes(':') ? `[${host}]:${p}` : `${host}:${p}`;
}

export type ConnectedReply = Extract<ConnectReply, { status: 'connected' }>;

export interface ConnectHooks extends WindowHooks {
  /** A session is open: the window gives it a tab. */
  opened(reply: ConnectedReply, form: LoginForm, siteName: string | null): void;
  /** The saved site the form is, unchanged, or null. */
  connectingSite(): string | null;
  /** The form no longer belongs to a saved site. */
  unlinkSite(): void;
}

export class ConnectStore implements WindowPart {
  // The form is edited field by field by the dialog's inputs, so it stays a deep state object.
  #form = $state<LoginForm>({ ...formDefaults });
  #dialogOpen = $state(true);
  #hostKeyPrompt = $state.raw<HostKeyPrompt | null>(null);
  #error = $state('');
  #connecting = $state.raw<{ target: string; site: string | null; secs: number } | null>(null);
  #failure = $state.raw<{ target: string; site: string | null; message: string } | null>(null);
  /** Links handed to the program that were not opened, oldest first. */
  #refused = $state.raw<RefusedLink[]>([]);
  #seq = 0;
  readonly #hooks: ConnectHooks;

  constructor(hooks: ConnectHooks) {
    this.#hooks = hooks;
  }

  get form(): LoginForm {
    return this.#form;
  }
  get dialogOpen(): boolean {
    return this.#dialogOpen;
  }
  get hostKeyPrompt(): HostKeyPrompt | null {
    return this.#hostKeyPrompt;
  }
  get error(): string {
    return this.#error;
  }
  /** The attempt under way (its server, and the saved site it is made from) and how many seconds it has taken, or null. */
  get connecting(): { target: string; site: string | null; secs: number } | null {
    return this.#connecting;
  }
  /** The failed attempt: its server, the saved site it was made from (two sites may share a server), the error. */
  get failure(): { target: string; site: string | null; message: string } | null {
    return this.#failure;
  }
  /** The refused links the user has not yet closed. */
  get refused(): RefusedLink[] {
    return this.#refused;
  }
  dismissRefused(): void {
    this.#refused = [];
  }

  start(): () => void {
    const sub = listenEvent('open-url', () => void this.takePendingUrls());
    void this.takePendingUrls();
    return () => unlistenLater(sub);
  }

  /** Opens the dialog for a new connection. */
  openDialog(): void {
    this.#hooks.unlinkSite();
    this.#hostKeyPrompt = null;
    this.#dialogOpen = true;
  }
  /** Shows the dialog with the form as it is. */
  showDialog(): void {
    this.#dialogOpen = true;
  }
  closeDialog(): void {
    this.#dialogOpen = false;
  }
  dismissFailure(): void {
    this.#failure = null;
  }
  /** From the failure dialog back to the form. */
  editAfterFailure(): void {
    this.#failure = null;
    this.#dialogOpen = true;
  }

  /** Replaces the form whole (a saved site loaded into it). */
  setForm(form: LoginForm): void {
    this.#form = form;
  }
  /** An empty form for a new site. */
  newSiteForm(): void {
    this.#hooks.unlinkSite();
    this.#form = { ...formDefaults };
  }

  changeProtocol(protocol: string): void {
    this.#form.protocol = protocol;
    this.#form.port = defaultPort(protocol);
  }

  async browseKeyFile(field: 'key_path' | 'jump_key_path'): Promise<void> {
    try {
      const picked = await invokeCommand('pick_key_file', { current: this.#form[field] });
      if (typeof picked === 'string') this.#form[field] = picked;
    } catch {
      // the field keeps its value; the wrapper logged the failure
    }
  }

  /** Trusts the key the prompt shows (the server's or the jump host's) and connects again. */
  trustPromptedKey(): Promise<boolean> {
    const prompt = this.#hostKeyPrompt;
    if (!prompt || prompt.mismatch) return Promise.resolve(false);
    return prompt.jump ? this.connect(undefined, undefined, prompt.fingerprint) : this.connect(prompt.fingerprint);
  }

  /**
   * One connection attempt; true only when a tab was opened. `startFolder`
   * opens that folder in place of the form's own when it can be listed; the
   * form's folder stays the tab's Home.
   */
  async connect(fingerprint?: string, startFolder?: string, jumpFingerprint?: string): Promise<boolean> {
    const n = ++this.#seq;
    const form: LoginForm = { ...this.#form };
    const siteName = this.#hooks.connectingSite();
    const target = connectTarget(form);
    this.#connecting = { target, site: siteName, secs: 0 };
    this.#failure = null;
    const timer = setInterval(() => {
      const c = this.#connecting;
      if (n === this.#seq && c) this.#connecting = { ...c, secs: c.secs + 1 };
    }, 1000);
    this.#error = '';
    this.#hostKeyPrompt = null;
    this.#hooks.status('Connecting…');
    let opened = false;
    try {
      const reply = await invokeCommand('connect_session', {
        form: connectFormArgs(form),
        trustFingerprint: fingerprint ?? null,
        trustJumpFingerprint: jumpFingerprint ?? null,
        openPath: startFolder !== undefined && startFolder !== '' ? startFolder : null,
      });
      if (n !== this.#seq) {
        if (reply && reply.status === 'connected') {
          // Nobody waits for this session any more; a failure to end it is logged by the wrapper.
          invokeCommand('disconnect', { sessionId: reply.session_id }).catch(() => {});
        }
        return false;
      }
      switch (reply.status) {
        case 'connected':
          this.#hostKeyPrompt = null;
          this.#dialogOpen = false;
          this.#hooks.opened(reply, form, siteName);
          opened = true;
          break;
        case 'unknown_host_key': {
          const jump = typeof reply.jump_host === 'string' && reply.jump_host !== '';
          this.#hostKeyPrompt = {
            fingerprint: reply.fingerprint,
            mismatch: false,
            jump,
            server: jump ? serverText(form.jump_host, form.jump_port) : serverText(form.host, form.port),
            keyType: reply.key_type ?? '',
          };
          this.#hooks.status(
            jump ? 'Unknown jump host key — confirm to continue' : 'Unknown host key — confirm to continue',
          );
          break;
        }
        case 'host_key_mismatch':
          this.#hostKeyPrompt = {
            fingerprint: reply.fingerprint,
            mismatch: true,
            jump: false,
            server: serverText(form.host, form.port),
            keyType: reply.key_type ?? '',
          };
          this.#hooks.status('HOST KEY MISMATCH');
          break;
        default:
          this.#fail(target, siteName, String((reply as { message?: unknown }).message ?? 'unknown error'));
      }
    } catch (err) {
      if (n === this.#seq) this.#fail(target, siteName, String(err));
    } finally {
      clearInterval(timer);
      if (n === this.#seq) this.#connecting = null;
    }
    return opened;
  }

  #fail(target: string, site: string | null, message: string): void {
    this.#error = message;
    this.#failure = { target, site, message };
    this.#hooks.status(`Error: ${message}`);
  }

  abort(): void {
    this.#seq += 1;
    this.#connecting = null;
    this.#hooks.status('Connection aborted');
  }

  /** Forgets the key stored for this server and connects trusting the new one. */
  async forgetHostKeyAndConnect(): Promise<void> {
    const prompt = this.#hostKeyPrompt;
    if (!prompt) return;
    try {
      await invokeCommand('known_hosts_remove', { host: knownHostsKey(this.#form.host, this.#form.port) });
    } catch (err) {
      this.#hooks.status(`Could not update host key: ${String(err)}`);
      return;
    }
    this.#hostKeyPrompt = null;
    await this.connect(prompt.fingerprint);
  }

  async takePendingUrls(): Promise<void> {
    // A failure is logged by the wrapper; what was not taken is taken at the next event.
    const [urls, refused] = await Promise.all([
      invokeCommand('take_pending_urls').catch(() => []),
      invokeCommand('take_refused_links').catch(() => []),
    ]);
    for (const u of Array.isArray(urls) ? urls : []) this.openSftpUrl(u);
    for (const r of Array.isArray(refused) ? refused : []) this.#refuse(r);
  }

  /** A link that is not opened is said, with the reason, in a dialog of its own. */
  #refuse(refused: RefusedLink): void {
    this.#refused = [...this.#refused, refused];
    this.#hooks.status(`Link not opened: ${refused.reason}`);
  }

  openSftpUrl(text: string): void {
    const link = parseSftpUrl(text);
    if (!link) {
      this.#hooks.status(`Can't open ${text}`);
      return;
    }
    // Saved sites are matched first once they are offered; without them every
    // link fills the form for the user to check.
    this.#hooks.unlinkSite();
    this.#form = formFromLink(this.#form, link);
    this.#dialogOpen = true;
    this.#hooks.status(`Opened ${text} — check the details and press Connect`);
  }
}
