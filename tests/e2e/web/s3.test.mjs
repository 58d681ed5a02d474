// S3 tabs in the real program against a real radosgw on loopback (the
// rig's one-node memstore cluster): a tab with keys and an anonymous tab on
// a public bucket, both connected through the connect dialog. "Copy URL"
// puts exactly the tab's URL on the clipboard (no "@" without a user), and
// the rights editor's Apply answers that S3 has no permissions.
import { after, before, describe, it } from 'node:test';
import assert from 'node:assert/strict';
import {
  By,
  clickButton,
  clickMenu,
  copyUrlOf,
  domClick,
  fillConnectForm,
  rightClick,
  screenshot,
  setField,
  startApp,
  startRadosgw,
  statusText,
  waitFor,
} from '../lib/app.mjs';

const R = '.pane[data-kind="remote"]';
const rowNames = (d, pane) =>
  d.executeScript(`return [...document.querySelectorAll('${pane} tbody tr[data-name]')].map((r) => r.dataset.name)`);
const row = (d, name) => d.findElement(By.css(`${R} tr[data-name="${name}"]`));
const titles = (d) => d.executeScript('return [...document.querySelectorAll(".mtitle")].map((e) => e.textContent)');

// Connects a new tab from the open connect dialog as a user fills it in.
async function connectS3(d, fields) {
  await fillConnectForm(d, { 'c-proto': 's3' });
  assert.equal(await d.executeScript('return document.getElementById("c-port").value'), '443');
  await fillConnectForm(d, { 'c-region': '', ...fields });
  await domClick(d, await d.findElement(By.css('.login button[type="submit"]')));
}

describe('S3 tabs against radosgw', () => {
  let app;
  let d;
  let s3;
  before(
    async () => {
      s3 = await startRadosgw({
        buckets: ['wendrel-files'],
        publicBuckets: ['wendrel-public'],
        objects: [
          { bucket: 'wendrel-files', key: 'docs/report.txt', text: 'quarterly' },
          { bucket: 'wendrel-files', key: 'top.txt', text: 't' },
          { bucket: 'wendrel-public', key: 'readme.txt', text: 'open to all' },
        ],
      });
      app = await startApp({ width: 1280, height: 820 });
      d = app.driver;
    },
    { timeout: 300_000 },
  );
  after(
    async () => {
      try {
        await app?.stop();
      } finally {
        await s3?.stop();
      }
    },
    { timeout: 120_000 },
  );

  it('connects with keys from the connect dialog and lists the start folder', async () => {
    await connectS3(d, {
      'c-host': '127.0.0.1',
      'c-port': s3.port,
      'c-user': s3.access_key,
      'c-pass': s3.secret_key,
      'c-bucket': 'wendrel-files',
      'c-path': '/docs',
    });
    await waitFor(async () => (await rowNames(d, R)).includes('report.txt'), 30_000, 'the remote listing');
    assert.deepEqual(await rowNames(d, R), ['report.txt']);
    assert.equal(await statusText(d), 'Connected — 1 item(s)');
    await screenshot(d, 's3-keys-tab');
  });

  it('Copy URL gives the tab\u2019s protocol, access key, endpoint, port and path', async () => {
    const url = `s3://${s3.access_key}@127.0.0.1:${s3.port}/docs/report.txt`;
    assert.deepEqual(await copyUrlOf(d, 'report.txt'), { status: `Copied: ${url}`, pasted: url });
  });

  it('Apply in the properties shows that S3 has no permissions and changes nothing', async () => {
    await rightClick(d, await row(d, 'report.txt'));
    await clickMenu(d, 'Properties…');
    await waitFor(async () => (await titles(d)).includes('report.txt'), 5000, 'the properties');
    // S3 listings carry no rights text, so the editor starts at 644.
    assert.equal(await d.executeScript('return document.querySelector("form.chmod input").value'), '644');
    await setField(d, 'form.chmod input', '600');
    await clickButton(d, 'Apply');
    await waitFor(async () => (await statusText(d)).startsWith('chmod failed'), 10_000, 'the chmod answer');
    assert.equal(await statusText(d), 'chmod failed: not implemented: permissions are not supported on this protocol');
    assert.deepEqual(await titles(d), [], 'the dialog closed');
    assert.deepEqual(await rowNames(d, R), ['report.txt']);
  });

  it('an anonymous tab on a public bucket lists it, and Copy URL leaves out the "@"', async () => {
    await domClick(d, await d.findElement(By.css('.tnew')));
    await waitFor(async () => (await titles(d)).includes('Connect to server'), 5000, 'the connect dialog');
    await connectS3(d, {
      'c-host': '127.0.0.1',
      'c-port': s3.port,
      'c-user': '',
      'c-pass': '',
      'c-bucket': 'wendrel-public',
      'c-path': '/',
    });
    await waitFor(async () => (await rowNames(d, R)).includes('readme.txt'), 30_000, 'the public listing');
    assert.deepEqual(await rowNames(d, R), ['readme.txt']);
    assert.equal(await d.executeScript('return document.querySelectorAll(".tabstrip .tab").length'), 2);
    // The first tab's deeper "docs" crumb is that bucket's folder, not this one's.
    assert.deepEqual(await remoteCrumbs(d), ['/']);
    const url = `s3://127.0.0.1:${s3.port}/readme.txt`;
    assert.deepEqual(await copyUrlOf(d, 'readme.txt'), { status: `Copied: ${url}`, pasted: url });
    await screenshot(d, 's3-anonymous-tab');
    // Back on the first tab its own folder's crumbs show again.
    await domClick(d, (await d.findElements(By.css('.tabstrip .tab')))[0]);
    await waitFor(async () => (await rowNames(d, R)).includes('report.txt'), 10_000, 'the first tab again');
    assert.deepEqual(await remoteCrumbs(d), ['/', 'docs']);
  });
});

async function remoteCrumbs(d) {
  return d.executeScript(
    'return [...document.querySelectorAll(".pane")[1].querySelectorAll(".crumbs .crumb")].map((c) => c.textContent.trim())',
  );
}
