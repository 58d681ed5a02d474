// Searching the rendered manual, working out the section being read, and
// the positions a jump scrolls to. All of it works on the article's DOM.
import type { ManualTocEntry } from './render';

export interface ManualHit {
  element: Element;
  /** Text of the level-2 heading above the element, "" before the first. */
  section: string;
  /** Anchor of that heading, "" before the first. */
  sectionId: string;
  snippet: string;
}

const MAX_HITS = 50;
const SNIPPET_BEFORE = 40;
const SNIPPET_LENGTH = 140;

const flat = (el: Element) => (el.textContent ?? '').replace(/\s+/g, ' ').trim();

/** The words of a query: lower case, split at white space, at least 2 characters each. */
export function queryWords(query: string): string[] {
  return query
    .toLowerCase()
    .split(/\s+/)
    .filter((w) => w.length >= 2);
}

/**
 * The elements of the article holding every word of the query, in document
 * order: level-2 and level-3 headings, paragraphs, list items (not those
 * holding a paragraph or a nested item, whose inner elements count instead)
 * and table rows; at most 50.
 */
export function searchManual(article: ParentNode, query: string): ManualHit[] {
  const words = queryWords(query);
  if (words.length === 0) return [];
  const hits: ManualHit[] = [];
  let section = '';
  let sectionId = '';
  for (const el of article.querySelectorAll('h2, h3, p, li, tr')) {
    const text = flat(el);
    if (el.tagName === 'H2') {
      section = text;
      sectionId = el.id;
    }
    if (el.tagName === 'LI' && el.querySelector('li, p')) continue;
    const lower = text.toLowerCase();
    if (!words.every((w) => lower.includes(w))) continue;
    const at = lower.indexOf(words[0]);
    const start = Math.max(0, at - SNIPPET_BEFORE);
    const end = start + SNIPPET_LENGTH;
    const snippet = (start > 0 ? '…' : '') + text.slice(start, end) + (end < text.length ? '…' : '');
    hits.push({ element: el, section, sectionId, snippet });
    if (hits.length >= MAX_HITS) break;
  }
  return hits;
}

/** The first element of the article with this id (equal headings share one). */
export function byId(article: ParentNode, id: string): Element | null {
  for (const el of article.querySelectorAll('[id]')) if (el.id === id) return el;
  return null;
}

/** Where an element's top lies within the scrolled content of the article. */
export function topIn(article: Element, el: Element): number {
  return el.getBoundingClientRect().top - article.getBoundingClientRect().top + article.scrollTop;
}

/**
 * The contents entry being read: the last whose heading's top lies at or
 * above 40 px below the article's scroll offset, else the first entry.
 */
export function currentSectionAt(article: Element, toc: readonly ManualTocEntry[]): string {
  const threshold = article.scrollTop + 40;
  let current = toc[0]?.id ?? '';
  for (const entry of toc) {
    const heading = byId(article, entry.id);
    if (heading && topIn(article, heading) <= threshold) current = entry.id;
  }
  return current;
}
