// Times the program takes for what a user waits on, measured in the real
// program and printed: start-up until the local listing is drawn, and opening
// a 10,000-entry remote folder in a session that is already open, from the
// double click until its rows are drawn, beside the bare list_remote call.
// It never fails on a time.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { By, domClick, fillConnectForm, startApp, startSshd, waitFor } from '../lib/app.mjs';

const ROUNDS = 5;
const ENTRIES = 10_000;
const ms = (v) => `${Math.round(v)} ms`;
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const summary = (xs) => `median ${ms(median(xs))}, min ${ms(Math.min(...xs))}, max ${ms(Math.max(...xs))} (${xs.map(Math.round).join(', ')})`;

// The page marks the first local listing it draws; read relative to the
// page's start and as wall-clock time.
const drawnMark = (d) =>
  d.executeScript(`const m = performance.getEntriesByName('local-listing-drawn')[0];
    return m ? { sincePage: m.startTime, at: performance.timeOrigin + m.startTime } : null;`);

describe('timings', () => {
  let sshd;
  let tree;
  before(async () => {
    sshd = await startSshd();
    tree = fs.mkdtempSync(path.join(os.tmpdir(), 'wendrel-timings-'));
    fs.chmodSync(tree, 0o755);
    fs.mkdirSync(path.join(tree, 'big'));
    for (let i = 0; i < ENTRIES; i++) fs.writeFileSync(path.join(tree, 'big', `f${String(i).padStart(5, '0')}.dat`), '');
  });
  after(async () => {
    await sshd?.stop();
    if (tree) fs.rmSync(tree, { recursive: true, force: true });
  });

  it('start-up until the local listing is drawn', async () => {
    const fromLaunch = [];
    const fromPage = [];
    for (let i = 0; i < ROUNDS; i++) {
      const launched = Date.now();
      const app = await startApp();
      try {
        const m = await waitFor(() => drawnMark(app.driver), 15_000, 'the first local listing');
        fromLaunch.push(m.at - launched);
        fromPage.push(m.sincePage);
      } finally {
        await app.stop();
      }
    }
    console.log(`timings: launch → local listing drawn: ${summary(fromLaunch)}`);
    console.log(`timings: page start → local listing drawn: ${summary(fromPage)}`);
    assert.equal(fromPage.length, ROUNDS);
  });

  it('opening a 10,000-entry remote folder in an open session', async () => {
    const app = await startApp();
    const d = app.driver;
    try {
      await fillConnectForm(d, { 'c-host': '127.0.0.1', 'c-port': sshd.port, 'c-user': sshd.user, 'c-auth': 'key', 'c-key': sshd.clientKey, 'c-path': tree });
      await domClick(d, await d.findElement(By.css('.login button[type="submit"]')));
      await waitFor(() => d.findElements(By.css('.hostkey')).then((l) => l.length === 1), 30_000, 'the host-key prompt');
      await domClick(d, await d.findElement(By.xpath('//button[normalize-space(.)="Trust & Connect"]')));
      await waitFor(() => d.findElements(By.css('.pane[data-kind="remote"] tr[data-name="big"]')).then((l) => l.length === 1), 30_000, 'the remote listing');
      const sessionId = await d.executeScript('return Number(document.querySelector(".tab.active").dataset.session)');

      const opened = [];
      const listed = [];
      for (let i = 0; i < ROUNDS; i++) {
        // From the double click until the rows are in the page and a frame
        // has been drawn with them.
        const t = await d.executeAsyncScript(
          `const done = arguments[arguments.length - 1];
           const pane = document.querySelector('.pane[data-kind="remote"]');
           const row = pane.querySelector('tr[data-name="big"]');
           const ready = () => pane.querySelector('.foot')?.textContent === arguments[0] + ' items' && pane.querySelector('tr[data-name="f00000.dat"]');
           const t0 = performance.now();
           const finish = () => requestAnimationFrame(() => setTimeout(() => done(performance.now() - t0), 0));
           const obs = new MutationObserver(() => { if (ready()) { obs.disconnect(); finish(); } });
           obs.observe(pane, { subtree: true, childList: true, characterData: true });
           row.dispatchEvent(new MouseEvent('dblclick', { bubbles: true, cancelable: true, view: window, detail: 2 }));
           setTimeout(() => { obs.disconnect(); done(-1); }, 20000);`,
          ENTRIES,
        );
        assert.ok(t >= 0, 'the big folder was drawn');
        opened.push(t);
        // The bare command for the same folder, through the page's bridge.
        const bare = await d.executeAsyncScript(
          `const done = arguments[arguments.length - 1];
           const t0 = performance.now();
           window.__WENDREL__.invoke('list_remote', { sessionId: arguments[0], path: arguments[1] })
             .then((v) => done({ n: v.length, t: performance.now() - t0 }), (e) => done({ n: -1, e: String(e) }));`,
          sessionId,
          `${tree}/big`,
        );
        assert.equal(bare.n, ENTRIES);
        listed.push(bare.t);
        await domClick(d, await d.findElement(By.css('.pane[data-kind="remote"] button[title="Back"]')));
        await waitFor(() => d.findElements(By.css('.pane[data-kind="remote"] tr[data-name="big"]')).then((l) => l.length === 1), 15_000, 'back at the parent');
      }
      console.log(`timings: double click → ${ENTRIES} remote rows drawn: ${summary(opened)}`);
      console.log(`timings: list_remote of ${ENTRIES} entries alone: ${summary(listed)}`);
    } finally {
      await app.stop();
    }
  });
});
