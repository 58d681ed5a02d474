// Release notes: the notes text the front-end carries, and the reading of it.
// A section per version ("## 0.5.1") holds one list line per entry,
// "- **Short title** — what it does for you."; the same item rule reads the
// notes an update feed sends. Entries are shown as text, code and emphasis
// pieces built as DOM nodes, never as HTML.

import releaseNotesText from './release-notes.md?raw';

export { releaseNotesText };

export interface NoteItem {
  title: string;
  text: string;
}

export type InlinePiece = { kind: 'text' | 'code' | 'em'; text: string };

function lines(text: string): string[] {
  return text.split('\n').map((l) => (l.endsWith('\r') ? l.slice(0, -1) : l));
}

// A list line: optional blank, "-" or "*", at least one blank, then the rest.
const ENTRY = /^\s*[-*]\s+(.*)$/;
// A bold title right after the marker, then an optional dash separator.
const TITLED = /^\*\*(.+?)\*\*\s*(?:[—–-]\s*)?(.*)$/;

function parseLine(line: string): NoteItem | null {
  const m = ENTRY.exec(line);
  if (!m) return null;
  const rest = m[1];
  const t = TITLED.exec(rest);
  const item = t ? { title: t[1], text: t[2].trim() } : { title: '', text: rest.trim() };
  return item.title !== '' || item.text !== '' ? item : null;
}

/** The entries of a notes text: one per list line; every other line is ignored. */
export function parseNoteItems(text: string | null | undefined): NoteItem[] {
  const out: NoteItem[] = [];
  for (const line of lines(text ?? '')) {
    const item = parseLine(line);
    if (item) out.push(item);
  }
  return out;
}

/** The entries of one version's section; none for an empty version or one without a section. */
export function releaseNotesFor(version: string, text: string = releaseNotesText): NoteItem[] {
  if (version === '') return [];
  const all = lines(text);
  const start = all.findIndex((l) => {
    const run = /^##\s+(\S+)/.exec(l)?.[1];
    return run !== undefined && (run === version || (run.startsWith('v') && run.slice(1) === version));
  });
  if (start < 0) return [];
  let end = all.length;
  for (let i = start + 1; i < all.length; i++) {
    if (all[i].startsWith('## ')) {
      end = i;
      break;
    }
  }
  return parseNoteItems(all.slice(start + 1, end).join('\n'));
}

/** Cuts an entry's text at code spans (`…`) and emphasis spans (*…*); the span that begins first wins. */
export function splitInlineMarks(text: string): InlinePiece[] {
  const out: InlinePiece[] = [];
  const re = /`[^`]+`|\*[^*]+\*/g;
  let last = 0;
  for (let m = re.exec(text); m !== null; m = re.exec(text)) {
    if (m.index > last) out.push({ kind: 'text', text: text.slice(last, m.index) });
    out.push({ kind: m[0].startsWith('`') ? 'code' : 'em', text: m[0].slice(1, -1) });
    last = m.index + m[0].length;
  }
  if (last < text.length) out.push({ kind: 'text', text: text.slice(last) });
  return out;
}
