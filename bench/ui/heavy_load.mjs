// The window under heavy transfers, in the real program against a real sshd:
// BENCH_SESSIONS tabs (8), each with BENCH_WORKERS workers (4), upload (or,
// with BENCH_MOVE=1, move) a folder of BENCH_FILES small files (2,000 of
// 16 KiB) each at once. While
// they run the page times its own event loop (a 10 ms timer's lateness) and
// home_local round trips, one after another; afterwards every tab is closed
// and the program's resident memory is read again. Prints the figures, and
// fails only when a file did not arrive whole; never on a time.
//
// Run it as tests/e2e/run runs a suite (an X display in DISPLAY, a session
// bus, `npm ci` in tests/e2e): `dbus-run-session -- node bench/ui/heavy_load.mjs`.
import crypto from "node:crypto";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import {
  By,
  Key,
  domClick,
  fillConnectForm,
  invoke,
  sleep,
  startApp,
  startSshd,
  waitFor,
} from "../../tests/e2e/lib/app.mjs";
import { activeCount } from "./many_files.mjs";

const SESSIONS = Number(process.env.BENCH_SESSIONS ?? 8);
const WORKERS = Number(process.env.BENCH_WORKERS ?? 4);
const FILES = Number(process.env.BENCH_FILES ?? 2000);
const SIZE = 16 * 1024;
// "folder": each tab uploads the folder as one job; "files": each tab
// uploads the folder's files, selected with Ctrl+A, a row each.
const MODE = process.env.BENCH_MODE ?? "folder";
// BENCH_MOVE=1: F6, each tab moves its own folder (or the files) instead of copying.
const MOVE = process.env.BENCH_MOVE === "1";
const KEY = MOVE ? Key.F6 : Key.F5;
if (MOVE && MODE === "files") throw new Error("BENCH_MOVE=1 moves folders: leave BENCH_MODE at folder");

const pct = (xs, p) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length
    ? s[Math.min(s.length - 1, Math.floor((p / 100) * s.length))]
    : NaN;
};
const threads = (pid) => fs.readdirSync(`/proc/${pid}/task`).length;
const rssMiB = (pid) =>
  Number(
    /VmRSS:\s+(\d+) kB/.exec(
      fs.readFileSync(`/proc/${pid}/status`, "utf8"),
    )?.[1] ?? NaN,
  ) / 1024;
const fileBytes = (i) => {
  const b = Buffer.alloc(SIZE, i & 255);
  b.writeUInt32BE(i, 0);
  return b;
};
const name = (i) => `f${String(i).padStart(5, "0")}.bin`;
const digest = (b) => crypto.createHash("sha256").update(b).digest("hex");

const sources = Array.from({ length: SESSIONS }, (_, i) => `load${i}`);
const tree = fs.mkdtempSync(path.join(os.tmpdir(), "wendrel-heavybench-"));
fs.chmodSync(tree, 0o755);
// Every worker's connection logs in at once.
const sshd = await startSshd({
  config: ["MaxStartups 200:30:400", "MaxSessions 200"],
});
const app = await startApp({
  width: 1280,
  height: 820,
  prepare: (h) => {
    // One folder for every tab (a move takes its own away), or one folder
    // whose files every tab copies.
    for (const folder of MODE === "files" ? ["load"] : sources)
      fs.mkdirSync(path.join(h, folder));
    for (const folder of MODE === "files" ? ["load"] : sources)
      for (let i = 0; i < FILES; i++)
        fs.writeFileSync(path.join(h, folder, name(i)), fileBytes(i));
  },
});
const want = new Map(
  Array.from({ length: FILES }, (_, i) => [name(i), digest(fileBytes(i))]),
);
let failed = false;
try {
  const d = app.driver;
  await d.manage().setTimeouts({ script: 900_000 });
  const pid = app.pid();
  const tabs = () =>
    d.executeScript(
      'return document.querySelectorAll(".tabstrip .tab").length',
    );
  await d.executeScript(
    'document.querySelector(".lactions button.close-dialog")?.click()',
  );
  await invoke(d, "set_max_parallel", { n: WORKERS });
  const targets = [];
  for (let i = 0; i < SESSIONS; i++) {
    const dir = path.join(tree, `s${i}`);
    fs.mkdirSync(dir);
    fs.chmodSync(dir, 0o777);
    targets.push(dir);
    await domClick(
      d,
      await d.findElement(By.css(i === 0 ? ".topbar button.primary" : ".tnew")),
    );
    await fillConnectForm(d, {
      "c-host": "127.0.0.1",
      "c-port": sshd.port,
      "c-user": sshd.user,
      "c-auth": "key",
      "c-key": sshd.clientKey,
      "c-path": dir,
    });
    await domClick(
      d,
      await d.findElement(By.css('.login button[type="submit"]')),
    );
    if (i === 0) {
      await waitFor(
        () =>
          d
            .findElements(
              By.xpath('//button[normalize-space(.)="Trust & Connect"]'),
            )
            .then((l) => l[0]),
        30_000,
        "the host-key prompt",
      );
      await domClick(
        d,
        await d.findElement(
          By.xpath('//button[normalize-space(.)="Trust & Connect"]'),
        ),
      );
    }
    await waitFor(async () => (await tabs()) === i + 1, 30_000, `tab ${i + 1}`);
  }
  await waitFor(
    () =>
      d.executeScript(
        'return [...document.querySelectorAll(".pane[data-kind=\\"local\\"] tbody tr[data-name]")].some((r) => r.dataset.name === "load" || r.dataset.name === "load0")',
      ),
    10_000,
    "the home listing",
  );
  if (MODE === "files") {
    await domClick(
      d,
      await d.findElement(
        By.css('.pane[data-kind="local"] tr[data-name="load"]'),
      ),
      "dblclick",
    );
    await waitFor(
      () =>
        d.executeScript(
          `return !!document.querySelector('.pane[data-kind="local"] tr[data-name="${name(0)}"]')`,
        ),
      20_000,
      "the folder",
    );
  }
  await sleep(1000);
  const before = rssMiB(pid);

  // The page's own clock: a 10 ms timer's lateness, and home_local round
  // trips one after another, until the page is told to stop.
  await d.executeScript(`
    const w = window.__WENDREL__;
    const m = (window.__heavy = { lag: [], trips: [], stop: false });
    let due = performance.now() + 10;
    const tick = () => {
      const t = performance.now();
      m.lag.push(Math.max(0, t - due));
      due = t + 10;
      if (!m.stop) setTimeout(tick, 10);
    };
    setTimeout(tick, 10);
    const probe = () => {
      const t = performance.now();
      w.invoke('home_local', {}).then(() => {
        m.trips.push(performance.now() - t);
        if (!m.stop) setTimeout(probe, 20);
      });
    };
    probe();`);

  const arrived = () =>
    targets.reduce((n, dir, i) => {
      const into = MODE === "files" ? dir : path.join(dir, sources[i]);
      return (
        n +
        (fs.existsSync(into)
          ? fs.readdirSync(into).filter((f) => f.endsWith(".bin")).length
          : 0)
      );
    }, 0);
  const t0 = Date.now();
  // Each tab in turn: the local folder "load" (or all its files) selected, F5.
  for (let i = 0; i < SESSIONS; i++) {
    await domClick(
      d,
      await d.findElement(By.css(`.tabstrip .tab:nth-child(${i + 1})`)),
    );
    await d.executeScript(
      `document.querySelector('.pane[data-kind="local"] .rows').focus()`,
    );
    await domClick(
      d,
      await d.findElement(
        By.css(
          `.pane[data-kind="local"] tbody tr[data-name="${MODE === "files" ? name(0) : sources[i]}"]`,
        ),
      ),
    );
    if (MODE === "files")
      await d
        .actions()
        .keyDown(Key.CONTROL)
        .sendKeys("a")
        .keyUp(Key.CONTROL)
        .sendKeys(KEY)
        .perform();
    else await d.actions().sendKeys(KEY).perform();
  }
  let peak = rssMiB(pid);
  let peakThreads = threads(pid);
  let onDisk = null;
  await waitFor(
    async () => {
      peak = Math.max(peak, rssMiB(pid));
      peakThreads = Math.max(peakThreads, threads(pid));
      if (onDisk === null && arrived() >= SESSIONS * FILES)
        onDisk = (Date.now() - t0) / 1000;
      return onDisk !== null && (await activeCount(d)) === 0;
    },
    1_800_000,
    "the transfers to end",
  );
  const seconds = (Date.now() - t0) / 1000;
  const m = await d.executeScript(
    "window.__heavy.stop = true; return { lag: window.__heavy.lag, trips: window.__heavy.trips }",
  );
  const afterBatch = rssMiB(pid);

  // Every copy compared with its source.
  let wrong = [];
  for (const [i, dir] of targets.entries())
    for (const [n, h] of want) {
      const p =
        MODE === "files" ? path.join(dir, n) : path.join(dir, sources[i], n);
      if (!fs.existsSync(p)) wrong.push(`${p}: missing`);
      else if (digest(fs.readFileSync(p)) !== h)
        wrong.push(`${p}: differs from its source`);
    }

  // A move leaves nothing of its folder here.
  if (MOVE)
    for (const folder of sources)
      if (fs.existsSync(path.join(app.home, folder)))
        wrong.push(`${folder}: still here after its move (${fs.readdirSync(path.join(app.home, folder)).length} entries)`);

  // Every tab closed: the sessions' workers end.
  for (let i = SESSIONS; i > 0; i--) {
    await d.executeScript(
      'document.querySelector(".tabstrip .tab .tclose").click()',
    );
    await waitFor(
      async () => (await tabs()) === i - 1,
      30_000,
      "the tab to close",
    );
  }
  await sleep(5000);
  const closed5 = rssMiB(pid);
  await sleep(10_000);
  const closed15 = rssMiB(pid);

  console.log(
    `${SESSIONS} sessions × ${WORKERS} workers, ${FILES} files of ${SIZE / 1024} KiB each (${MODE === "files" ? "a row per file" : "one folder job"}${MOVE ? ", moved" : ""}): on the server after ${onDisk.toFixed(1)} s, queue idle after ${seconds.toFixed(1)} s`,
  );
  console.log(
    `page event loop (10 ms timer lateness): n=${m.lag.length} median=${pct(m.lag, 50).toFixed(1)} ms p99=${pct(m.lag, 99).toFixed(1)} ms max=${Math.max(...m.lag).toFixed(1)} ms`,
  );
  console.log(
    `home_local round trips: n=${m.trips.length} median=${pct(m.trips, 50).toFixed(1)} ms p99=${pct(m.trips, 99).toFixed(1)} ms max=${Math.max(...m.trips).toFixed(1)} ms`,
  );
  console.log(
    `program threads: ${peakThreads} at most during the batch, ${threads(pid)} with every session closed`,
  );
  console.log(
    `program RSS MiB: before=${before.toFixed(0)} peak=${peak.toFixed(0)} after the batch=${afterBatch.toFixed(0)} all sessions closed +5 s=${closed5.toFixed(0)} +15 s=${closed15.toFixed(0)}`,
  );
  if (wrong.length > 0) {
    failed = true;
    console.log(
      `FAILED: ${wrong.length} of ${SESSIONS * FILES} copies are not their source: ${wrong.slice(0, 5).join("; ")}`,
    );
  } else
    console.log(`all ${SESSIONS * FILES} copies match their sources (SHA-256)`);
} finally {
  await app.stop();
  await sshd.stop();
  fs.rmSync(tree, { recursive: true, force: true });
}
if (failed) process.exit(1);
