// Names that are not UTF-8, in the real program against a real sshd: both
// panes list every such name beside a real one holding U+FFFD (two of them
// in one folder once left the pane empty), show each stray byte as \xHH,
// and a download of one such row brings that file's own bytes under its
// own name.
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import {
  By,
  Key,
  Profile,
  RunningApp,
  domClick,
  inEveryLook,
  keySite,
  poll,
  saveSites,
  screenshot,
  startSshd,
} from "../lib/app.mjs";

// A name's bytes; a string part is UTF-8, a number one raw byte.
const bytes = (...parts) =>
  Buffer.concat(
    parts.map((p) => (typeof p === "number" ? Buffer.from([p]) : Buffer.from(p, "utf8"))),
  );
// The same name as the page has it: each stray byte as U+10FF00 + byte.
const pageName = (...parts) =>
  parts.map((p) => (typeof p === "number" ? String.fromCodePoint(0x10ff00 + p) : p)).join("");

const ODD = [
  [["bad", 0xff, ".txt"], "first"],
  [["bad", 0xfe, ".txt"], "second"],
  [["bad\uFFFD.txt"], "real"],
  [["a", 0xff], "a-ff"],
  [["a", 0xfe], "a-fe"],
];

const put = (dir, parts, content) =>
  fs.writeFileSync(Buffer.concat([Buffer.from(dir + "/"), bytes(...parts)]), content);
const read = (dir, parts) => {
  try {
    return fs.readFileSync(Buffer.concat([Buffer.from(dir + "/"), bytes(...parts)]), "utf8");
  } catch {
    return null;
  }
};

describe("names that are not UTF-8", () => {
  let sshd;
  let app;
  let d;
  let remote;
  let profile;

  const rowNames = (kind) =>
    d.executeScript(
      `return [...document.querySelectorAll('.pane[data-kind="${kind}"] tr[data-name]')].map((r) => r.dataset.name)`,
    );

  before(async () => {
    sshd = await startSshd();
    remote = fs.mkdtempSync(path.join(os.tmpdir(), "wendrel-odd-remote-"));
    fs.chmodSync(remote, 0o755);
    profile = new Profile("odd-names");
    for (const dir of [remote, profile.home]) for (const [parts, content] of ODD) put(dir, parts, content);
    put(remote, ["dl", 0xff, ".txt"], "remote-first");
    put(remote, ["dl\uFFFD.txt"], "remote-real");
    for (const f of fs.readdirSync(remote, { encoding: "buffer" })) fs.chmodSync(Buffer.concat([Buffer.from(remote + "/"), f]), 0o644);
    app = await RunningApp.start(profile);
    d = app.driver;
    await d.manage().window().setRect({ width: 1280, height: 820 });
    await poll(() => d.executeScript('return !!document.querySelector(".login")'), {
      what: "the connect dialog",
    });
    await saveSites(d, [keySite(sshd, remote, "odd")]);
    await app.stop();
    app = await RunningApp.start(profile);
    d = app.driver;
    await d.manage().window().setRect({ width: 1280, height: 820 });
    await poll(() => d.executeScript('return !!document.querySelector(".srow[title=odd]")'), {
      what: "the site",
    });
    await domClick(d, await d.findElement(By.css('.srow[title="odd"]')));
    await d
      .findElement(By.xpath("//form[contains(@class,'login')]//button[normalize-space()='Connect']"))
      .click();
    const trust = await d.wait(
      async () => (await d.findElements(By.xpath("//button[normalize-space()='Trust & Connect']")))[0],
      30_000,
    );
    await trust.click();
    await poll(async () => (await rowNames("remote")).length >= ODD.length, {
      tries: 300,
      what: "the remote listing",
    });
  });
  after(async () => {
    await app?.stop();
    await sshd?.stop();
    if (remote) fs.rmSync(remote, { recursive: true, force: true });
  });

  test("both panes list every name once and show stray bytes as \\xHH", async () => {
    const want = ODD.map(([parts]) => pageName(...parts));
    for (const kind of ["local", "remote"]) {
      const names = await poll(
        async () => {
          const n = await rowNames(kind);
          return want.every((w) => n.includes(w)) ? n : null;
        },
        { what: `every odd name in the ${kind} pane` },
      );
      assert.equal(new Set(names).size, names.length, names.join(", "));
    }
    const shown = await d.executeScript(
      `return document.querySelector('.pane[data-kind="remote"] tr[data-name="${pageName("bad", 0xff, ".txt")}"] .nm').textContent.trim()`,
    );
    assert.equal(shown, "bad\\xFF.txt");
    await inEveryLook(d, (w, h, scheme) => screenshot(d, `odd-names-${scheme}-${w}x${h}`));
  });

  test("a rename of one such row renames that file and no other", async () => {
    const pane = '.pane[data-kind="local"]';
    const row = await d.findElement(By.css(`${pane} tr[data-name="${pageName("bad", 0xff, ".txt")}"]`));
    await domClick(d, row);
    await d.actions().sendKeys(Key.F2).perform();
    const field = await poll(async () => (await d.findElements(By.css(".modal input.dlg-input")))[0], {
      what: "the rename dialog",
    });
    assert.equal(await field.getAttribute("value"), pageName("bad", 0xff, ".txt"));
    const hint = await d.findElement(By.css(".modal p.hint.bytes")).getText();
    assert.equal(hint, "Reads “bad\\xFF.txt”: each box is a byte that is not UTF-8 and is kept as it is.");
    await inEveryLook(d, (w, h, scheme) => screenshot(d, `odd-names-rename-${scheme}-${w}x${h}`));
    // Typed at the end of the name: the stray byte before it stays as it was.
    await field.sendKeys(Key.END, "2");
    await field.sendKeys(Key.ENTER);
    await poll(() => read(profile.home, ["bad", 0xff, ".txt2"]) === "first", { what: "the renamed file" });
    assert.equal(read(profile.home, ["bad", 0xff, ".txt"]), null);
    assert.equal(read(profile.home, ["bad\uFFFD.txt"]), "real");
    assert.equal(read(profile.home, ["bad", 0xfe, ".txt"]), "second");
  });

  test("a download of one such row brings that file and no other", async () => {
    const row = await d.findElement(
      By.css(`.pane[data-kind="remote"] tr[data-name="${pageName("dl", 0xff, ".txt")}"]`),
    );
    await domClick(d, row);
    await d.actions().sendKeys(Key.F5).perform();
    await poll(() => read(profile.home, ["dl", 0xff, ".txt"]) !== null, {
      tries: 300,
      what: "the downloaded file",
    });
    await poll(() => read(profile.home, ["dl", 0xff, ".txt"]) === "remote-first", {
      what: "its whole content",
    });
    assert.equal(read(profile.home, ["dl\uFFFD.txt"]), null);
    assert.equal(read(remote, ["dl\uFFFD.txt"]), "remote-real");
    await poll(async () => (await rowNames("local")).includes(pageName("dl", 0xff, ".txt")), {
      what: "the download in the local pane",
    });
    // The queue names it readably too.
    const queued = await poll(
      () =>
        d.executeScript(
          `return [...document.querySelectorAll('.qname')].map((e) => e.textContent.trim()).find((t) => t.startsWith('dl')) ?? null`,
        ),
      { what: "the queue row" },
    );
    assert.equal(queued, "dl\\xFF.txt");
    await inEveryLook(d, (w, h, scheme) => screenshot(d, `odd-names-queue-${scheme}-${w}x${h}`));
  });
});
