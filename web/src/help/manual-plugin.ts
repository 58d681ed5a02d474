// The Vite plugin that renders the manual while the front-end is built:
// importing "help/manual.md" gives { html, toc } with the screenshots'
// hashed asset addresses filled in. The build fails when a "#" link of the
// manual leads nowhere or a screenshot of the manual is missing.
import type { Plugin } from 'vite';
import { SCREENSHOTS, brokenAnchors, renderManual } from './render';

const MANUAL_ID = /[\\/]help[\\/]manual\.md$/;
// Stands in for a screenshot address until the module below joins the parts.
const mark = (i: number) => `\uE000img${i}\uE000`;

/** The JavaScript module for the manual's Markdown text. */
export function manualModule(markdown: string): { code: string; problems: string[] } {
  const urls = Object.fromEntries(SCREENSHOTS.map((name, i) => [name, mark(i)]));
  const { html, toc } = renderManual(markdown, urls);
  const problems = brokenAnchors(html).map((a) => `the link ${a} leads to no heading`);
  const used = SCREENSHOTS.filter((_, i) => html.includes(mark(i)));
  for (const name of SCREENSHOTS)
    if (!used.includes(name)) problems.push(`the screenshot img/${name}.webp is not shown`);
  const imports = SCREENSHOTS.map((name, i) => `import img${i} from ${JSON.stringify(`./img/${name}.webp`)};`);
  const parts = html.split(/\uE000img(\d+)\uE000/);
  const expr = parts.map((p, i) => (i % 2 === 0 ? JSON.stringify(p) : `img${p}`)).join(' + ');
  const code = [...imports, `export const toc = ${JSON.stringify(toc)};`, `export const html = ${expr};`, ''].join(
    '\n',
  );
  return { code, problems };
}

export function manualPlugin(): Plugin {
  return {
    name: 'wendrel-manual',
    transform(code, id) {
      // "manual.md?raw" stays the Markdown text (the tests read it so).
      if (!MANUAL_ID.test(id)) return null;
      const out = manualModule(code);
      if (out.problems.length > 0) this.error(`user manual: ${out.problems.join('; ')}`);
      return { code: out.code, map: null };
    },
  };
}
