// Turns the manual's Markdown into the HTML of the article and its contents
// list. This runs when the front-end is built (help/manual-plugin.ts) and in
// the tests; the page itself only ever receives the finished HTML.
import { Marked, type Tokens } from 'marked';

/** One entry of the contents list: a level-2 heading's anchor and text. */
export interface ManualTocEntry {
  id: string;
  title: string;
}

export interface RenderedManual {
  html: string;
  toc: ManualTocEntry[];
}

/** The nine screenshots the manual may show, as "img/{name}.webp". */
export const SCREENSHOTS = ['connect', 'main', 'transfer', 'history', 'menu', 'viewer', 'compare', 'sync', 'palette'];

/**
 * A heading's anchor: lower case, trimmed, only letters, digits, white space,
 * "_" and "-" kept, then each white-space character made a "-".
 */
export function headingSlug(text: string): string {
  return text
    .toLowerCase()
    .trim()
    .replace(/[^\p{L}\p{N}\s_-]/gu, '')
    .replace(/\s/gu, '-');
}

/** The address of a packaged screenshot for "img/{name}.webp", else the reference as written. */
export function manualImageUrl(ref: string, urls: Readonly<Record<string, string>>): string {
  const m = /^img\/([a-z]+)\.webp$/.exec(ref);
  if (!m || !SCREENSHOTS.includes(m[1])) return ref;
  return urls[m[1]] ?? ref;
}

function escapeAttr(text: string): string {
  return text.replace(/&/g, '&amp;').replace(/"/g, '&quot;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
}

function escapeText(text: string): string {
  return text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
}

/** The plain text of a heading's inline tokens, as the reader sees it. */
function plainText(tokens: Tokens.Generic[]): string {
  return tokens
    .map((t) => (Array.isArray(t.tokens) && t.tokens.length > 0 ? plainText(t.tokens) : String(t.text ?? t.raw ?? '')))
    .join('');
}

/**
 * Renders the manual with the GitHub-flavoured rules: headings carry their
 * anchor as id and level-2 headings make the contents list; images are lazy
 * pictures whose text and tooltip are the caption. `urls` maps screenshot
 * names to their packaged addresses.
 */
export function renderManual(markdown: string, urls: Readonly<Record<string, string>> = {}): RenderedManual {
  const toc: ManualTocEntry[] = [];
  const marked = new Marked({
    gfm: true,
    async: false,
    renderer: {
      heading({ tokens, depth }) {
        const title = plainText(tokens);
        const id = headingSlug(title);
        if (depth === 2) toc.push({ id, title });
        return `<h${depth} id="${escapeAttr(id)}">${this.parser.parseInline(tokens)}</h${depth}>\n`;
      },
      image({ href, text }) {
        const src = escapeAttr(manualImageUrl(href, urls));
        const caption = escapeAttr(text);
        return `<img src="${src}" alt="${caption}" title="${caption}" loading="lazy">`;
      },
      // The manual is plain Markdown; markup written into it is shown as text.
      html({ text }) {
        return escapeText(text);
      },
    },
  });
  const html = marked.parse(markdown, { async: false });
  return { html, toc };
}

/**
 * The "#" links of rendered HTML whose target is no element id, as written;
 * empty when every internal link resolves.
 */
export function brokenAnchors(html: string): string[] {
  const ids = new Set([...html.matchAll(/\sid="([^"]*)"/g)].map((m) => m[1]));
  const broken: string[] = [];
  for (const m of html.matchAll(/\shref="#([^"]*)"/g)) {
    let target: string;
    try {
      target = decodeURIComponent(m[1]);
    } catch {
      target = m[1];
    }
    if (!ids.has(target)) broken.push(`#${m[1]}`);
  }
  return broken;
}
