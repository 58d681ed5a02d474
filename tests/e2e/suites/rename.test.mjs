// Renaming onto a name the folder already has, in the real program against
// a real sshd: the rename asks "Replace “x”?" first, in the local pane and in
// the remote one, and Cancel leaves both files as they were.
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, describe, test } from "node:test";
import {
  By,
  Profile,
  RunningApp,
  clickButton,
  clickMenu,
  domClick,
  inEveryLook,
  keySite,
  poll,
  rightClick,
  saveSites,
  screenshot,
  startSshd,
  textOf,
} from "../lib/app.mjs";

const modal = (title) =>
  By.xpath(
    `//div[contains(@class,"modal")][.//*[normalize-space(.)="${title}"]]`,
  );

describe("a rename onto an existing name", () => {
  let sshd;
  let app;
  let d;
  let remote;
  let profile;

  before(async () => {
    sshd = await startSshd();
    // The server account reads it, so it lives outside the run's private folder.
    remote = fs.mkdtempSync(path.join(os.tmpdir(), "wendrel-rename-remote-"));
    fs.chmodSync(remote, 0o755);
    profile = new Profile("rename");
    for (const dir of [remote, profile.home]) {
      fs.writeFileSync(path.join(dir, "draft.txt"), "the draft");
      fs.writeFileSync(path.join(dir, "report.txt"), "the report");
    }
    app = await RunningApp.start(profile);
    d = app.driver;
    await d.manage().window().setRect({ width: 1280, height: 820 });
    await poll(
      () => d.executeScript('return !!document.querySelector(".login")'),
      { what: "the connect dialog" },
    );
    await saveSites(d, [keySite(sshd, remote, "renames")]);
    await app.stop();
    // Started again, the site column shows the saved site.
    app = await RunningApp.start(profile);
    d = app.driver;
    await d.manage().window().setRect({ width: 1280, height: 820 });
    await poll(
      () =>
        d.executeScript(
          'return !!document.querySelector(".srow[title=renames]")',
        ),
      { what: "the site" },
    );
    await domClick(d, await d.findElement(By.css('.srow[title="renames"]')));
    await d
      .findElement(
        By.xpath(
          "//form[contains(@class,'login')]//button[normalize-space()='Connect']",
        ),
      )
      .click();
    const trust = await d.wait(
      async () =>
        (
          await d.findElements(
            By.xpath("//button[normalize-space()='Trust & Connect']"),
          )
        )[0],
      30_000,
    );
    await trust.click();
    await poll(
      () =>
        d.executeScript(
          'return !!document.querySelector(\'.pane[data-kind="remote"] tr[data-name="report.txt"]\')',
        ),
      {
        tries: 300,
        what: "the remote listing",
      },
    );
  });
  after(async () => {
    await app?.stop();
    await sshd?.stop();
    if (remote) fs.rmSync(remote, { recursive: true, force: true });
  });

  for (const [kind, folder] of [
    ["local", () => profile.home],
    ["remote", () => remote],
  ]) {
    test(`in the ${kind} pane it asks before replacing, and Cancel keeps both files`, async () => {
      const pane = `.pane[data-kind="${kind}"]`;
      await poll(
        () =>
          d.executeScript(
            `return !!document.querySelector('${pane} tr[data-name="report.txt"]')`,
          ),
        {
          what: `report.txt in the ${kind} pane`,
        },
      );
      const row = await d.findElement(
        By.css(`${pane} tr[data-name="draft.txt"]`),
      );
      await domClick(d, row);
      await rightClick(d, row);
      await clickMenu(d, "Rename…");
      await poll(
        async () => (await d.findElements(modal("Rename"))).length === 1,
        { what: "the rename dialog" },
      );
      await d.executeScript(
        `const i = document.querySelector('.modal input'); i.value = 'report.txt';
         i.dispatchEvent(new Event('input', { bubbles: true }));`,
      );
      await clickButton(d, "Rename");
      await poll(
        async () =>
          (await d.findElements(modal("Replace “report.txt”?"))).length === 1,
        {
          what: "the replace question",
        },
      );
      const hint = await textOf(d, ".modal p.hint");
      assert.equal(
        hint,
        `${kind === "local" ? "This folder" : "The server folder"} already has an item named “report.txt”. Renaming replaces it.`,
      );
      await inEveryLook(d, (w, h, scheme) =>
        screenshot(d, `rename-replace-${kind}-${scheme}-${w}x${h}`),
      );

      await clickButton(d, "Cancel");
      await poll(
        async () => (await d.findElements(By.css(".modal"))).length === 0,
        { what: "the question to close" },
      );
      assert.equal(
        fs.readFileSync(path.join(folder(), "draft.txt"), "utf8"),
        "the draft",
      );
      assert.equal(
        fs.readFileSync(path.join(folder(), "report.txt"), "utf8"),
        "the report",
      );
      const names = await d.executeScript(
        `return [...document.querySelectorAll('${pane} tr[data-name]')].map((r) => r.dataset.name)`,
      );
      assert.ok(
        names.includes("draft.txt") && names.includes("report.txt"),
        names.join(", "),
      );
    });
  }
});
