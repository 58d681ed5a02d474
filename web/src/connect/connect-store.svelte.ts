// Connecting: the login form, the connect dialog, the host-key prompt, the
// "Connecting" and "Connection failed" dialogs, and sftp links handed over
// by the shell. A connection that opens becomes a tab through `opened`.

import { invokeCommand, listenEvent, unlistenLater } from '../lib/bridge';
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
  #connecting = $state.raw<{ target: string; secs: number } | null>(null);
  #failure = $state.raw<{ target: string; message: string } | null>(null);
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
  /** The attempt under way and how many seconds it has taken, or null. */
  get connecting(): { target: string; secs: number } | null {
    return this.#connecting;
  }
  get failure(): { target: string; message: string } | null {
    return this.#failure;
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

  /** One connection attempt; true only when a tab was opened. */
  async connect(fingerprint?: string, startFolder?: string): Promise<boolean> {
    const n = ++this.#seq;
    const form: LoginForm = { ...this.#form };
    const siteName = this.#hooks.connectingSite();
    const target = connectTarget(form);
    this.#connecting = { target, secs: 0 };
    this.#failure = null;
    const timer = setInterval(() => {
      const c = this.#connecting;
      if (n === this.#seq && c) this.#connecting = { ...c, secs: c.secs + 1 };
    }, 1000);
    this.#error = '';
    this.#hostKeyPrompt = null;
    this.#hooks.status('Connecting…');
    const sent = startFolder !== undefined && startFolder !== '' ? { ...form, path: startFolder } : form;
    let opened = false;
    try {
      const reply = await invokeCommand('connect_session', {
        form: connectFormArgs(form, startFolder),
        trustFingerprint: fingerprint ?? null,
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
          this.#hooks.opened(reply, sent, siteName);
          opened = true;
          break;
        case 'unknown_host_key':
          this.#hostKeyPrompt = {
            fingerprint: reply.fingerprint,
            mismatch: false,
            server: serverText(form.host, form.port),
            keyType: reply.key_type ?? '',
          };
          this.#hooks.status('Unknown host key — confirm to continue');
          break;
        case 'host_key_mismatch':
          this.#hostKeyPrompt = {
            fingerprint: reply.fingerprint,
            mismatch: true,
            server: serverText(form.host, form.port),
            keyType: reply.key_type ?? '',
          };
          this.#hooks.status('HOST KEY MISMATCH');
          break;
        default:
          this.#fail(target, String((reply as { message?: unknown }).message ?? 'unknown error'));
      }
    } catch (err) {
      if (n === this.#seq) this.#fail(target, String(err));
    } finally {
      clearInterval(timer);
      if (n === this.#seq) this.#connecting = null;
    }
    return opened;
  }

  #fail(target: string, message: string): void {
    this.#error = message;
    this.#failure = { target, message };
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
    let urls: string[];
    try {
      urls = await invokeCommand('take_pending_urls');
    } catch {
      return; // the wrapper logged the failure, and there is no link to open
    }
    for (const u of urls) this.openSftpUrl(u);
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
