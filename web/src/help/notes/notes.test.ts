import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeShell, uninstall } from '../../test/fake-shell';
import type { PlatformKind } from '../../lib/bridge';
import { parseNoteItems, releaseNotesFor, releaseNotesText, splitInlineMarks } from './notes';
import { NOTES_SEEN_KEY, NotesStore, UPDATE_SEAM_KEY } from './notes-store.svelte';

const settle = () => vi.advanceTimersByTimeAsync(0);

class MemoryStorage {
  m = new Map<string, string>();
  failWrites = false;
  getItem(k: string) {
    return this.m.get(k) ?? null;
  }
  setItem(k: string, v: string) {
    if (this.failWrites) throw new Error('full');
    this.m.set(k, v);
  }
}

describe('release notes text', () => {
  it.each([
    ['0.5.1', 2],
    ['0.5.0', 7],
    ['0.4.0', 9],
    ['0.3.1', 1],
    ['0.3.0', 9],
    ['0.2.1', 5],
    ['0.9.9', 0],
    ['', 0],
  ])('section %s has %i entries, each a titled line', (version, count) => {
    const items = releaseNotesFor(version);
    expect(items).toHaveLength(count);
    for (const it of items) {
      expect(it.title).not.toBe('');
      expect(it.text).toMatch(/\.$/);
    }
  });

  it('lists the sections newest first and the running version first', () => {
    const versions = [...releaseNotesText.matchAll(/^## (\S+)/gm)].map((m) => m[1]);
    expect(versions).toEqual(['0.5.1', '0.5.0', '0.4.0', '0.3.1', '0.3.0', '0.2.1']);
    expect(releaseNotesText.startsWith("# What's new in Wendrel\n")).toBe(true);
    // Emphasis is written with asterisks; a formatter's underscores would show as they stand.
    expect(splitInlineMarks(releaseNotesFor('0.5.1')[0].text).map((p) => p.kind)).toContain('em');
    expect(releaseNotesText).not.toMatch(/\b_\S[^_]*_\b/);
  });
});

describe('reading notes', () => {
  const notes = [
    '# Notes',
    'A paragraph - not an entry.',
    '## v1.2.0',
    '- **Fast** — goes quickly.',
    '  * **Titled only**',
    '- no title here, just text',
    '-missing blank after marker',
    '- **Dash** - ascii dash too',
    '  wrapped second line of that entry',
    '- **Open bold without close',
    '## 1.1.0',
    '- **Old** — older.',
  ].join('\n');

  it('reads one entry per list line, with or without a title; CR LF and LF alike', () => {
    const want = [
      { title: 'Fast', text: 'goes quickly.' },
      { title: 'Titled only', text: '' },
      { title: '', text: 'no title here, just text' },
      { title: 'Dash', text: 'ascii dash too' },
      { title: '', text: '**Open bold without close' },
    ];
    expect(releaseNotesFor('1.2.0', notes)).toEqual(want);
    expect(releaseNotesFor('1.2.0', notes.replaceAll('\n', '\r\n'))).toEqual(want);
    expect(releaseNotesFor('1.1.0', notes)).toEqual([{ title: 'Old', text: 'older.' }]);
    expect(releaseNotesFor('1.2', notes)).toEqual([]);
    expect(parseNoteItems(null)).toEqual([]);
    expect(parseNoteItems('-   \n* ')).toEqual([]);
  });

  it.each([
    ['plain', [{ kind: 'text', text: 'plain' }]],
    [
      'run `a*b` then *c*',
      [
        { kind: 'text', text: 'run ' },
        { kind: 'code', text: 'a*b' },
        { kind: 'text', text: ' then ' },
        { kind: 'em', text: 'c' },
      ],
    ],
    [
      '*x `y* z`',
      [
        { kind: 'em', text: 'x `y' },
        { kind: 'text', text: ' z`' },
      ],
    ],
    ['`` and ** stay', [{ kind: 'text', text: '`` and ** stay' }]],
    ['<b>not html</b>', [{ kind: 'text', text: '<b>not html</b>' }]],
  ])('splits %j into pieces', (text, pieces) => {
    expect(splitInlineMarks(text)).toEqual(pieces);
  });
});

describe('notes and update bars', () => {
  let shell: FakeShell;
  let storage: MemoryStorage;
  let version: string;
  let platform: PlatformKind;
  let stops: (() => void)[];

  const make = () => {
    const s = new NotesStore({ appVersion: () => version, platform: () => platform });
    stops.push(s.start());
    return s;
  };

  beforeEach(() => {
    shell = new FakeShell().install();
    storage = new MemoryStorage();
    (globalThis as { localStorage?: unknown }).localStorage = storage;
    version = '0.5.1';
    platform = 'windows';
    stops = [];
    vi.useFakeTimers();
  });
  afterEach(() => {
    stops.forEach((s) => s());
    vi.useRealTimers();
    uninstall();
    delete (globalThis as { localStorage?: unknown }).localStorage;
  });

  it('offers the notes once per version after an update: Dismiss keeps them away, a new version offers again', () => {
    // A fresh profile's first start is no update: it records the version and offers nothing.
    let s = make();
    expect(s.notesOffer).toBe(false);
    expect(storage.getItem(NOTES_SEEN_KEY)).toBe('0.5.1');
    storage.setItem(NOTES_SEEN_KEY, '0.5.0'); // as left by the version before the update
    s = make();
    expect(s.notesOffer).toBe(true);
    s.markNotesSeen();
    expect(s.notesOffer).toBe(false);
    expect(storage.getItem(NOTES_SEEN_KEY)).toBe('0.5.1');
    s = make();
    expect(s.notesOffer).toBe(false);
    version = '0.9.9';
    expect(make().notesOffer).toBe(false);
    expect(make().hasRunningNotes).toBe(false);
    version = '0.5.0';
    expect(make().notesOffer).toBe(true);
  });

  it('showWhatsNew records the running version and clears the bar; a failed write offers again next run', () => {
    storage.setItem(NOTES_SEEN_KEY, '0.5.0');
    storage.failWrites = true;
    const s = make();
    s.showWhatsNew();
    expect(s.whatsNew?.version).toBe('0.5.1');
    expect(s.whatsNew?.items).toHaveLength(2);
    expect(s.notesOffer).toBe(false);
    s.closeWhatsNew();
    expect(s.whatsNew).toBeNull();
    expect(make().notesOffer).toBe(true);
  });

  it('makes no check on Linux, and one check 4 s after start elsewhere', async () => {
    platform = 'linux';
    make();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(shell.callsOf('check_update')).toHaveLength(0);
    platform = 'mac';
    const s = make();
    await vi.advanceTimersByTimeAsync(3_999);
    expect(shell.callsOf('check_update')).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(shell.callsOf('check_update')).toHaveLength(1);
    expect(s.updateOffer).toBeNull();
    await vi.advanceTimersByTimeAsync(60_000);
    expect(shell.callsOf('check_update')).toHaveLength(1);
  });

  it('an offer replaces the notes bar; install failure shows and frees the buttons; Later brings the notes bar back', async () => {
    shell.handlers.check_update = () => ({ version: '0.6.0', notes: '## 0.6.0\n- **Faster** — uses `sendfile`.' });
    shell.holding.add('install_update');
    storage.setItem(NOTES_SEEN_KEY, '0.5.0');
    const s = make();
    await vi.advanceTimersByTimeAsync(4_000);
    await settle();
    expect(s.updateOffer).toEqual({ version: '0.6.0', notes: expect.any(String), busy: false, error: '' });
    expect(s.offerItems).toEqual([{ title: 'Faster', text: 'uses `sendfile`.' }]);
    void s.installUpdate();
    expect(s.updateOffer?.busy).toBe(true);
    s.dismissUpdate();
    expect(s.updateOffer).not.toBeNull();
    s.showOfferNotes();
    expect(s.whatsNew?.version).toBe('0.6.0');
    expect(storage.getItem(NOTES_SEEN_KEY)).toBe('0.5.0');
    shell.take('install_update').reject('already up to date');
    await settle();
    expect(s.updateOffer).toMatchObject({ busy: false, error: 'already up to date' });
    expect(s.notesOffer).toBe(true);
    s.dismissUpdate();
    expect(s.updateOffer).toBeNull();
    expect(s.notesOffer).toBe(true);
  });

  it.each([
    ['null', null],
    ['a rejection', new Error('unreachable')],
    ['a reply without a version', { notes: 'x' }],
  ])('a check answering %s leaves no trace', async (_what, answer) => {
    shell.handlers.check_update = () => {
      if (answer instanceof Error) throw answer;
      return answer;
    };
    const s = make();
    await vi.advanceTimersByTimeAsync(4_000);
    await settle();
    expect(s.updateOffer).toBeNull();
    expect(shell.callsOf('log_event')).toHaveLength(0);
  });

  it('an offer without notes, or notes without a list line, has no entries', async () => {
    shell.handlers.check_update = () => ({ version: '0.6.0', notes: 'Just a paragraph.' });
    const s = make();
    await vi.advanceTimersByTimeAsync(4_000);
    await settle();
    expect(s.updateOffer?.notes).toBe('Just a paragraph.');
    expect(s.offerItems).toEqual([]);
  });

  it('the test seam runs the check as on another platform with its own answer, without the command', async () => {
    platform = 'linux';
    storage.setItem(
      UPDATE_SEAM_KEY,
      JSON.stringify({ platform: 'windows', answer: { version: '9.0.0', notes: null } }),
    );
    const s = make();
    await vi.advanceTimersByTimeAsync(4_000);
    expect(shell.callsOf('check_update')).toHaveLength(0);
    expect(s.updateOffer).toEqual({ version: '9.0.0', notes: null, busy: false, error: '' });
  });
});
