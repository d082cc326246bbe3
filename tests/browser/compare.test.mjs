// SPDX-License-Identifier: GPL-2.0-only
// The page of two builds compared (--against --report) in headless
// Chromium: it loads clean; both runs' marks and a row of the differences
// are on the timeline, where hovering a difference tells it; the summary
// holds both runs' counts; the table lists every difference --diff-json
// lists, and a row clicked brings its time into view and marks it.
//
//   QE_SIM_BINARY=... QE_VARIANT_MODULE=.../qe_smart_chg_interval60.so node --test tests/browser/
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";

import { launchBrowser, openPage } from "./browser.mjs";

const SIM = process.env.QE_SIM_BINARY;
if (!SIM) throw new Error("QE_SIM_BINARY names the simulator to run");
const VARIANT = process.env.QE_VARIANT_MODULE;
if (!VARIANT) throw new Error("QE_VARIANT_MODULE names the variant to compare with (scripts/browser-test.sh)");
const SHOTS = process.env.QE_SCREENSHOT_DIR || fs.mkdtempSync(path.join(os.tmpdir(), "qe-shots-"));
fs.mkdirSync(SHOTS, { recursive: true });
const WORK = fs.mkdtempSync(path.join(os.tmpdir(), "qe-compare-"));

// Hot at 400, 500 and 800 s: the shipped module reports TbatHot at 400 and
// 800 s (500 s is within its 300 s of 400 s); the variant, once a minute,
// at all three.
const SCENARIO = [
  "set primary_chg online=0 status=Discharging",
  "set bms temp=250",
  "load",
  "change battery temp=300",
  "@400 change battery temp=565",
  "@500 change battery temp=575",
  "@800 change battery temp=575",
  "",
].join("\n");

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  fs.rmSync(WORK, { recursive: true, force: true });
});

function nextFrame(page) {
  return page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
}

async function view(page) {
  return page.$eval("#chart", (c) => {
    const d = c.dataset;
    return {
      start: Number(d.viewStartUs), end: Number(d.viewEndUs), x0: Number(d.x0), x1: Number(d.x1),
      rowTops: d.rowTops.split(",").map(Number), rowNames: d.rowNames.split(","), rowHeight: Number(d.rowHeight),
      selectedDiff: d.selectedDiffUs === undefined ? null : Number(d.selectedDiffUs),
    };
  });
}

test("two builds compared: both runs on one timeline, the differences marked and listed", async (t) => {
  const scn = path.join(WORK, "hot.scn");
  fs.writeFileSync(scn, SCENARIO);
  const html = path.join(WORK, "compare.html");
  const json = path.join(WORK, "diff.jsonl");
  const r = spawnSync(SIM, ["--against", VARIANT, "--report", html, "--diff-json", json, scn], { encoding: "utf8" });
  assert.equal(r.status, 3, r.stderr);
  const diffs = fs.readFileSync(json, "utf8").trim().split("\n").map((l) => JSON.parse(l));
  const added = diffs.filter((d) => d.what === "record" && d.change === "added");
  assert.deepEqual(added.map((d) => d.time), [500e9], "the variant's one more record");
  const { page, problems } = await openPage(browser, html);

  await t.test("loads clean, saying what it compares", async () => {
    assert.deepEqual(problems, { errors: [], requests: [] });
    assert.match(await page.$eval("#info", (e) => e.textContent),
      new RegExp(" · compared with .*qe_smart_chg_interval60\\.so: " + diffs.length + " differences$"));
    await page.screenshot({ path: path.join(SHOTS, "compare-whole.png"), fullPage: true });
  });

  await t.test("the timeline: each build's marks and the differences", async () => {
    const v = await view(page);
    assert.deepEqual(v.rowNames, ["raised \u2212", "admitted \u2212", "uploaded \u2212", "raised +", "admitted +",
      "uploaded +", "differences"]);
    const box = await (await page.$("#chart-canvas")).boundingBox();
    const at = (us) => v.x0 + (us - v.start) / (v.end - v.start) * (v.x1 - v.x0);
    const tipAt = async (us, row) => {
      await page.mouse.move(box.x + at(us), box.y + v.rowTops[row] + 9);
      await page.waitForSelector("#tip", { visible: true });
      return page.$eval("#tip", (e) => e.textContent);
    };
    assert.match(await tipAt(500e6, 6), /^record added TbatHot at 500\.000000 s .*\nline .*hot\.scn:6\n\{"time":500000000000,/);
    assert.match(await tipAt(500e6, 5), /^against: uploaded TbatHot at 500\.000000 s/);
    assert.match(await tipAt(400e6, 2), /^base: uploaded TbatHot at 400\.000000 s/);
    await page.screenshot({ path: path.join(SHOTS, "compare-hover.png") });
  });

  await t.test("the summary holds both runs' counts", async () => {
    const row = await page.$$eval("#summary-table tbody tr", (trs) =>
      trs.map((tr) => [tr.className, [...tr.cells].map((c) => c.textContent)]).find(([, cells]) => cells[1] === "TbatHot"));
    assert.equal(row[0], "differs");
    assert.deepEqual(row[1].slice(2, 6), ["2 / 3", "2 / 3", "2 / 3", "2 / 3"]);
  });

  await t.test("the table lists every difference, and a row brings it into view", async () => {
    const rows = await page.$$eval("#diffs-table tbody tr[data-index]", (trs) =>
      trs.map((tr) => [...tr.cells].map((c) => c.textContent)));
    assert.equal(rows.length, diffs.length);
    const key = (what, change) => what + " " + change;
    const count = (keys) => keys.reduce((m, k) => m.set(k, (m.get(k) || 0) + 1), new Map());
    assert.deepEqual(count(rows.map((c) => key(c[2], c[3]))), count(diffs.map((d) => key(d.what, d.change))));
    // In time order, each at its input line.
    const times = rows.map((c) => Number(c[1]));
    assert.deepEqual(times, [...times].sort((a, b) => a - b));
    const logLines = diffs.filter((d) => d.what === "log").map((d) => d.line).sort();
    assert.deepEqual(rows.filter((c) => c[2] === "log").map((c) => c[5]).sort(), logLines);
    const recordRow = rows.findIndex((c) => c[2] === "record");
    await page.click("#zoom-all");
    await nextFrame(page);
    const before = await view(page);
    await page.click(`#diffs-table tbody tr[data-index="${recordRow}"]`);
    await page.waitForFunction(() => document.getElementById("chart").dataset.selectedDiffUs === "500000000");
    await nextFrame(page);
    const v = await view(page);
    assert.ok(v.start <= 500e6 && 500e6 <= v.end, `view ${v.start}..${v.end} holds 500 s`);
    assert.ok(v.end - v.start < before.end - before.start, "zoomed in from the whole run");
    assert.equal(await page.$eval("#diffs-table tbody tr.selected", (tr) => tr.dataset.timeUs), "500000000");
    await page.screenshot({ path: path.join(SHOTS, "compare-picked.png"), fullPage: true });
    assert.deepEqual(problems, { errors: [], requests: [] });
  });
  await page.close();
});

test("two builds alike: the page says so, no difference listed", async () => {
  const scn = path.join(WORK, "hot.scn");
  fs.writeFileSync(scn, SCENARIO);
  const copy = path.join(WORK, "copy.so");
  fs.copyFileSync(VARIANT, copy);
  const html = path.join(WORK, "alike.html");
  const env = { ...process.env, QE_SMART_CHG_MODULE: VARIANT };
  const r = spawnSync(SIM, ["--against", copy, "--report", html, scn], { encoding: "utf8", env });
  assert.equal(r.status, 0, r.stderr);
  const { page, problems } = await openPage(browser, html);
  assert.deepEqual(problems, { errors: [], requests: [] });
  assert.match(await page.$eval("#info", (e) => e.textContent), /: 0 differences$/);
  assert.match(await page.$eval("#differences", (e) => e.textContent), /none: the two builds agree/);
  assert.equal(await page.$$eval("#summary-table tbody tr.differs", (trs) => trs.length), 0);
  await page.close();
});
