// Tabs against a real sshd: three sessions, closing the middle, the last and
// an inactive one, and the window title following the active tab.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { By, fillConnectForm, invoke, screenshot, startApp, startSshd, statusText, waitFor } from './harness.mjs';

const tabs = (d) =>
  d.executeScript('return [...document.querySelectorAll(".tabstrip .tab")].map((t) => ({ id: Number(t.dataset.session), active: t.classList.contains("active") }))');
const activeId = async (d) => (await tabs(d)).find((t) => t.active)?.id;

describe('tabs', () => {
  let app;
  let sshd;
  let d;
  const ids = [];
  before(async () => {
    sshd = await startSshd();
    app = await startApp();
    d = app.driver;
    const form = { 'c-host': '127.0.0.1', 'c-port': sshd.port, 'c-user': sshd.user, 'c-auth': 'key', 'c-key': sshd.clientKey, 'c-path': '/tmp' };
    for (let i = 0; i < 3; i++) {
      if (i > 0) await d.findElement(By.css('.tnew')).click();
      await fillConnectForm(d, form);
      await d.findElement(By.css('.login button[type="submit"]')).click();
      if (i === 0) {
        await waitFor(() => d.findElements(By.css('.hostkey')).then((l) => l.length === 1), 30_000, 'the host-key prompt');
        await d.findElement(By.xpath('//button[normalize-space(.)="Trust & Connect"]')).click();
      }
      await waitFor(async () => (await tabs(d)).length === i + 1, 30_000, `tab ${i + 1}`);
      ids.push(await activeId(d));
    }
  });
  after(async () => {
    await app?.stop();
    await sshd?.stop();
  });

  it('opens one tab per session with the server as its label and in the window title', async () => {
    assert.equal(new Set(ids).size, 3);
    const where = `${sshd.user}@127.0.0.1:${sshd.port}`;
    assert.equal(await d.findElement(By.css('.tab.active .tlabel')).getText(), where);
    await waitFor(async () => (await d.getTitle()) === `${where} — Wendrel`, 5000, 'the window title');
    await screenshot(d, 'tabs-three');
  });

  it('switching shows the tab\'s folder as it was, without asking the server', async () => {
    await d.findElement(By.css(`.tab[data-session="${ids[0]}"]`)).click();
    assert.equal(await activeId(d), ids[0]);
    assert.match(await statusText(d), /^\/tmp — \d+ item\(s\)$/);
  });

  it('closing the active middle tab activates its right neighbour; the active last, the new last; an inactive one, nothing else', async () => {
    await d.findElement(By.css(`.tab[data-session="${ids[1]}"]`)).click();
    await d.findElement(By.css(`.tab[data-session="${ids[1]}"] .tclose`)).click();
    await waitFor(async () => (await tabs(d)).length === 2, 10_000, 'the middle tab to close');
    assert.equal(await activeId(d), ids[2]);
    await d.findElement(By.css(`.tab[data-session="${ids[0]}"] .tclose`)).click();
    await waitFor(async () => (await tabs(d)).length === 1, 10_000, 'the inactive tab to close');
    assert.equal(await activeId(d), ids[2]);
    await assert.rejects(invoke(d, 'list_remote', { sessionId: ids[0], path: '/' }), /not connected/);
  });

  it('closing the only tab empties the remote side and puts the plain title back', async () => {
    await d.findElement(By.css('.tab .tclose')).click();
    await waitFor(async () => (await tabs(d)).length === 0, 10_000, 'the last tab to close');
    assert.equal(await statusText(d), 'Disconnected');
    assert.equal(await d.findElement(By.css('.placeholder p')).getText(), 'Not connected.');
    await waitFor(async () => (await d.getTitle()) === 'Wendrel', 5000, 'the plain title');
    const connect = await d.findElement(By.css('.placeholder button'));
    assert.equal(await connect.isEnabled(), true);
  });
});
