// The user manual in the real program: F1 opens it over another dialog,
// search with its "nothing found" text and two-word hits, a jump to a hit
// marks its section, links that are not "#" do nothing, Escape first empties
// the search and then closes only the manual; the nine screenshots load
// lazily from the program's own assets under its content-security policy.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { By, Key, domClick, screenshot, sleep, startApp, textOf, waitFor } from '../lib/app.mjs';

const keys = (d, ...k) => d.actions().sendKeys(...k).perform();
const open = (d) => d.executeScript('return document.querySelector(".manual") !== null');
const current = (d) => textOf(d, '.manual nav button.cur');
const query = (d) => d.executeScript('return document.querySelector(".manual .msearch").value');
const typeQuery = (d, text) =>
  d.executeScript(
    `const el = document.querySelector('.manual .msearch'); el.focus(); el.value = arguments[0]; el.dispatchEvent(new Event('input', { bubbles: true }));`,
    text,
  );
const hits = (d) =>
  d.executeScript('return [...document.querySelectorAll(".manual .mhit")].map((b) => [b.querySelector(".mhsec").textContent, b.querySelector(".mhsnip").textContent])');
const looks = [
  ['light', 1280, 820],
  ['dark', 1280, 820],
  ['light', 980, 600],
  ['dark', 980, 600],
];

describe('user manual', () => {
  let app;
  let d;
  before(async () => {
    app = await startApp({ width: 1280, height: 820 });
    d = app.driver;
    await d.executeScript('document.querySelector(".lactions button.close-dialog")?.click()');
    await waitFor(async () => (await d.findElements(By.css('.modal'))).length === 0, 5000, 'the connect dialog to close');
  });
  after(async () => {
    await app?.stop();
  });

  it('F1 opens the manual over the preferences, at its first section', async () => {
    await domClick(d, await d.findElement(By.xpath('//header//button[normalize-space(.)="Preferences"]')));
    await waitFor(() => textOf(d, '.modal .mtitle').then((t) => t === 'Preferences'), 5000, 'the preferences');
    await keys(d, Key.F1);
    await waitFor(() => open(d), 5000, 'the manual');
    assert.equal(await textOf(d, '.manual .mt'), 'Wendrel — User Manual');
    assert.equal(await d.executeScript('return document.querySelectorAll(".manual nav > button").length'), 17);
    assert.equal(await current(d), '1. Installing and updating');
    assert.equal(await d.executeScript('return document.activeElement.classList.contains("msearch")'), true);
    for (const [scheme, w, h] of looks) {
      await d.executeScript('document.documentElement.style.colorScheme = arguments[0]', scheme);
      await d.manage().window().setRect({ width: w, height: h });
      await screenshot(d, `manual-${scheme}-${w}x${h}`);
    }
    await d.executeScript('document.documentElement.style.colorScheme = ""');
    await d.manage().window().setRect({ width: 1280, height: 820 });
  });

  it('ships the nine screenshots as lazy pictures that load from the program', async () => {
    const imgs = await d.executeScript(
      'return [...document.querySelectorAll(".manual article img")].map((i) => [i.getAttribute("src"), i.getAttribute("loading"), i.alt === i.title && i.alt !== ""])',
    );
    assert.equal(imgs.length, 9);
    for (const [src, loading, captioned] of imgs) {
      assert.match(src, /^\/assets\/(connect|main|transfer|history|menu|viewer|compare|sync|palette)-[\w-]{8}\.webp$/);
      assert.equal(loading, 'lazy');
      assert.ok(captioned);
    }
    // Scrolled into view, a picture loads (the policy allows the program's own files).
    await d.executeScript('document.querySelector(".manual article img").scrollIntoView()');
    const size = await waitFor(
      () => d.executeScript('const i = document.querySelector(".manual article img"); return i.complete && i.naturalWidth > 0 ? [i.naturalWidth, i.naturalHeight] : null'),
      10_000,
      'the first screenshot to load',
    );
    assert.deepEqual(size, [1280, 820]);
  });

  it('searches: one letter finds nothing, two words find elements holding both', async () => {
    await typeQuery(d, 'k');
    await waitFor(() => textOf(d, '.manual .mnone'), 5000, 'the empty result');
    assert.equal(await textOf(d, '.manual .mnone'), 'Nothing found for “k”.');
    await typeQuery(d, 'CHECKSUMS sha-256');
    await waitFor(async () => (await hits(d)).length > 0, 5000, 'the hits');
    const found = await hits(d);
    for (const [, snip] of found) assert.match(snip.toLowerCase(), /checksums[\s\S]*sha-256|sha-256[\s\S]*checksums/);
    const nine = found.findIndex(([sec]) => sec === '9. Working with files');
    assert.ok(nine >= 0, 'a hit in section 9');
    await domClick(d, (await d.findElements(By.css('.manual .mhit')))[nine]);
    await sleep(300);
    assert.equal(await d.executeScript('return document.querySelector(".manual .flash") !== null'), true);
    // The contents, shown again once the search is emptied, mark the hit's section.
    await typeQuery(d, '');
    await waitFor(async () => (await current(d)) !== null, 5000, 'the contents');
    assert.equal(await current(d), '9. Working with files');
    await typeQuery(d, 'keyring secret service');
    await waitFor(async () => (await hits(d)).length > 0, 5000, 'the hits');
    await screenshot(d, 'manual-search-light-1280x820');
  });

  it('Escape empties the search, then closes only the manual', async () => {
    await keys(d, Key.ESCAPE);
    assert.equal(await query(d), '');
    assert.equal(await open(d), true);
    await waitFor(() => d.findElements(By.css('.manual nav > button')).then((l) => l.length === 17), 5000, 'the contents again');
    await keys(d, Key.ESCAPE);
    await waitFor(async () => !(await open(d)), 5000, 'the manual to close');
    assert.equal(await textOf(d, '.modal .mtitle'), 'Preferences', 'the dialog below stays open');
    await keys(d, Key.ESCAPE);
    await waitFor(async () => (await d.findElements(By.css('.modal'))).length === 0, 5000, 'the preferences to close');
  });

  it('follows "#" links inside the manual and no others; scrolling moves the highlight', async () => {
    await keys(d, Key.F1);
    await waitFor(() => open(d), 5000, 'the manual');
    await domClick(d, await d.findElement(By.xpath('//nav//button[normalize-space(.)="4. Saved sites"]')));
    assert.equal(await current(d), '4. Saved sites');
    await domClick(d, await d.findElement(By.css('.manual article a[href="#site-colours"]')));
    const top = await d.executeScript(
      'const a = document.querySelector(".manual article"); return Math.round(document.getElementById("site-colours").getBoundingClientRect().top - a.getBoundingClientRect().top)',
    );
    assert.ok(Math.abs(top) <= 2, `the heading is at the top (${top})`);
    // A link to elsewhere: nothing is followed, the page stays.
    const before = await d.executeScript('return [location.href, document.querySelector(".manual article").scrollTop]');
    await d.executeScript(
      `const a = document.createElement('a'); a.href = 'https://example.org/'; a.textContent = 'x'; document.querySelector('.manual article p').append(a); a.click();`,
    );
    await sleep(300);
    assert.deepEqual(await d.executeScript('return [location.href, document.querySelector(".manual article").scrollTop]'), before);
    await d.executeScript('const a = document.querySelector(".manual article"); a.scrollTop = document.getElementById("13-tools").offsetTop');
    await waitFor(async () => (await current(d)) === '13. Tools', 5000, 'the highlight to follow the scroll');
    // Tables, code and pictures in both schemes.
    await domClick(d, await d.findElement(By.xpath('//nav//button[normalize-space(.)="8. Transferring files"]')));
    for (const [scheme, w, h] of looks) {
      await d.executeScript('document.documentElement.style.colorScheme = arguments[0]', scheme);
      await d.manage().window().setRect({ width: w, height: h });
      await screenshot(d, `manual-table-${scheme}-${w}x${h}`);
    }
    await d.executeScript('document.documentElement.style.colorScheme = ""');
    await d.manage().window().setRect({ width: 1280, height: 820 });
    await domClick(d, await d.findElement(By.xpath('//div[contains(@class,"manual")]//header//button[normalize-space(.)="Close"]')));
    await waitFor(async () => !(await open(d)), 5000, 'the manual to close');
  });

  it('"User manual" in the shortcuts dialog closes it and opens the manual; the backdrop closes the manual', async () => {
    await domClick(d, await d.findElement(By.css('header button[aria-label="Keyboard shortcuts"]')));
    await waitFor(() => textOf(d, '.modal .mtitle').then((t) => t === 'Keyboard shortcuts'), 5000, 'the shortcuts');
    await domClick(d, await d.findElement(By.xpath('//div[contains(@class,"modal")]//button[normalize-space(.)="User manual"]')));
    await waitFor(() => open(d), 5000, 'the manual');
    assert.equal((await d.findElements(By.css('.modal'))).length, 0, 'the shortcuts dialog closed');
    await domClick(d, await d.findElement(By.css('.manual article')));
    assert.equal(await open(d), true, 'a click inside the panel keeps it');
    await domClick(d, await d.findElement(By.css('.man-backdrop')));
    await waitFor(async () => !(await open(d)), 5000, 'the manual to close');
  });
});
