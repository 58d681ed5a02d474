// The window's actions, each declared once: its id, its label, its keys on
// each platform, when it may run and what it runs. Every feature registers
// its own; the menus, the quick switcher, the function-key bar, the
// shortcuts help and the key handler read them by id, so a label, a key or
// an enabling rule is written in one place and they cannot disagree.

import type { PlatformKind } from './bridge';
import type { FileEntry } from './types';

/**
 * What an action acts on when a row's menu runs it: the row's entry and the
 * entries the menu stands for (the selection, which holds the row), in one
 * pane. Run from a key or the bar, an action acts on the active pane's
 * selection instead; its rule is the same for both.
 */
export interface ActionSubject {
  side: 'local' | 'remote';
  entry: FileEntry;
  targets: readonly FileEntry[];
}

/** What an action's run is told about the key press or the menu that started it, if one did. */
export interface ActionRun {
  /** Shift was held (the movement keys extend the selection). */
  shift: boolean;
  /** The row a menu was opened on. */
  on?: ActionSubject;
}

export interface WindowAction {
  /** A dotted name, the feature first ("files.rename", "sync.open"). */
  id: string;
  /** The action's name in the switcher and the shortcuts help; worked out at each reading. */
  label: string | (() => string);
  /** The name in a menu, where it differs (a check mark, an arrow, the row's side). */
  menuLabel?: (on?: ActionSubject) => string;
  /** Drawn as a deleting action in menus. */
  danger?: boolean;
  /** The short name on the function-key bar. */
  barLabel?: string;
  /** When its function-key bar button is enabled, where that differs from `when`. */
  barWhen?: () => boolean;
  /** The quick switcher's second column. */
  detail?: string | (() => string);
  /** What the shortcuts help says, where it differs from the label. */
  help?: string;
  /**
   * The keys that run it, as the key handler names them: "F5", "Delete",
   * "Mod+A" (Ctrl, or ⌘ on a Mac), "Shift+…" is implied for the movement keys.
   */
  keys?: readonly string[];
  /** The key caps the shortcuts help shows, where the keys alone don't say it ("type…"). */
  caps?: string | ((platform: PlatformKind) => string);
  /** Works with the focus in a text field and over dialogs (Ctrl+K, F1). */
  global?: boolean;
  /** Its key is taken (its default prevented) also when it cannot run now. */
  claims?: boolean;
  /** Whether it may run now (on a row, when a menu asks); an action without it always may. */
  when?: (on?: ActionSubject) => boolean;
  /** Whether it is offered at all (menus and switcher leave it out); defaults to `when`. */
  shown?: (on?: ActionSubject) => boolean;
  run: (how?: ActionRun) => void;
}

/** One entry of a menu built from actions. */
export interface ActionMenuItem {
  label: string;
  danger?: boolean;
  /** The key cap of its first key, shown beside the label. */
  keys?: string;
  action: () => void;
}

const read = (v: string | (() => string) | undefined): string => (typeof v === 'function' ? v() : (v ?? ''));

/** A key as the shortcuts help shows it on a platform: "Mod+K" is "Ctrl+K", or "⌘K" on a Mac. */
export function keyCap(key: string, platform: PlatformKind): string {
  if (!key.startsWith('Mod+')) return key;
  const rest = key.slice(4);
  return platform === 'mac' ? `\u2318${rest}` : `Ctrl+${rest}`;
}

/** The key name of a key press as actions declare it ("Mod+K", "F5", "+"), or null for plain modifiers. */
export function keyName(e: Pick<KeyboardEvent, 'key' | 'ctrlKey' | 'metaKey' | 'altKey'>): string | null {
  if (e.key === 'Control' || e.key === 'Meta' || e.key === 'Shift' || e.key === 'Alt') return null;
  const k = e.key.length === 1 ? e.key.toUpperCase() : e.key;
  if ((e.ctrlKey || e.metaKey) && !e.altKey) return `Mod+${k}`;
  return e.key === ' ' ? 'Space' : k;
}

function capsOf(a: WindowAction, platform: PlatformKind, keys: readonly string[] | undefined): string {
  if (typeof a.caps === 'function') return a.caps(platform);
  return a.caps ?? (keys ?? []).map((k) => keyCap(k, platform)).join(' / ');
}

export class ActionRegistry {
  readonly #actions = new Map<string, WindowAction>();

  /** Adds a feature's actions; an id given twice is a mistake in the code and throws. Returns what removes them. */
  register(actions: readonly WindowAction[]): () => void {
    for (const a of actions) {
      if (this.#actions.has(a.id)) throw new Error(`window action ${a.id} is declared twice`);
      this.#actions.set(a.id, a);
    }
    return () => actions.forEach((a) => this.#actions.get(a.id) === a && this.#actions.delete(a.id));
  }

  has(id: string): boolean {
    return this.#actions.has(id);
  }
  get(id: string): WindowAction | undefined {
    return this.#actions.get(id);
  }
  /** Every action, in the order they were registered. */
  all(): WindowAction[] {
    return [...this.#actions.values()];
  }

  enabled(id: string, on?: ActionSubject): boolean {
    const a = this.#actions.get(id);
    return a !== undefined && (a.when?.(on) ?? true);
  }
  shown(id: string, on?: ActionSubject): boolean {
    const a = this.#actions.get(id);
    return a !== undefined && (a.shown ?? a.when ?? (() => true))(on);
  }
  label(id: string): string {
    return read(this.#actions.get(id)?.label);
  }
  detail(id: string): string {
    return read(this.#actions.get(id)?.detail);
  }

  /** Runs it when it is there and may run now; tells whether it ran. */
  run(id: string, how?: ActionRun): boolean {
    const a = this.#actions.get(id);
    if (!a || !(a.when?.(how?.on) ?? true)) return false;
    a.run(how);
    return true;
  }

  /** The action a key press names, among those with `global` set or not. */
  forKey(name: string, global: boolean): WindowAction | undefined {
    for (const a of this.#actions.values()) if ((a.global === true) === global && a.keys?.includes(name)) return a;
    return undefined;
  }

  /** The function-key bar: the given actions that exist, with their key cap, short name and whether they may run. */
  bar(ids: readonly string[], platform: PlatformKind): { id: string; cap: string; label: string; enabled: boolean }[] {
    const out: { id: string; cap: string; label: string; enabled: boolean }[] = [];
    for (const id of ids) {
      const a = this.#actions.get(id);
      if (!a) continue;
      const cap = capsOf(a, platform, a.keys?.slice(0, 1));
      out.push({ id, cap, label: a.barLabel ?? read(a.label), enabled: (a.barWhen ?? a.when ?? (() => true))() });
    }
    return out;
  }

  /**
   * A menu of the given actions that are offered now (on the row given, for
   * a row's menu), with their menu labels and the cap of their first key.
   */
  menu(ids: readonly string[], on?: ActionSubject, platform?: PlatformKind): ActionMenuItem[] {
    const items: ActionMenuItem[] = [];
    for (const id of ids) {
      const a = this.#actions.get(id);
      if (!a || !this.shown(id, on)) continue;
      const item: ActionMenuItem = {
        label: a.menuLabel?.(on) ?? read(a.label),
        action: () => void this.run(id, { shift: false, on }),
      };
      if (a.danger === true) item.danger = true;
      const key = a.keys?.[0];
      if (platform !== undefined && key !== undefined) item.keys = capsOf(a, platform, [key]);
      items.push(item);
    }
    return items;
  }

  /** The shortcuts help: key caps and descriptions of the given actions that have keys, in that order. */
  shortcuts(ids: readonly string[], platform: PlatformKind): [string, string][] {
    const rows: [string, string][] = [];
    for (const id of ids) {
      const a = this.#actions.get(id);
      if (!a || (!a.keys && !a.caps)) continue;
      rows.push([capsOf(a, platform, a.keys), a.help ?? read(a.label)]);
    }
    return rows;
  }
}
