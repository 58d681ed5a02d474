import { describe, expect, it } from 'vitest';
import manualText from './manual.md?raw';
import { manualModule, manualPlugin } from './manual-plugin';
import { SCREENSHOTS, brokenAnchors, headingSlug, manualImageUrl, renderManual } from './render';

const urls = Object.fromEntries(SCREENSHOTS.map((n) => [n, `/assets/${n}-abcd1234.webp`]));

describe('the manual as shipped', () => {
  const { html, toc } = renderManual(manualText, urls);

  it('has the seventeen numbered sections in order, each in the contents list', () => {
    expect(toc).toHaveLength(17);
    toc.forEach((e, i) => expect(e.title).toMatch(new RegExp(`^${i + 1}\\. `)));
    expect(toc[10]).toEqual({ id: '11-the-quick-switcher-ctrlk', title: '11. The quick switcher (Ctrl+K)' });
    for (const e of toc) expect(html).toContain(`href="#${e.id}"`);
  });

  it('has every "#" link leading to a heading', () => {
    expect(brokenAnchors(html)).toEqual([]);
    for (const a of ['#importing-sites', '#site-colours', '#the-servers-key-sftp'])
      expect(html).toContain(`href="${a}"`);
  });

  it('shows each of the nine screenshots once, lazily, with its packaged address', () => {
    const imgs = [...html.matchAll(/<img [^>]*>/g)].map((m) => m[0]);
    expect(imgs).toHaveLength(9);
    for (const name of SCREENSHOTS) {
      const img = imgs.find((i) => i.includes(`src="/assets/${name}-abcd1234.webp"`));
      expect(img, name).toBeDefined();
      expect(img).toContain('loading="lazy"');
    }
  });

  it('builds into a module without problems', () => {
    const out = manualModule(manualText);
    expect(out.problems).toEqual([]);
    expect(out.code).toContain('import img0 from "./img/connect.webp";');
    expect(out.code).not.toContain('\uE000');
  });
});

describe('rendering', () => {
  it.each([
    ['11. The quick switcher (Ctrl+K)', '11-the-quick-switcher-ctrlk'],
    ["The server's key (SFTP)", 'the-servers-key-sftp'],
    ['  Two  blanks ', 'two--blanks'],
    ['Größe & Zeit_1', 'größe--zeit_1'],
  ])('slugs %j as %j', (text, slug) => expect(headingSlug(text)).toBe(slug));

  it('writes captions with quotes as character references and keeps unknown references', () => {
    const { html } = renderManual('![Say "hi"](img/main.webp) ![x](img/other.webp) ![y](pic.png)', urls);
    expect(html).toContain('alt="Say &quot;hi&quot;" title="Say &quot;hi&quot;"');
    expect(html).toContain('src="img/other.webp"');
    expect(html).toContain('src="pic.png"');
    expect(manualImageUrl('img/sync.webp', urls)).toBe('/assets/sync-abcd1234.webp');
  });

  it('renders headings with their inline content and shows markup as text', () => {
    const { html, toc } = renderManual('## 1. Use `sftp` *now*\n\n<script>x</script>\n');
    expect(html).toContain('<h2 id="1-use-sftp-now">1. Use <code>sftp</code> <em>now</em></h2>');
    expect(toc).toEqual([{ id: '1-use-sftp-now', title: '1. Use sftp now' }]);
    expect(html).not.toContain('<script>');
  });

  it('fails the build on a link to no heading or a missing screenshot', () => {
    const out = manualModule('## A\n\n[b](#b) [a](#a) [web](https://example.org)\n');
    expect(out.problems[0]).toBe('the link #b leads to no heading');
    expect(out.problems).toContain('the screenshot img/sync.webp is not shown');
    expect(brokenAnchors('<h2 id="größe">x</h2><a href="#gr%C3%B6%C3%9Fe">y</a>')).toEqual([]);
  });

  it('stops the build in the plugin and leaves raw imports alone', () => {
    const transform = manualPlugin().transform as (this: unknown, code: string, id: string) => unknown;
    const ctx = {
      error(message: string): never {
        throw new Error(message);
      },
    };
    expect(() => transform.call(ctx, '[x](#nowhere)', '/w/src/help/manual.md')).toThrow(
      /user manual: the link #nowhere leads to no heading/,
    );
    expect(transform.call(ctx, '[x](#nowhere)', '/w/src/help/manual.md?raw')).toBeNull();
    expect(transform.call(ctx, 'x', '/w/src/other.md')).toBeNull();
  });
});
