// The theme setting: picked in Preferences it applies at once, Cancel keeps
// it, and it survives a restart, also one after SIGTERM (a logout, `kill`)
// sent right after the change.
import { after, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { By, screenshot, startApp, waitFor } from '../lib/app.mjs';

const scheme = (d) => d.executeScript('return document.documentElement.style.colorScheme');
const bg = (d) => d.executeScript('return getComputedStyle(document.body).backgroundColor');

describe('themes', () => {
  let app;
  after(async () => app?.stop());

  it('Dark applies at once, stays after Cancel and after a restart', async () => {
    app = await startApp();
    let d = app.driver;
    await d.executeScript('document.querySelector(".lactions button.close-dialog").click()');
    assert.equal(await scheme(d), 'light dark');
    const lightBg = await bg(d);
    await d.findElement(By.css('.topbar button[title="Preferences"]')).click();
    const select = await d.findElement(By.css('.prefs select'));
    await d.executeScript('arguments[0].value = "dark"; arguments[0].dispatchEvent(new Event("change", { bubbles: true }))', select);
    assert.equal(await scheme(d), 'dark');
    assert.equal(await bg(d), 'rgb(21, 24, 30)');
    await screenshot(d, 'themes-prefs-dark');
    await d.findElement(By.xpath('//div[@class="dlg-actions"]/button[text()="Cancel"]')).click();
    assert.equal(await scheme(d), 'dark');
    const home = app.home;
    await app.stop();
    app = await startApp({ home });
    d = app.driver;
    await waitFor(async () => (await scheme(d)) === 'dark', 5000, 'the stored theme');
    assert.notEqual(await bg(d), lightBg);
    await screenshot(d, 'themes-dark-after-restart');
  });

  it('a theme changed just before SIGTERM is there after the restart', async () => {
    const home = app.home;
    let d = app.driver;
    await d.executeScript('document.querySelector(".lactions button.close-dialog").click()');
    await d.findElement(By.css('.topbar button[title="Preferences"]')).click();
    const select = await d.findElement(By.css('.prefs select'));
    await d.executeScript('arguments[0].value = "light"; arguments[0].dispatchEvent(new Event("change", { bubbles: true }))', select);
    assert.equal(await scheme(d), 'light');
    const pid = app.pid();
    assert.ok(pid, 'the program runs');
    // The program and WebKit's processes: the storage process writes the
    // page's storage as the program goes, so the restart waits for all.
    const tree = app.processTree();
    process.kill(pid, 'SIGTERM');
    await waitFor(() => tree.every((p) => !app.running(p)), 10_000, 'the program and its web processes to end');
    await app.stop();
    app = await startApp({ home });
    d = app.driver;
    await waitFor(async () => (await scheme(d)) === 'light', 5000, 'the theme stored before SIGTERM');
  });
});
