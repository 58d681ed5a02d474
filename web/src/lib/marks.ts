// Named points in time the page records with the browser's performance
// timeline, so tests and diagnostics can read how long start-up took.

import { tick } from 'svelte';

const marked = new Set<string>();

/** Marks `name` once, after the next drawn frame that shows the current state. */
export function markDrawn(name: string): void {
  if (marked.has(name) || typeof performance === 'undefined' || typeof requestAnimationFrame === 'undefined') return;
  marked.add(name);
  void tick().then(() => requestAnimationFrame(() => setTimeout(() => performance.mark(name), 0)));
}
