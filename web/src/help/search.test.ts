// @vitest-environment happy-dom
import { describe, expect, it } from 'vitest';
import manualText from './manual.md?raw';
import { renderManual } from './render';
import { queryWords, searchManual } from './search';

function article(markdown: string): HTMLElement {
  const el = document.createElement('article');
  el.innerHTML = renderManual(markdown).html;
  return el;
}

const FIXTURE = `# Title

An intro paragraph about **keyring** storage.

## 1. First

- a plain item with keyring words

Then:

1. a loose item

   with a keyring paragraph inside

| key | meaning |
|---|---|
| F5 | copy to the keyring side |

## 2. Second

### Keyring notes

Nothing here.
`;

describe('searching the manual', () => {
  it('keeps only words of two characters or more', () => {
    expect(queryWords('  a  Bc d EFG ')).toEqual(['bc', 'efg']);
    expect(searchManual(article(FIXTURE), 'k')).toEqual([]);
  });

  it('walks headings, paragraphs, items and rows in order, with their section', () => {
    const hits = searchManual(article(FIXTURE), 'keyring');
    expect(hits.map((h) => [h.element.tagName, h.section])).toEqual([
      ['P', ''],
      ['LI', '1. First'],
      ['P', '1. First'],
      ['TR', '1. First'],
      ['H3', '2. Second'],
    ]);
    expect(hits[0].sectionId).toBe('');
    expect(hits[4].sectionId).toBe('2-second');
  });

  it('finds only elements holding every word, in any order and case', () => {
    const hits = searchManual(article(FIXTURE), 'SIDE f5');
    expect(hits.map((h) => h.snippet)).toEqual(['F5 copy to the keyring side']);
  });

  it('cuts snippets 40 characters before the first word, 140 long, with ellipses', () => {
    const long = `${'x'.repeat(100)} needle ${'y'.repeat(200)}`;
    const [hit] = searchManual(article(`## 1. A\n\n${long}\n`), 'needle');
    expect(hit.snippet).toBe(`…${long.slice(61, 201)}…`);
    const [near] = searchManual(article('## 1. A\n\nshort needle text\n'), 'needle');
    expect(near.snippet).toBe('short needle text');
  });

  it('stops after 50 hits', () => {
    const many = Array.from({ length: 80 }, (_, i) => `- item ${i} word`).join('\n');
    expect(searchManual(article(many), 'word')).toHaveLength(50);
  });

  it('places hits of the shipped manual in their sections', () => {
    const el = article(manualText);
    const intro = searchManual(el, 'gtk window');
    expect(intro[0].section).toBe('');
    const checksum = searchManual(el, 'sha-256 checksums');
    expect(checksum.map((h) => h.section)).toContain('9. Working with files');
    expect(searchManual(el, 'zqxj')).toEqual([]);
  });
});
