// Size, rate and time-left texts, the speed smoother of transfer rows, path
// joining and the clipboard.

const UNITS = ['B', 'KB', 'MB', 'GB', 'TB'] as const;

/** Round half up to one decimal, on the decimal text rather than the binary value. */
function oneDecimal(v: number): string {
  const tenths = Math.floor(v * 10 + 0.5 + 1e-9);
  return (tenths / 10).toFixed(1);
}

/** The clock time HH:MM (24 hours) of a Date, in local time. */
export function clockText(d: Date): string {
  return `${two(d.getHours())}:${two(d.getMinutes())}`;
}

/**
 * The one date-and-time form of the window (panes, prompts, history,
 * properties): DD.MM.YYYY HH:MM in local time, from seconds since 1970; no
 * time (or 0) gives an empty text.
 */
export function formatDateTime(seconds: number | null | undefined): string {
  if (!seconds) return '';
  const d = new Date(seconds * 1000);
  return `${two(d.getDate())}.${two(d.getMonth() + 1)}.${d.getFullYear()} ${clockText(d)}`;
}

export function formatBytes(n: number): string {
  let value = n;
  let unit = 0;
  while (value >= 1024 && unit < UNITS.length - 1) {
    value /= 1024;
    unit += 1;
  }
  if (unit === 0) return `${n} B`;
  return `${oneDecimal(value)} ${UNITS[unit]}`;
}

export function formatRate(bytesPerSecond: number): string {
  return `${formatBytes(Math.round(bytesPerSecond))}/s`;
}

function two(n: number): string {
  return String(n).padStart(2, '0');
}

export function formatEta(s: number | null | undefined): string {
  if (s === null || s === undefined || !Number.isFinite(s)) return '';
  const secs = Math.round(s);
  if (secs < 60) return `${secs}s`;
  const m = Math.floor(secs / 60);
  if (m < 60) return `${m}m ${two(secs % 60)}s`;
  return `${Math.floor(m / 60)}h ${two(m % 60)}m`;
}

export interface SpeedFields {
  speed: number;
  eta: number | null;
  lastAt: number | null;
  lastDone: number;
  done: number;
  total: number;
}

/** Folds one progress report into a row's smoothed speed and time left. */
export function updateSpeed(row: SpeedFields, done: number, total: number, now = Date.now()): void {
  if (row.lastAt !== null) {
    const dt = (now - row.lastAt) / 1000;
    if (dt > 0) {
      const instant = (done - row.lastDone) / dt;
      row.speed = row.speed !== 0 ? 0.7 * row.speed + 0.3 * instant : instant;
    }
  }
  row.lastAt = now;
  row.lastDone = done;
  row.done = done;
  row.total = total;
  row.eta = row.speed > 0 && total > done ? (total - done) / row.speed : null;
}

/** Joins a folder and a name with "/"; ".." gives the folder's parent ("/" at the top). */
export function joinPath(folder: string, name: string): string {
  if (name === '..') {
    const trimmed = folder.replace(/[/\\]+$/, '');
    const cut = Math.max(trimmed.lastIndexOf('/'), trimmed.lastIndexOf('\\'));
    if (cut <= 0) return '/';
    return trimmed.slice(0, cut);
  }
  return folder.endsWith('/') ? folder + name : `${folder}/${name}`;
}

/** Copies a text to the clipboard; resolves false when neither way works. */
export async function copyText(text: string): Promise<boolean> {
  try {
    await navigator.clipboard.writeText(text);
    return true;
  } catch {
    try {
      const area = document.createElement('textarea');
      area.value = text;
      area.style.position = 'fixed';
      area.style.opacity = '0';
      document.body.appendChild(area);
      area.select();
      const ok = document.execCommand('copy');
      area.remove();
      return ok;
    } catch {
      return false;
    }
  }
}

/**
 * A name that is not UTF-8 comes from the back end with each byte outside a
 * character as one character of U+10FF80..U+10FFFF (U+10FF00 plus the byte):
 * the back end turns it back into that very byte, so the name is used as it
 * came. For showing, such a byte is written \xHH; every other character is
 * itself.
 */
const BYTE_RUN = /[\u{10FF80}-\u{10FFFF}]+/gu;
const HAS_BYTE = /[\u{10FF80}-\u{10FFFF}]/u;

export interface NamePart {
  text: string;
  /** The part stands for bytes that are not UTF-8. */
  bytes: boolean;
}

export function hasNameBytes(name: string): boolean {
  return HAS_BYTE.test(name);
}

function bytesText(run: string): string {
  let out = '';
  for (const ch of run) {
    const b = (ch.codePointAt(0) ?? 0) - 0x10ff00;
    out += `\\x${b.toString(16).toUpperCase().padStart(2, '0')}`;
  }
  return out;
}

/** The parts of a name as it is shown, in order. */
export function nameParts(name: string): NamePart[] {
  const parts: NamePart[] = [];
  let at = 0;
  for (const m of name.matchAll(BYTE_RUN)) {
    if (m.index > at) parts.push({ text: name.slice(at, m.index), bytes: false });
    parts.push({ text: bytesText(m[0]), bytes: true });
    at = m.index + m[0].length;
  }
  if (at < name.length) parts.push({ text: name.slice(at), bytes: false });
  return parts;
}

/** A name (or path) as one readable text. */
export function shownName(name: string): string {
  return name.replace(BYTE_RUN, bytesText);
}

/** The hint of a name that is not UTF-8, or an empty text for any other. */
export function nameBytesHint(name: string): string {
  return hasNameBytes(name) ? `${shownName(name)} — this name is not valid UTF-8; each \\xHH is one of its bytes` : '';
}
