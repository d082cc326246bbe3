// SPDX-License-Identifier: GPL-2.0-only
// The simulator's traces opened in headless Chromium as a trace viewer
// opens them (trace_files.html): two captures' traces picked together, one
// gzip-compressed, each read into one string and parsed, with no console
// error: each capture its own process with its name, every event of the
// file on its tracks, the times in order, every span ended, and the wall
// clock of the capture that has one.  A screenshot of the page goes to
// QE_SCREENSHOT_DIR.
//
//   QE_SIM_BINARY=build/plain/tools/sim/qe-smart-chg-sim node --test tests/browser/
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

import { launchBrowser, openPage } from "./browser.mjs";

const SIM = process.env.QE_SIM_BINARY;
if (!SIM) throw new Error("QE_SIM_BINARY names the simulator to run");
const SHOTS = process.env.QE_SCREENSHOT_DIR || fs.mkdtempSync(path.join(os.tmpdir(), "qe-shots-"));
fs.mkdirSync(SHOTS, { recursive: true });
const WORK = fs.mkdtempSync(path.join(os.tmpdir(), "qe-trace-"));
const here = path.dirname(fileURLToPath(import.meta.url));

// A logcat capture with its year (a wall clock), a charger plugged in and
// out, the battery hot; and the kernel log of the golden tests (none).
const LOGCAT = [
  "2027-01-03 10:00:00.000  512  512 I healthd : battery l=48 v=3861 t=29.5 h=2 st=3 c=-311000 chg=",
  "2027-01-03 10:05:00.000  512  512 W healthd : battery l=49 v=4012 t=31.0 h=2 st=2 c=1650300 chg=u",
  "2027-01-03 10:15:00.000  512  512 W healthd : battery l=55 v=4088 t=58.0 h=2 st=2 c=1622100 chg=u",
  "2027-01-03 10:30:00.000  512  512 W healthd : battery l=60 v=4100 t=45.0 h=2 st=2 c=1500000 chg=u",
  "2027-01-03 10:45:00.000  512  512 I healthd : battery l=60 v=3990 t=40.0 h=2 st=3 c=-200000 chg=",
  "",
].join("\n");

function run(args) {
  const r = spawnSync(SIM, args, { encoding: "utf8", cwd: WORK });
  assert.equal(r.status, 0, `${SIM} ${args.join(" ")}: ${r.stderr}`);
}

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  fs.rmSync(WORK, { recursive: true, force: true });
});

test("two captures' traces, one gzip-compressed, open together in Chromium", async () => {
  fs.mkdirSync(path.join(WORK, "in"));
  fs.writeFileSync(path.join(WORK, "in", "a.txt"), LOGCAT);
  fs.copyFileSync(path.join(here, "..", "sim", "golden", "healthd.txt"), path.join(WORK, "in", "b.txt"));
  run(["--healthd", "in", "--trace", "plain/{name}.json"]);
  run(["--healthd", "in", "--trace", "gz/{name}.json.gz"]);
  const expected = ["a", "b"].map((n) => JSON.parse(fs.readFileSync(path.join(WORK, "plain", n + ".json"), "utf8")));

  const { page, problems } = await openPage(browser, path.join(here, "trace_files.html"));
  const input = await page.$("#files");
  await input.uploadFile(path.join(WORK, "gz", "a.json.gz"), path.join(WORK, "plain", "b.json"));
  await page.waitForSelector("body[data-loaded='2']");
  const seen = await page.evaluate(() => window.traces);
  await page.screenshot({ path: path.join(SHOTS, "trace-files.png"), fullPage: true });

  assert.deepEqual(problems.errors, []);
  assert.deepEqual(problems.requests, []);
  assert.deepEqual(seen.problems, []);
  assert.equal(seen.processes.length, 2, "a process per capture: " + JSON.stringify(seen.processes.map((p) => p.pid)));
  ["a", "b"].forEach((n, i) => {
    const want = expected[i].traceEvents;
    const p = seen.processes.find((q) => q.pid === want[0].pid);
    assert.ok(p, `${n}'s process ${want[0].pid}`);
    assert.equal(p.name, `qe_smart_chg: in/${n}.txt`);
    assert.deepEqual(p.files, [n === "a" ? "a.json.gz" : "b.json"]);
    const timed = want.filter((e) => e.ph !== "M");
    assert.equal(p.tracks.reduce((sum, t) => sum + t.events, 0), timed.length);
    assert.ok(p.tracks.some((t) => t.track === "battery status"));
    assert.ok(p.tracks.some((t) => t.track === "counter temp"));
    assert.equal(Math.min(...p.tracks.map((t) => t.first)), timed[0].ts);
    assert.equal(Math.max(...p.tracks.map((t) => t.last)), timed[timed.length - 1].ts);
  });
  const [a, b] = expected.map((t) => seen.processes.find((p) => p.pid === t.traceEvents[0].pid));
  assert.deepEqual(a.wall, { "device time 0": "2027-01-03 09:59:59.000000", zone: "not given (the capture's local time)" });
  assert.equal(b.wall, null);
  await page.close();
});
