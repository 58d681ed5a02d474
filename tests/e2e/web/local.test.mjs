// Local browsing against the real file system: sorting, hidden names, the
// filter, history, relisting after a change, and stored column widths.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { By, domClick, screenshot, startApp, waitFor } from '../lib/app.mjs';

const rowNames = (d, kind = 'local') =>
  d.executeScript(`return [...document.querySelectorAll('.pane[data-kind="${kind}"] tbody tr[data-name]')].map((r) => r.dataset.name)`);
const foot = (d) => d.executeScript('return document.querySelector(\'.pane[data-kind="local"] .foot\').textContent');
const paneOf = (d) => d.executeScript('return document.querySelector(\'.pane[data-kind="local"] .crumb.current\')?.textContent');

describe('local browsing', () => {
  let app;
  let d;
  before(async () => {
    app = await startApp({
      prepare: (h) => {
        fs.writeFileSync(path.join(h, 'alpha.txt'), 'abc');
        fs.writeFileSync(path.join(h, 'beta.log'), 'x'.repeat(5000));
        fs.writeFileSync(path.join(h, 'Gamma.LOG'), 'x'.repeat(40));
        fs.writeFileSync(path.join(h, '.hidden'), 'h');
        fs.mkdirSync(path.join(h, 'sub'));
        fs.writeFileSync(path.join(h, 'sub', 'inner.txt'), 'i');
        fs.mkdirSync(path.join(h, 'many'));
        for (let i = 0; i < 10_000; i++) fs.writeFileSync(path.join(h, 'many', `f${String(i).padStart(5, '0')}.dat`), '');
      },
    });
    d = app.driver;
    await d.executeScript('document.querySelector(".lactions button.close-dialog").click()');
    await waitFor(async () => (await rowNames(d)).includes('alpha.txt'), 10_000, 'the home folder listing');
  });
  after(async () => app?.stop());

  it('lists folders first, hides dot files, and sorts by size both ways', async () => {
    const names = await rowNames(d);
    assert.ok(names.indexOf('sub') < names.indexOf('alpha.txt'), 'folders come first');
    assert.ok(!names.includes('.hidden'));
    await d.findElement(By.xpath('//section[@data-kind="local"]//th//button[starts-with(normalize-space(.), "Size")]')).click();
    const bySize = (await rowNames(d)).filter((n) => ['alpha.txt', 'Gamma.LOG', 'beta.log'].includes(n));
    assert.deepEqual(bySize, ['alpha.txt', 'Gamma.LOG', 'beta.log']);
    await d.findElement(By.xpath('//section[@data-kind="local"]//th//button[starts-with(normalize-space(.), "Size")]')).click();
    const desc = await rowNames(d);
    assert.ok(desc.indexOf('sub') < desc.indexOf('beta.log'), 'folders stay first when descending');
    assert.deepEqual(desc.filter((n) => ['alpha.txt', 'Gamma.LOG', 'beta.log'].includes(n)), ['beta.log', 'Gamma.LOG', 'alpha.txt']);
  });

  it('shows hidden files with the Hidden button and filters without regard to case', async () => {
    await d.findElement(By.css('.topbar button[title="Show hidden files"]')).click();
    await waitFor(async () => (await rowNames(d)).includes('.hidden'), 5000, 'the hidden file');
    await d.findElement(By.css('.topbar button[title="Show hidden files"]')).click();
    await waitFor(async () => !(await rowNames(d)).includes('.hidden'), 5000, 'the hidden file to go');
    const filter = await d.findElement(By.css('.pane[data-kind="local"] input.filter'));
    await filter.sendKeys(' LOG ');
    await waitFor(async () => (await rowNames(d)).length === 2, 5000, 'the filtered rows');
    assert.deepEqual((await rowNames(d)).sort(), ['Gamma.LOG', 'beta.log']);
    assert.equal(await foot(d), '2 items');
    await filter.clear();
    await filter.sendKeys('nothing-matches');
    assert.equal(await d.executeScript('return document.querySelector(\'.pane[data-kind="local"] .empty-row\').textContent'), 'No matching items');
    await filter.clear();
    await d.executeScript('const f = document.querySelector(\'.pane[data-kind="local"] input.filter\'); f.value = ""; f.dispatchEvent(new Event("input", { bubbles: true }))');
    await waitFor(async () => (await rowNames(d)).includes('alpha.txt'), 5000, 'all rows back');
  });

  it('opens a folder, goes back and forward', async () => {
    await domClick(d, await d.findElement(By.css('.pane[data-kind="local"] tr[data-name="sub"]')), 'dblclick');
    await waitFor(async () => (await paneOf(d)) === 'sub', 5000, 'the sub folder');
    assert.deepEqual(await rowNames(d), ['inner.txt']);
    await d.findElement(By.css('.pane[data-kind="local"] button[title="Back"]')).click();
    await waitFor(async () => (await rowNames(d)).includes('alpha.txt'), 5000, 'back at home');
    await d.findElement(By.css('.pane[data-kind="local"] button[title="Forward"]')).click();
    await waitFor(async () => (await paneOf(d)) === 'sub', 5000, 'forward to sub');
    await d.findElement(By.css('.pane[data-kind="local"] button[title="Back"]')).click();
    await waitFor(async () => (await rowNames(d)).includes('alpha.txt'), 5000, 'back at home');
  });

  it('lists the folder again when a file appears in it', async () => {
    fs.writeFileSync(path.join(app.home, 'arrived.bin'), 'new');
    await waitFor(async () => (await rowNames(d)).includes('arrived.bin'), 10_000, 'the new file');
    assert.equal(await d.executeScript('return document.querySelector(\'.pane[data-kind="local"] tr[data-name="arrived.bin"] td:nth-child(3)\').textContent'), 'BIN file');
  });

  it('draws only the rows in view of a 10,000-entry folder, and the spacers keep the full height', async () => {
    await domClick(d, await d.findElement(By.css('.pane[data-kind="local"] tr[data-name="many"]')), 'dblclick');
    await waitFor(async () => (await foot(d)) === '10000 items', 15_000, 'the big folder');
    const m = await d.executeScript(`
      const list = document.querySelector('.pane[data-kind="local"] .rows');
      const rows = list.querySelectorAll('tbody tr[data-name]').length;
      const row = list.querySelector('tbody tr[data-name]').getBoundingClientRect().height;
      const lead = list.querySelector('thead').getBoundingClientRect().height + list.querySelector('tbody tr.up').getBoundingClientRect().height;
      return { rows, row, lead, viewport: list.clientHeight, height: list.scrollHeight };`);
    assert.ok(m.rows <= Math.ceil(m.viewport / m.row) + 24, `rendered ${m.rows} rows`);
    assert.ok(m.rows >= Math.min(10_000, Math.ceil(m.viewport / m.row)), 'the visible part is filled');
    assert.ok(Math.abs(m.height - 10_002 * m.row) < 4 * m.row, 'the list is as high as all its rows');
    await d.executeScript('const l = document.querySelector(\'.pane[data-kind="local"] .rows\'); l.scrollTop = 4000 * arguments[0]; l.dispatchEvent(new Event("scroll"))', m.row);
    // 12 rows above the first one in view (below the header and "..") stay
    // drawn; everything higher is one spacer.
    const firstInView = Math.floor((4000 * m.row - m.lead) / m.row);
    await waitFor(
      () => d.executeScript('return document.querySelector(\'.pane[data-kind="local"] tbody tr.vpad\')?.style.height === arguments[0]', `${(firstInView - 12) * m.row}px`),
      5000,
      'the rows further down after scrolling',
    );
    assert.ok((await d.executeScript('return document.querySelectorAll(\'.pane[data-kind="local"] tbody tr[data-name]\').length')) <= Math.ceil(m.viewport / m.row) + 24);
    await domClick(d, await d.findElement(By.css('.pane[data-kind="local"] button[title="Back"]')));
    await waitFor(async () => (await rowNames(d)).includes('alpha.txt'), 5000, 'back at home');
  });

  it('stores every column width after a resize, none narrower than 40 px', async () => {
    const handle = await d.findElement(By.xpath('//section[@data-kind="local"]//th[.//button[starts-with(normalize-space(.), "Size")]]/span[@class="resizer"]'));
    await d.actions().move({ origin: handle }).press().move({ origin: handle, x: -100, y: 0 }).release().perform();
    const stored = await waitFor(() => d.executeScript('return localStorage.getItem("colw.local")'), 5000, 'the stored widths');
    const w = JSON.parse(stored);
    assert.equal(w.size, 40);
    assert.deepEqual(Object.keys(w).sort(), ['changed', 'group', 'owner', 'rights', 'size', 'type']);
    await screenshot(d, 'local-browsing');
  });
});
