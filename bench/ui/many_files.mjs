// What the UI benchmarks share: the program with a local folder "many" of
// small files in its HOME, a real sshd on loopback, the pane and status-line
// readers, opening "many" on the left with a remote folder on the right, and
// the check that a folder the program copied holds the source's files.
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { By, domClick, fillConnectForm, startApp, startSshd, waitFor } from '../../tests/e2e/lib/app.mjs';

/**
 * Starts sshd and the program at 1280×820 with `count` files of `size`
 * bytes named f<number>.bin (`digits` wide) in ~/many, and a remote folder
 * of its own; `stop()` ends all three.
 */
export async function startWithManyFiles({ count, size, digits, prefix }) {
  const tree = fs.mkdtempSync(path.join(os.tmpdir(), prefix));
  fs.chmodSync(tree, 0o755);
  const sshd = await startSshd();
  const app = await startApp({
    width: 1280,
    height: 820,
    prepare: (h) => {
      const dir = path.join(h, 'many');
      fs.mkdirSync(dir);
      for (let i = 0; i < count; i++) fs.writeFileSync(path.join(dir, `f${String(i).padStart(digits, '0')}.bin`), Buffer.alloc(size, i & 255));
    },
  });
  const stop = async () => {
    await app.stop();
    await sshd.stop();
    fs.rmSync(tree, { recursive: true, force: true });
  };
  return { tree, sshd, app, stop };
}

/** The names a pane draws. */
export const paneNames = (d, pane) =>
  d.executeScript(`return [...document.querySelectorAll('.pane[data-kind="${pane}"] tbody tr[data-name]')].map((r) => r.dataset.name)`);

/** The transfers running as the status line counts them (the queue panel may draw only the rows in view). */
export async function activeCount(d) {
  const t = await d.executeScript('return document.querySelector(".statusbar .xfer-ind")?.textContent ?? ""');
  const m = /(?:Transferring|Paused —) (\d+) file/.exec(t);
  return m ? Number(m[1]) : 0;
}

/** Opens ~/many in the local pane and connects the remote pane to `tree`, trusting the key. */
export async function openManyAndConnect(d, sshd, tree, firstName) {
  await d.executeScript('document.querySelector(".lactions button.close-dialog")?.click()');
  await waitFor(async () => (await paneNames(d, 'local')).includes('many'), 10_000, 'the home listing');
  await domClick(d, await d.findElement(By.css('.pane[data-kind="local"] tr[data-name="many"]')), 'dblclick');
  await waitFor(async () => (await paneNames(d, 'local')).includes(firstName), 20_000, 'the folder');
  await domClick(d, await d.findElement(By.css('.topbar button.primary')));
  await fillConnectForm(d, { 'c-host': '127.0.0.1', 'c-port': sshd.port, 'c-user': os.userInfo().username, 'c-auth': 'key', 'c-key': sshd.clientKey, 'c-path': tree });
  await domClick(d, await d.findElement(By.css('.login button[type="submit"]')));
  await waitFor(() => d.findElements(By.xpath('//button[normalize-space(.)="Trust & Connect"]')).then((l) => l[0]), 30_000, 'the host-key prompt');
  await domClick(d, await d.findElement(By.xpath('//button[normalize-space(.)="Trust & Connect"]')));
  await waitFor(async () => (await d.findElements(By.css('.pane[data-kind="remote"]'))).length > 0, 30_000, 'the remote pane');
}

const digest = (file) => crypto.createHash('sha256').update(fs.readFileSync(file)).digest('hex');

/**
 * Throws, naming the first few differences, unless the folder `copy` holds
 * the files of the folder `source` (names, sizes and SHA-256), and no other:
 * a benchmark counts a copy's time only when the copy arrived whole.
 */
export function expectSameFiles(source, copy, what) {
  const want = fs.readdirSync(source).sort();
  const got = new Set(fs.readdirSync(copy));
  const diffs = [];
  for (const name of want) {
    if (!got.delete(name)) diffs.push(`missing ${name}`);
    else {
      const a = path.join(source, name), b = path.join(copy, name);
      const sa = fs.statSync(a).size, sb = fs.statSync(b).size;
      if (sa !== sb) diffs.push(`${name} has ${sb} bytes, not ${sa}`);
      else if (digest(a) !== digest(b)) diffs.push(`${name} differs (SHA-256)`);
    }
  }
  for (const name of got) diffs.push(`unexpected ${name}`);
  if (diffs.length > 0)
    throw new Error(`${what}: ${diffs.length} of ${want.length} files differ (${diffs.slice(0, 5).join('; ')}${diffs.length > 5 ? '; ...' : ''})`);
}
