// The main window as a person first sees it: two panes side by side, tidy at
// the default and the minimum size in both themes, and keys reaching the page.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { By, Key, screenshot, startApp, until, waitFor } from '../lib/app.mjs';

describe('main window', () => {
  let app;
  before(async () => {
    app = await startApp();
  });
  after(async () => app?.stop());

  it('shows the local pane beside the remote placeholder, with the connect dialog open', async () => {
    const d = app.driver;
    await d.findElement(By.css('.pane[data-kind="local"]'));
    assert.equal(await d.findElement(By.css('.placeholder p')).getText(), 'Not connected.');
    assert.equal(await d.findElement(By.css('.modal .mtitle')).getText(), 'Connect to server');
    assert.equal(await d.getTitle(), 'Wendrel');
    await screenshot(d, 'window-connect-dialog');
  });

  for (const [w, h] of [
    [1280, 820],
    [980, 600],
  ]) {
    for (const theme of ['light', 'dark']) {
      it(`lays out at ${w}×${h} in the ${theme} theme`, async () => {
        const d = app.driver;
        // The theme is stored and the page loaded again, as after a restart.
        await d.executeScript('localStorage.setItem("theme", arguments[0])', theme);
        await d.manage().window().setRect({ width: w, height: h });
        await d.navigate().refresh();
        await d.wait(until.elementLocated(By.css('.lactions')), 10_000);
        await d.executeScript('document.querySelector(".lactions button.close-dialog").click()');
        assert.equal(await d.executeScript('return document.documentElement.style.colorScheme'), theme);
        const rects = await d.executeScript(`
          const r = (s) => { const e = document.querySelector(s); if (!e) return null; const b = e.getBoundingClientRect(); return [b.left, b.top, b.right, b.bottom]; };
          return { view: [innerWidth, innerHeight], top: r('.topbar'), local: r('.pane[data-kind="local"]'), other: r('.placeholder'), status: r('.statusbar') };`);
        const [vw, vh] = rects.view;
        assert.ok(rects.local[2] <= rects.other[0], 'the panes sit side by side');
        assert.ok(rects.other[2] <= vw + 0.5, 'nothing runs off the right edge');
        assert.ok(rects.status[3] <= vh + 0.5, 'the status line stays in the window');
        assert.ok(rects.top[3] <= rects.local[1], 'the top bar sits above the panes');
        await screenshot(d, `window-${w}x${h}-${theme}`);
      });
    }
  }

  it('passes Tab and Ctrl+L to the page', async () => {
    const d = app.driver;
    await d.executeScript('document.activeElement?.blur()');
    const focused = () => d.executeScript('return document.querySelector(".pane[data-kind=local]").classList.contains("focused")');
    assert.equal(await focused(), true);
    await d.actions().sendKeys(Key.TAB).perform();
    await waitFor(async () => !(await focused()), 3000, 'Tab to move the focus to the other side');
    await d.actions().sendKeys(Key.TAB).perform();
    await waitFor(focused, 3000, 'Tab to bring the focus back');
    await d.actions().keyDown(Key.CONTROL).sendKeys('l').keyUp(Key.CONTROL).perform();
    await waitFor(
      () => d.executeScript('const f = document.querySelector(".pane[data-kind=local] .pathbar"); return f && !f.classList.contains("hidden") && document.activeElement === f;'),
      3000,
      'Ctrl+L to open the path field',
    );
    await d.actions().sendKeys(Key.ESCAPE).perform();
  });
});
