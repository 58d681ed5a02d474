// Tab records: the name of a tab's server that queue rows carry, the record
// of open tabs kept for the next start, and which tab a close leaves active.

import type { TabFeatures } from '../lib/types';

export interface SessionTab {
  id: number;
  label: string;
  where: string;
  siteName: string | null;
  color: string;
  proto: string;
  host: string;
  port: number;
  user: string;
  bucket: string;
  /** What its server can do (from the connect reply). */
  features: TabFeatures;
}

export function siteKey(tab: SessionTab | null | undefined): string | null {
  if (!tab) return null;
  return `${tab.proto}://${tab.user}@${tab.host}:${tab.port}/${tab.bucket}`;
}

export function lastComponent(name: string): string {
  const parts = name.split('/');
  return parts[parts.length - 1];
}

export interface LastSessionTab {
  site: string;
  path: string;
  active: boolean;
}

export interface LastSession {
  tabs: LastSessionTab[];
  local: string;
}

/** The offer read at start: an object whose `tabs` is a non-empty list, else null. */
export function readLastSession(stored: string | null): LastSession | null {
  if (!stored) return null;
  try {
    const v: unknown = JSON.parse(stored);
    if (!v || typeof v !== 'object' || Array.isArray(v)) return null;
    const tabs = (v as { tabs?: unknown }).tabs;
    if (!Array.isArray(tabs) || tabs.length === 0) return null;
    return v as LastSession;
  } catch {
    return null;
  }
}

/** The index of the tab that becomes active after the active one at `pos` was removed. */
export function neighbourAfterClose(pos: number, remaining: number): number {
  return Math.min(pos, remaining - 1);
}
