// Bookmarks of the local pane: toggled for the folder shown, stored under
// bm.local, and a bookmark takes the pane there.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { By, domClick, startApp, waitFor } from '../lib/app.mjs';

describe('bookmarks', () => {
  let app;
  let d;
  before(async () => {
    app = await startApp({ prepare: (h) => fs.mkdirSync(path.join(h, 'deep/er'), { recursive: true }) });
    d = app.driver;
    await d.executeScript('document.querySelector(".lactions button.close-dialog").click()');
    await waitFor(() => d.findElements(By.css('.pane[data-kind="local"] tr[data-name="deep"]')).then((l) => l.length === 1), 10_000, 'the home listing');
  });
  after(async () => app?.stop());

  const bmButton = () => d.findElement(By.css('.pane[data-kind="local"] button[title="Bookmarks"]'));
  const lastEntry = () => d.findElement(By.css('.pane[data-kind="local"] .bm-item.add'));
  const lastText = () => d.executeScript('return document.querySelector(\'.pane[data-kind="local"] .bm-item.add\').textContent.trim()');

  it('bookmarks the folder shown, goes there from elsewhere, and a second toggle removes it', async () => {
    await domClick(d, await bmButton());
    assert.equal(await lastText(), 'Bookmark this directory');
    await domClick(d, await lastEntry());
    // The menu closes: the opposite command must not be left under the pointer.
    assert.equal(await d.executeScript('return document.querySelectorAll(\'.pane[data-kind="local"] .bm-menu\').length'), 0);
    assert.deepEqual(JSON.parse(await d.executeScript('return localStorage.getItem("bm.local")')), [app.home]);
    assert.ok((await (await bmButton()).getAttribute('class')).includes('on'));
    await domClick(d, await bmButton());
    assert.equal(await lastText(), 'Remove this directory', 'reopened, it reads the other way');
    await domClick(d, await d.findElement(By.css('.pane[data-kind="local"] .bm-backdrop')));

    await domClick(d, await d.findElement(By.css('.pane[data-kind="local"] tr[data-name="deep"]')), 'dblclick');
    await waitFor(() => d.findElements(By.css('.pane[data-kind="local"] tr[data-name="er"]')).then((l) => l.length === 1), 5000, 'the deep folder');
    await domClick(d, await bmButton());
    await domClick(d, await d.findElement(By.xpath(`//section[@data-kind="local"]//button[contains(@class,"bm-item") and @title="${app.home}"]`)));
    await waitFor(() => d.findElements(By.css('.pane[data-kind="local"] tr[data-name="deep"]')).then((l) => l.length === 1), 5000, 'back at the bookmark');
    await domClick(d, await bmButton());
    await domClick(d, await lastEntry());
    assert.deepEqual(JSON.parse(await d.executeScript('return localStorage.getItem("bm.local")')), []);
  });
});
