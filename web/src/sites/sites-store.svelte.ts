// Saved sites in the main window: the list as last fetched, the link between
// the connection form and the site it came from (and whether it has changed
// since), the search, the collapsed folders, and saving and deleting sites.
// Passwords live in the desktop keyring under the site's full name.

import { invokeCommand } from '../lib/bridge';
import { storageGet, storageSet } from '../lib/storage';
import { connectTarget, type LoginForm } from '../login/form';
import type { WindowHooks, WindowPart } from '../lib/parts';
import {
  buildSiteRows,
  formFromSite,
  formSignature,
  joinSiteName,
  needsPassword,
  parseClosedFolders,
  siteFolder,
  siteFolderPaths,
  siteFromForm,
  type Site,
  type SiteListRow,
} from './sites';

export const CLOSED_FOLDERS_KEY = 'sites.closed';

export interface SitesHooks extends WindowHooks {
  /** The connection form as it is now. */
  form(): LoginForm;
  /** Replaces the connection form whole. */
  setForm(form: LoginForm): void;
  /** Connects with the form as it is, opening in `startFolder` when given; true when a tab opened. */
  connect(startFolder?: string): Promise<boolean>;
}

/** The text shown while a password waits for the keyring. */
export const KEYRING_WAIT_TEXT = 'Waiting for the system keyring\u2026';
/** The text shown when the keyring could not take a password. */
export const KEYRING_UNAVAILABLE_TEXT = 'The system keyring is not available \u2014 the password was not saved';

/** How the back end's text for a keyring that can't be used begins. */
const KEYCHAIN_UNAVAILABLE_START = 'The system keychain is unavailable (';

/**
 * What the user is told when storing a site's password failed. A keyring
 * that can't be used is said in the window's words, followed by the cause
 * the back end gave inside "The system keychain is unavailable ({kind}: {cause})".
 */
export function keyringFailureNotice(name: string, err: string): string {
  if (!err.startsWith(KEYCHAIN_UNAVAILABLE_START)) return `Saved \u201c${name}\u201d without its password. ${err}`;
  const inner = err.slice(KEYCHAIN_UNAVAILABLE_START.length, err.endsWith(')') ? -1 : undefined);
  const colon = inner.indexOf(': ');
  const cause = (colon >= 0 ? inner.slice(colon + 2) : inner).trim();
  if (cause === '') return KEYRING_UNAVAILABLE_TEXT;
  return `${KEYRING_UNAVAILABLE_TEXT}. ${cause.charAt(0).toUpperCase()}${cause.slice(1)}`;
}

/** A password asked for before connecting to a site that has none saved. */
export interface PasswordAsk {
  site: string;
  target: string;
  /** The password entered, or null when the user cancelled. */
  answer(password: string | null): void;
}

export class SitesStore implements WindowPart {
  #sites = $state.raw<Site[]>([]);
  #loaded = $state(false);
  #currentName = $state('');
  #savedSignature = $state<string | null>(null);
  #search = $state('');
  #closed = $state.raw<string[]>([]);
  #notice = $state('');
  #saveAsName = $state<string | null>(null);
  #saveAsFolder = $state('');
  #savePassword = $state(false);
  // The site whose password is being handed to the keyring, which may wait
  // for the user to unlock it.
  #keyringWait = $state<string | null>(null);
  // The password the keyring gave for the linked site, so that "Save" can
  // tell an unchanged password from a new one.
  #loadedPassword: string | null = null;
  #passwordAsk = $state.raw<PasswordAsk | null>(null);
  // Counts every change of the site the form is linked to, so that a save
  // answered late can tell the user has loaded another site since.
  #linkGeneration = 0;
  readonly #hooks: SitesHooks;

  #current = $derived(this.#sites.find((s) => s.name === this.#currentName) ?? null);
  #dirty = $derived.by(() => {
    const site = this.#current;
    if (this.#currentName === '' || this.#savedSignature === null || site === null) return false;
    return formSignature(this.#hooks.form(), site.save_password) !== this.#savedSignature;
  });
  #rows = $derived(buildSiteRows(this.#sites, this.#search, this.#closed));
  #folders = $derived(siteFolderPaths(this.#sites));

  constructor(hooks: SitesHooks) {
    this.#hooks = hooks;
  }

  /** Whether one of its dialogs is open (the window's keys wait meanwhile). */
  get dialogOpen(): boolean {
    return this.saveAsName !== null;
  }

  get sites(): Site[] {
    return this.#sites;
  }
  /** The list has been fetched at least once. */
  get loaded(): boolean {
    return this.#loaded;
  }
  get currentName(): string {
    return this.#currentName;
  }
  get formDirty(): boolean {
    return this.#dirty;
  }
  get rows(): SiteListRow[] {
    return this.#rows;
  }
  get folderPaths(): string[] {
    return this.#folders;
  }
  get closedFolders(): string[] {
    return this.#closed;
  }
  get search(): string {
    return this.#search;
  }
  set search(v: string) {
    this.#search = v;
  }
  /** Whether the connection form holds a password (only then can one be saved with the site). */
  get formHasPassword(): boolean {
    return this.#hooks.form().password !== '';
  }
  get notice(): string {
    return this.#notice;
  }
  set notice(v: string) {
    this.#notice = v;
  }
  dismissNotice(): void {
    this.#notice = '';
  }
  get saveAsName(): string | null {
    return this.#saveAsName;
  }
  set saveAsName(v: string | null) {
    this.#saveAsName = v;
  }
  get saveAsFolder(): string {
    return this.#saveAsFolder;
  }
  set saveAsFolder(v: string) {
    this.#saveAsFolder = v;
  }
  /** The site whose password is waiting for the keyring, or null. */
  get keyringWait(): string | null {
    return this.#keyringWait;
  }
  get passwordAsk(): PasswordAsk | null {
    return this.#passwordAsk;
  }
  get savePasswordChoice(): boolean {
    return this.#savePassword;
  }
  set savePasswordChoice(v: boolean) {
    this.#savePassword = v;
  }
  /** The name the save dialog would write already belongs to a site. */
  get saveAsReplaces(): boolean {
    if (this.#saveAsName === null) return false;
    const name = joinSiteName(this.#saveAsFolder, this.#saveAsName);
    return this.#sites.some((s) => s.name === name);
  }

  /** The site name a connection is made from, or null when the form is not a saved site as saved. */
  connectingSite(): string | null {
    return this.#currentName !== '' && !this.#dirty ? this.#currentName : null;
  }

  start(): () => void {
    this.#closed = parseClosedFolders(storageGet(CLOSED_FOLDERS_KEY));
    void this.loadSites().catch(() => {});
    return () => {};
  }

  /** Fetches the list; rejects with the error text. */
  async loadSites(): Promise<void> {
    const list = await invokeCommand('list_sites');
    this.#sites = Array.isArray(list) ? list : [];
    this.#loaded = true;
  }

  /** Keeps the form linked to its site across renames; its saved signature stays. */
  followRenames(pairs: readonly (readonly [string, string])[]): void {
    const hit = pairs.find(([from]) => from === this.#currentName);
    if (this.#currentName !== '' && hit) this.#currentName = hit[1];
  }

  /** Renames collapsed folders in memory; the list is written at the next toggle. */
  renameClosedFolders(rename: (closed: readonly string[]) => string[]): void {
    this.#closed = rename(this.#closed);
  }

  /** Forgets which site the form came from (a new form, a link, a new connection). */
  unlink(): void {
    this.#linkGeneration++;
    this.#currentName = '';
    this.#savedSignature = null;
    this.#loadedPassword = null;
  }

  async loadSiteIntoForm(site: Site): Promise<void> {
    this.#linkGeneration++;
    this.#loadedPassword = null;
    this.#currentName = site.name;
    this.#hooks.setForm(formFromSite(site));
    const signature = formSignature(this.#hooks.form(), site.save_password);
    this.#savedSignature = signature;
    this.#hooks.status(`Loaded site \u201c${site.name}\u201d`);
    if (!site.save_password) return;
    let password: string | null;
    try {
      password = await invokeCommand('secret_get', { account: site.name });
    } catch {
      password = null;
    }
    // A late answer must not overwrite what the user has changed meanwhile.
    if (!password || this.#currentName !== site.name) return;
    if (formSignature(this.#hooks.form(), true) !== signature) return;
    this.#hooks.setForm({ ...this.#hooks.form(), password });
    this.#savedSignature = formSignature(this.#hooks.form(), true);
    this.#loadedPassword = password;
  }

  async selectSite(name: string): Promise<void> {
    const site = this.#sites.find((s) => s.name === name);
    if (site) await this.loadSiteIntoForm(site);
  }

  /**
   * Loads the site and connects. A site that logs in with a password but has
   * none saved (or whose saved one the keyring didn't give) asks for it first
   * instead of trying an empty one; the password entered is used for this
   * connection and the site stays unchanged. `startFolder` opens that folder
   * instead of the site's own when it can be listed (a tab reopened where it
   * was). `loaded` runs once the site is in the form, before any question.
   */
  async connectSite(site: Site, startFolder?: string, loaded?: () => void): Promise<boolean> {
    await this.loadSiteIntoForm(site);
    loaded?.();
    const form = this.#hooks.form();
    if (this.#currentName === site.name && needsPassword(form)) {
      const link = this.#linkGeneration;
      const password = await new Promise<string | null>((resolve) => {
        this.#passwordAsk = {
          site: site.name,
          target: connectTarget(form),
          answer: (pw) => {
            this.#passwordAsk = null;
            resolve(pw);
          },
        };
      });
      if (password === null || this.#linkGeneration !== link) return false;
      this.#hooks.setForm({ ...this.#hooks.form(), password });
      // The site is unchanged: the tab still belongs to it.
      this.#savedSignature = formSignature(this.#hooks.form(), site.save_password);
    }
    return this.#hooks.connect(startFolder);
  }

  toggleFolder(path: string): void {
    this.#closed = this.#closed.includes(path) ? this.#closed.filter((p) => p !== path) : [...this.#closed, path];
    storageSet(CLOSED_FOLDERS_KEY, JSON.stringify(this.#closed));
  }

  /**
   * Saves the form under `name`. With `wantPassword` the password goes to the
   * keyring first and the site says `save_password` only once it is stored;
   * the site is written beforehand with what it had, so that its row can say
   * it waits for the keyring. `keepStored` ("Save" of the linked site) keeps
   * a saved password the form holds unchanged, or doesn't hold at all,
   * without asking the keyring again.
   */
  async saveSiteFromForm(name: string, wantPassword: boolean, keepStored = false): Promise<void> {
    const form = this.#hooks.form();
    const link = this.#linkGeneration;
    const existing = this.#sites.find((s) => s.name === name) ?? null;
    const site = siteFromForm(form, name, wantPassword);
    const keep =
      keepStored &&
      wantPassword &&
      existing?.save_password === true &&
      (form.password === '' || form.password === this.#loadedPassword);
    let stored = site.save_password;
    let without = false;
    try {
      if (keep) {
        stored = true;
        await invokeCommand('save_site', { site: { ...site, save_password: true } });
      } else if (site.save_password) {
        this.#keyringWait = name;
        await invokeCommand('save_site', { site: { ...site, save_password: existing?.save_password === true } });
        await this.loadSites();
        try {
          await invokeCommand('secret_set', { account: name, password: form.password });
        } catch (err) {
          stored = false;
          without = true;
          this.#notice = keyringFailureNotice(name, String(err));
        }
        await invokeCommand('save_site', { site: { ...site, save_password: stored } });
      } else {
        await invokeCommand('save_site', { site });
        // Saving without a password also removes one stored earlier under this name.
        await invokeCommand('secret_delete', { account: name }).catch(() => {});
      }
      await this.loadSites();
    } catch (err) {
      this.#notice = `Save site failed: ${String(err)}`;
      this.#hooks.status(this.#notice);
      return;
    } finally {
      // The row waits until the site says what became of its password.
      if (this.#keyringWait === name) this.#keyringWait = null;
    }
    // Another site loaded (or a new form begun) while the save was under way
    // owns the form now: linking it to the saved site would mark it changed
    // and let the next Save write its values under the saved site's name.
    if (this.#linkGeneration === link) {
      this.#linkGeneration++;
      this.#currentName = name;
      this.#savedSignature = formSignature(form, stored);
      this.#loadedPassword = stored ? form.password || this.#loadedPassword : null;
    }
    this.#hooks.status(`Saved site \u201c${name}\u201d${without ? ' (without password)' : ''}`);
  }

  async saveCurrentSite(): Promise<void> {
    const site = this.#current;
    if (site) await this.saveSiteFromForm(site.name, site.save_password, true);
  }

  openSaveDialog(): void {
    const form = this.#hooks.form();
    this.#savePassword = form.password !== '';
    this.#saveAsFolder = siteFolder(this.#currentName);
    this.#saveAsName = form.host || form.bucket || '';
  }

  async submitSaveDialog(): Promise<void> {
    const leaf = this.#saveAsName;
    if (leaf === null) return;
    this.#saveAsName = null;
    if (leaf.trim() === '') return;
    await this.saveSiteFromForm(joinSiteName(this.#saveAsFolder, leaf), this.#savePassword);
  }

  async removeSite(name: string): Promise<void> {
    try {
      await invokeCommand('delete_site', { name });
    } catch {
      return; // the command wrapper logged it; nothing changed
    }
    // The password goes after the site; a failure leaves only an orphaned keyring entry.
    invokeCommand('secret_delete', { account: name }).catch(() => {});
    if (this.#currentName === name) this.unlink();
    await this.loadSites().catch(() => {});
  }
}
