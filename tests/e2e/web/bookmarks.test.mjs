// Bookmarks of the local pane: toggled for the folder shown, stored under
// bm.local, and a bookmark takes the pane there.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { By, startApp, waitFor } from './harness.mjs';

describe('bookmarks', () => {
  let app;
  let d;
  before(async () => {
    app = await startApp();
    fs.mkdirSync(path.join(app.home, 'deep/er'), { recursive: true });
    d = app.driver;
    await d.executeScript('document.querySelector(".lactions button:not(.primary)").click()');
    await waitFor(() => d.findElements(By.css('.pane[data-kind="local"] tr[data-name="deep"]')).then((l) => l.length === 1), 10_000, 'the home listing');
  });
  after(async () => app?.stop());

  const bmButton = () => d.findElement(By.css('.pane[data-kind="local"] button[title="Bookmarks"]'));
  const lastEntry = () => d.findElement(By.css('.pane[data-kind="local"] .bm-item.add'));

  it('bookmarks the folder shown, goes there from elsewhere, and a second toggle removes it', async () => {
    await (await bmButton()).click();
    assert.equal(await (await lastEntry()).getText(), 'Bookmark this directory');
    await (await lastEntry()).click();
    assert.equal(await (await lastEntry()).getText(), 'Remove this directory', 'the menu stays open and reads the other way');
    assert.deepEqual(JSON.parse(await d.executeScript('return localStorage.getItem("bm.local")')), [app.home]);
    await d.findElement(By.css('.pane[data-kind="local"] .bm-backdrop')).click();
    assert.ok((await (await bmButton()).getAttribute('class')).includes('on'));

    await d.actions().doubleClick(await d.findElement(By.css('.pane[data-kind="local"] tr[data-name="deep"]'))).perform();
    await waitFor(() => d.findElements(By.css('.pane[data-kind="local"] tr[data-name="er"]')).then((l) => l.length === 1), 5000, 'the deep folder');
    await (await bmButton()).click();
    await d.findElement(By.xpath(`//div[@data-kind="local"]//button[contains(@class,"bm-item") and @title="${app.home}"]`)).click();
    await waitFor(() => d.findElements(By.css('.pane[data-kind="local"] tr[data-name="deep"]')).then((l) => l.length === 1), 5000, 'back at the bookmark');
    await (await bmButton()).click();
    await (await lastEntry()).click();
    assert.deepEqual(JSON.parse(await d.executeScript('return localStorage.getItem("bm.local")')), []);
  });
});
