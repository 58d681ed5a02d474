// Release notes and updates in the main window: the notes bar that offers the
// running version's notes once after it changed (remembered under
// "notes-seen"), the What's new dialog, and the update bar that the check 4 s
// after start fills and whose button installs the update. The check is not
// made on Linux, where the program is updated by the system's packages.

import { untrack } from 'svelte';
import { invokeCommand, type PlatformKind } from '../../lib/bridge';
import { storageGet, storageSet } from '../../lib/storage';
import type { WindowPart } from '../../lib/parts';
import { parseNoteItems, releaseNotesFor, type NoteItem } from './notes';

export const NOTES_SEEN_KEY = 'notes-seen';
export const UPDATE_CHECK_DELAY_MS = 4000;
/**
 * Test seam of the UI suites: a JSON record {platform, answer} under this
 * local-storage key makes the check run as on that platform and take `answer`
 * in place of the feed's, so the update bar can be shown without a network.
 */
export const UPDATE_SEAM_KEY = 'test.update-check';

export interface UpdateInfo {
  version: string;
  notes: string | null;
}
export interface UpdateOffer extends UpdateInfo {
  busy: boolean;
  error: string;
}
export interface WhatsNew {
  version: string;
  items: NoteItem[];
}

export interface NotesHooks {
  /** The running version; "" until the shell has answered. */
  appVersion(): string;
  /** The platform the program runs on. */
  platform(): PlatformKind;
}

/** An `UpdateInfo` from a command's answer, or null for anything else. */
export function asUpdateInfo(value: unknown): UpdateInfo | null {
  if (value === null || typeof value !== 'object') return null;
  const v = value as Record<string, unknown>;
  if (typeof v.version !== 'string' || v.version === '') return null;
  return { version: v.version, notes: typeof v.notes === 'string' ? v.notes : null };
}

interface UpdateSeam {
  platform: PlatformKind;
  answer: UpdateInfo | null;
}

function readSeam(): UpdateSeam | null {
  const raw = storageGet(UPDATE_SEAM_KEY);
  if (raw === null) return null;
  try {
    const v = JSON.parse(raw) as { platform?: unknown; answer?: unknown };
    if (v.platform !== 'mac' && v.platform !== 'windows' && v.platform !== 'linux') return null;
    return { platform: v.platform, answer: asUpdateInfo(v.answer) };
  } catch {
    return null;
  }
}

export class NotesStore implements WindowPart {
  #whatsNew = $state.raw<WhatsNew | null>(null);
  #notesOffer = $state(false);
  #updateOffer = $state.raw<UpdateOffer | null>(null);
  readonly #hooks: NotesHooks;
  #runningNotes = $derived.by(() => releaseNotesFor(this.#hooks.appVersion()));

  constructor(hooks: NotesHooks) {
    this.#hooks = hooks;
  }

  /** Whether one of its dialogs is open (the window's keys wait meanwhile). */
  get dialogOpen(): boolean {
    return this.whatsNew !== null;
  }

  get whatsNew(): WhatsNew | null {
    return this.#whatsNew;
  }
  get notesOffer(): boolean {
    return this.#notesOffer;
  }
  get updateOffer(): UpdateOffer | null {
    return this.#updateOffer;
  }
  /** The running version has notes of its own (the What's new entries are offered only then). */
  get hasRunningNotes(): boolean {
    return this.#runningNotes.length > 0;
  }
  /** The entries of the offered update's notes; none without an offer. */
  get offerItems(): NoteItem[] {
    return parseNoteItems(this.#updateOffer?.notes);
  }

  start(): () => void {
    this.offerNotes(this.#hooks.appVersion());
    const stop = $effect.root(() => {
      $effect(() => {
        const version = this.#hooks.appVersion();
        untrack(() => this.offerNotes(version));
      });
    });
    const seam = readSeam();
    const platform = seam?.platform ?? this.#hooks.platform();
    const timer = platform === 'linux' ? null : setTimeout(() => void this.checkForUpdate(seam), UPDATE_CHECK_DELAY_MS);
    return () => {
      stop();
      if (timer !== null) clearTimeout(timer);
    };
  }

  /**
   * Offers the notes bar when the running version has notes the user has not
   * seen. A profile that has never recorded a version is a first start, not
   * an update: it records the running version and offers nothing.
   */
  offerNotes(version: string): void {
    if (version === '' || releaseNotesFor(version).length === 0) return;
    const seen = storageGet(NOTES_SEEN_KEY);
    if (seen === null) storageSet(NOTES_SEEN_KEY, version);
    else if (seen !== version) this.#notesOffer = true;
  }

  /** Asks the feed once; a newer version fills the update bar, anything else leaves no trace. */
  async checkForUpdate(seam: UpdateSeam | null = null): Promise<void> {
    let answer: unknown;
    if (seam) answer = seam.answer;
    else {
      try {
        answer = await invokeCommand('check_update');
      } catch {
        return;
      }
    }
    const info = asUpdateInfo(answer);
    if (info) this.#updateOffer = { ...info, busy: false, error: '' };
  }

  markNotesSeen(): void {
    this.#notesOffer = false;
    storageSet(NOTES_SEEN_KEY, this.#hooks.appVersion());
  }

  showWhatsNew(version: string = this.#hooks.appVersion(), items: NoteItem[] = releaseNotesFor(version)): void {
    this.markNotesSeen();
    this.#whatsNew = { version, items };
  }

  /** The offered update's notes; this leaves "notes-seen" alone. */
  showOfferNotes(): void {
    const offer = this.#updateOffer;
    if (offer) this.#whatsNew = { version: offer.version, items: parseNoteItems(offer.notes) };
  }

  closeWhatsNew(): void {
    this.#whatsNew = null;
  }

  /** "Later": the offer goes for the rest of the run, except while it installs. */
  dismissUpdate(): void {
    if (this.#updateOffer && !this.#updateOffer.busy) this.#updateOffer = null;
  }

  async installUpdate(): Promise<void> {
    const offer = this.#updateOffer;
    if (!offer || offer.busy) return;
    this.#updateOffer = { ...offer, busy: true, error: '' };
    try {
      await invokeCommand('install_update');
    } catch (err) {
      // On success the program restarts from the new version; only a failure comes back.
      const now = this.#updateOffer;
      if (now) this.#updateOffer = { ...now, busy: false, error: String(err) };
    }
  }
}
