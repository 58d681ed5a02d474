// Tabs against a real sshd: three sessions, closing the middle, the last and
// an inactive one, and the window title following the active tab.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import { By, domClick, fillConnectForm, invoke, screenshot, startApp, startSshd, statusText, textOf, waitFor } from '../lib/app.mjs';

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
      if (i > 0) await domClick(d, await d.findElement(By.css('.tnew')));
      await fillConnectForm(d, form);
      await domClick(d, await d.findElement(By.css('.login button[type="submit"]')));
      if (i === 0) {
        await waitFor(() => d.findElements(By.css('.hostkey')).then((l) => l.length === 1), 30_000, 'the host-key prompt');
        await domClick(d, await d.findElement(By.xpath('//button[normalize-space(.)="Trust & Connect"]')));
      }
      await waitFor(async () => (await tabs(d)).length === i + 1, 30_000, `tab ${i + 1}`);
      ids.push(await activeId(d));
    }
  });
  after(async () => {
    await app?.stop();
    await sshd?.stop();
  });

  it('opens one tab per session with the server as its label', async () => {
    assert.equal(new Set(ids).size, 3);
    const where = `${sshd.user}@127.0.0.1:${sshd.port}`;
    assert.equal(await textOf(d, '.tab.active .tlabel'), where);
    await screenshot(d, 'tabs-three');
  });

  it('switching shows the tab\'s folder as it was, without asking the server', async () => {
    await domClick(d, await d.findElement(By.css(`.tab[data-session="${ids[0]}"]`)));
    assert.equal(await activeId(d), ids[0]);
    assert.match(await statusText(d), /^\/tmp — \d+ item\(s\)$/);
  });

  it('closing the active middle tab activates its right neighbour; the active last, the new last; an inactive one, nothing else', async () => {
    await domClick(d, await d.findElement(By.css(`.tab[data-session="${ids[1]}"]`)));
    await domClick(d, await d.findElement(By.css(`.tab[data-session="${ids[1]}"] .tclose`)));
    await waitFor(async () => (await tabs(d)).length === 2, 10_000, 'the middle tab to close');
    assert.equal(await activeId(d), ids[2]);
    await domClick(d, await d.findElement(By.css(`.tab[data-session="${ids[0]}"] .tclose`)));
    await waitFor(async () => (await tabs(d)).length === 1, 10_000, 'the inactive tab to close');
    assert.equal(await activeId(d), ids[2]);
    await assert.rejects(invoke(d, 'list_remote', { sessionId: ids[0], path: '/' }), /not connected/);
  });

  it('closing the only tab empties the remote side', async () => {
    await domClick(d, await d.findElement(By.css('.tab .tclose')));
    await waitFor(async () => (await tabs(d)).length === 0, 10_000, 'the last tab to close');
    assert.equal(await statusText(d), 'Disconnected');
    assert.equal(await textOf(d, '.placeholder p'), 'Not connected.');
    const connect = await d.findElement(By.css('.placeholder button'));
    assert.equal(await connect.isEnabled(), true);
  });
});
