// SPDX-License-Identifier: GPL-2.0-only
// The simulator's HTML reports opened in headless Chromium over the DevTools
// protocol: the page loads with no console error and no request outside its
// file, the record table holds every record of the same run, a row clicked
// moves the view to its time, zooming changes the axis, hovering a reading
// shows its value and line, a capture's reboots are lines across the
// timeline with their line in the hover and a list in the summary, and the
// index of many captures links each report, the table holds times of days
// whole and the overview picks a range at the first view and zoomed in.
// Screenshots of what was checked go to QE_SCREENSHOT_DIR.
//
//   QE_SIM_BINARY=build/plain/tools/sim/qe-smart-chg-sim node --test tests/browser/
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";

import { launchBrowser, openPage } from "./browser.mjs";

const SIM = process.env.QE_SIM_BINARY;
if (!SIM) throw new Error("QE_SIM_BINARY names the simulator to run");
const SHOTS = process.env.QE_SCREENSHOT_DIR || fs.mkdtempSync(path.join(os.tmpdir(), "qe-shots-"));
fs.mkdirSync(SHOTS, { recursive: true });
const WORK = fs.mkdtempSync(path.join(os.tmpdir(), "qe-report-"));

// A run with known readings: line 7 is 57.5 degC at 600 s (TbatHot), line 12
// -0.5 degC at 3600 s (TbatCold).
const SCENARIO = [
  "set primary_chg online=0 status=Discharging",
  "set usb online=0",
  "set bms temp=250",
  "set battery status=Discharging capacity=50 voltage_now=3900000 temp=300 cycle_count=10",
  "load",
  "+2 change battery",
  "@10m change battery temp=575",
  "@20m set primary_chg online=1 status=Charging",
  "change usb online=1",
  "+1 event 2 sender=chg_type_det",
  "@30m change battery temp=470 status=Charging",
  "@1h change battery temp=-5",
  "@90m set primary_chg online=0 status=Discharging",
  "change usb online=0",
  "@2h change battery temp=320 status=Discharging",
  "",
].join("\n");

function run(args) {
  const r = spawnSync(SIM, args, { encoding: "utf8" });
  assert.equal(r.status, 0, `${SIM} ${args.join(" ")}: ${r.stderr}`);
  return r;
}

let browser;
before(async () => {
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  fs.rmSync(WORK, { recursive: true, force: true });
});

function scenarioRun() {
  const scn = path.join(WORK, "hot.scn");
  fs.writeFileSync(scn, SCENARIO);
  const html = path.join(WORK, "hot.html");
  const records = path.join(WORK, "hot.jsonl");
  run(["--log", path.join(WORK, "hot.log"), "--records", records, "--report", html, scn]);
  const expected = fs.readFileSync(records, "utf8").trim().split("\n").map((l) => JSON.parse(l));
  return { html, expected };
}

// The chart's geometry and view as the page states them.
async function view(page) {
  return page.$eval("#chart", (c) => {
    const d = c.dataset;
    const num = (k) => Number(d[k]);
    return {
      start: num("viewStartUs"), end: num("viewEndUs"), x0: num("x0"), x1: num("x1"),
      yTop: num("yTop"), yBottom: num("yBottom"), lo: num("tempLoDc"), hi: num("tempHiDc"),
      selected: d.selectedUs === undefined ? null : Number(d.selectedUs),
    };
  });
}
const ticks = (page) => page.$$eval("#axis .tick", (ts) => ts.map((t) => t.textContent));

test("a report: loads clean, lists every record, follows clicks, zoom and hover", async (t) => {
  const { html, expected } = scenarioRun();
  assert.ok(expected.length >= 3, "the scenario uploads records: " + expected.length);
  const { page, problems } = await openPage(browser, html);

  await t.test("no console error and no request outside the file", async () => {
    assert.deepEqual(problems.errors, []);
    assert.deepEqual(problems.requests, []);
    assert.equal(await page.$eval("body", (b) => b.dataset.ready), "1");
  });

  await t.test("one row per record, with the record's values", async () => {
    const rows = await page.$$eval("#records-table tbody tr[data-index]", (trs) =>
      trs.map((tr) => [...tr.cells].map((c) => c.textContent)));
    assert.equal(rows.length, expected.length);
    expected.forEach((r, i) => {
      const [n, time, code, label, fields] = rows[i];
      assert.equal(n, String(i + 1));
      const s = Math.floor(r.time / 1e9), frac = String(r.time % 1e9).padStart(9, "0");
      const want = r.time % 1000 === 0 ? `${s}.${frac.slice(0, 6)}` : `${s}.${frac}`;
      assert.equal(time, want);
      assert.equal(code, String(r.code));
      const entries = Object.entries(r.fields);
      assert.equal(label, String(entries[0][1]));
      assert.equal(fields, entries.map(([k, v]) => `${k}=${v}`).join(" "));
    });
    // Sorted by code, then back by time.
    await page.click('#records-table th[data-sort="code"]');
    const codes = await page.$$eval("#records-table tbody tr[data-index]", (trs) => trs.map((tr) => Number(tr.cells[2].textContent)));
    assert.deepEqual(codes, expected.map((r) => r.code).sort((a, b) => a - b));
    await page.click('#records-table th[data-sort="t"]');
    // Filtered by label.
    const label = String(Object.values(expected[0].fields)[0]);
    await page.select("#label-filter", label);
    const shown = await page.$$eval("#records-table tbody tr[data-index]", (trs) => trs.map((tr) => tr.cells[3].textContent));
    assert.deepEqual(shown, expected.filter((r) => String(Object.values(r.fields)[0]) === label).map(() => label));
    await page.select("#label-filter", "");
  });

  const hot = expected.findIndex((r) => r.fields.chgStatInfo === "TbatHot");
  assert.ok(hot >= 0, "the scenario uploads TbatHot");
  const hotUs = expected[hot].time / 1000;

  await t.test("a click on a row moves the view to its time and marks it", async () => {
    await page.screenshot({ path: path.join(SHOTS, "report-whole.png"), fullPage: true });
    const before = await view(page);
    await page.click(`#records-table tbody tr[data-index="${hot}"]`);
    await page.waitForFunction((us) => Number(document.getElementById("chart").dataset.selectedUs) === us, {}, hotUs);
    await nextFrame(page);
    const v = await view(page);
    assert.ok(v.start <= hotUs && hotUs <= v.end, `view ${v.start}..${v.end} holds ${hotUs}`);
    assert.ok(v.end - v.start < before.end - before.start, "zoomed in from the whole run");
    assert.equal(v.selected, hotUs);
  });

  await t.test("hovering a reading shows its value, time and line", async () => {
    const v = await view(page);
    const box = await (await page.$("#chart-canvas")).boundingBox();
    const readingUs = 600e6; // line 7: 57.5 degC
    const px = v.x0 + (readingUs - v.start) / (v.end - v.start) * (v.x1 - v.x0);
    const py = v.yBottom - (575 - v.lo) / (v.hi - v.lo) * (v.yBottom - v.yTop);
    await page.mouse.move(box.x + px, box.y + py);
    await page.waitForSelector("#tip", { visible: true });
    const tip = await page.$eval("#tip", (e) => e.textContent);
    assert.match(tip, /57\.5 °C at 600\.000000 s/);
    assert.match(tip, /line .*hot\.scn:7/);
    await page.screenshot({ path: path.join(SHOTS, "report-hover.png") });
  });

  await t.test("zooming changes the axis, down to a second", async () => {
    await page.click("#zoom-all");
    await nextFrame(page);
    const wide = await view(page);
    const wideTicks = await ticks(page);
    const box = await (await page.$("#chart-canvas")).boundingBox();
    await page.mouse.move(box.x + (wide.x0 + wide.x1) / 2, box.y + 100);
    await page.mouse.wheel({ deltaY: -600 });
    await nextFrame(page);
    const narrow = await view(page);
    assert.ok(narrow.end - narrow.start < (wide.end - wide.start) / 2, "the wheel zoomed in");
    assert.notDeepEqual(await ticks(page), wideTicks);
    for (let i = 0; i < 30; i++) await page.mouse.wheel({ deltaY: -600 });
    await nextFrame(page);
    const least = await view(page);
    assert.ok(Math.abs(least.end - least.start - 1e6) <= 1, `the view stops at a second: ${least.end - least.start}`);
    const fine = await ticks(page);
    // Ticks a fraction of a second apart (one may fall on a whole unit: "1h").
    assert.ok(fine.length >= 3 && fine.filter((l) => /\.\d+s$/.test(l)).length >= fine.length - 1,
      "ticks in fractions of a second: " + fine);
    // A drag pans the view by as much time as it moves.
    const before = await view(page);
    await page.mouse.move(box.x + 600, box.y + 100);
    await page.mouse.down();
    await page.mouse.move(box.x + 400, box.y + 100, { steps: 4 });
    await page.mouse.up();
    await nextFrame(page);
    const panned = await view(page);
    assert.ok(panned.start > before.start, "dragged left: later times come into view");
    assert.deepEqual(problems.errors, []);
  });
  await page.close();
});

// The darkest pixel of the chart's canvas in a column, between two heights
// (CSS pixels), as the sum of its red, green and blue over the page's white.
function darkest(page, px, y0, y1) {
  return page.evaluate((px, y0, y1) => {
    const c = document.getElementById("chart-canvas");
    const dpr = c.width / c.clientWidth;
    const d = c.getContext("2d").getImageData(Math.floor(px * dpr), Math.floor(y0 * dpr), 1, Math.ceil((y1 - y0) * dpr)).data;
    let least = Infinity;
    for (let i = 0; i < d.length; i += 4) {
      const a = d[i + 3] / 255;
      least = Math.min(least, (d[i] + d[i + 1] + d[i + 2]) * a + 765 * (1 - a));
    }
    return least;
  }, px, y0, y1);
}

test("a capture's reboots: lines across the timeline, their lines in the hover, a list in the summary", async () => {
  const { html } = scenarioRun();
  // Reboots come of a capture's importer only: here the page of a scenario
  // run, with the data the writer streams for two reboots (the new boot's
  // time in microseconds and first line) where it writes them, before the
  // run's end.
  const text = fs.readFileSync(html, "utf8");
  const end = text.indexOf("<script>QE.end=");
  assert.ok(end > 0);
  const rebooted = path.join(WORK, "rebooted.html");
  fs.writeFileSync(rebooted, text.slice(0, end) + '<script>D("b",[1800000000,11,3600000000,12]);</script>' + text.slice(end));

  const plain = await openPage(browser, html);
  assert.doesNotMatch(await plain.page.$eval("#info", (e) => e.textContent), /boots/);
  assert.doesNotMatch(await plain.page.$eval(".legend", (e) => e.textContent), /new boot/);
  assert.equal(await plain.page.$("#reboots"), null);
  await plain.page.close();

  const { page, problems } = await openPage(browser, rebooted);
  assert.deepEqual(problems, { errors: [], requests: [] });
  assert.match(await page.$eval("#info", (e) => e.textContent), / · 3 boots/);
  assert.match(await page.$eval(".legend", (e) => e.textContent), /new boot \(reboot\)/);
  const listed = await page.$$eval("#reboots li", (lis) => lis.map((li) => li.textContent));
  assert.equal(listed.length, 2);
  assert.match(listed[0], /^new boot at 1800\.000000 s \(30m\), line .*hot\.scn:11$/);
  assert.match(listed[1], /^new boot at 3600\.000000 s \(1h\), line .*hot\.scn:12$/);

  await nextFrame(page);
  const v = await view(page);
  const at = (us) => v.x0 + (us - v.start) / (v.end - v.start) * (v.x1 - v.x0);
  // Between the chart and the first row of marks, where only the grid's
  // light lines are: the reboot's dark dashes at its time, none elsewhere.
  const gap = [v.yBottom + 1, v.yBottom + 9];
  assert.ok(await darkest(page, at(1800e6), ...gap) < 300, "a line at the reboot");
  assert.ok(await darkest(page, at(2700e6), ...gap) > 600, "no line where there is no reboot");

  const box = await (await page.$("#chart-canvas")).boundingBox();
  await page.mouse.move(box.x + at(3600e6), box.y + v.yBottom + 5);
  await page.waitForSelector("#tip", { visible: true });
  const tip = await page.$eval("#tip", (e) => e.textContent);
  assert.match(tip, /^new boot \(reboot\) at 3600\.000000 s \(1h\)\nline .*hot\.scn:12/);
  await page.screenshot({ path: path.join(SHOTS, "report-reboots.png"), fullPage: true });
  assert.deepEqual(problems, { errors: [], requests: [] });
  await page.close();
});

test("thousands of records: scrolling the table shows each once, in order", async () => {
  const cycles = 3000;
  const lines = ["set primary_chg online=0 status=Discharging", "set usb online=0", "load"];
  for (let i = 0; i < cycles; i++)
    lines.push("+10 set primary_chg online=1 status=Charging", "change usb online=1", "event 2 sender=chg_type_det",
      "+10 set primary_chg online=0 status=Discharging", "change usb online=0");
  const scn = path.join(WORK, "many.scn");
  fs.writeFileSync(scn, lines.join("\n") + "\n");
  const records = path.join(WORK, "many.jsonl");
  run(["--log", path.join(WORK, "many.log"), "--records", records, "--report", path.join(WORK, "many.html"), scn]);
  const expected = fs.readFileSync(records, "utf8").trim().split("\n").map((l) => JSON.parse(l));
  assert.equal(expected.length, cycles);
  const { page, problems } = await openPage(browser, path.join(WORK, "many.html"));
  const seen = await page.evaluate(async () => {
    const wrap = document.getElementById("records-wrap");
    const seen = [];
    const frame = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    for (let top = 0; ; top += 300) {
      wrap.scrollTop = top;
      wrap.dispatchEvent(new Event("scroll"));
      await frame();
      const box = wrap.getBoundingClientRect();
      for (const tr of wrap.querySelectorAll("tbody tr[data-index]")) {
        const r = tr.getBoundingClientRect();
        if (r.bottom > box.top + 24 && r.top < box.bottom) seen.push([Number(tr.cells[0].textContent), tr.cells[1].textContent]);
      }
      if (wrap.scrollTop + wrap.clientHeight >= wrap.scrollHeight) break;
    }
    return seen;
  });
  // Rows in sight, screen by screen: every record, none twice out of order.
  const numbers = [...new Set(seen.map(([n]) => n))];
  assert.deepEqual(numbers, expected.map((_, i) => i + 1));
  const last = seen[seen.length - 1];
  assert.equal(last[1], (expected[cycles - 1].time / 1e9).toFixed(6));
  assert.deepEqual(problems, { errors: [], requests: [] });
  await page.close();
});

// The chargers out and the battery as given, then the module loaded.
function unpluggedLoad(battery) {
  return ["set primary_chg online=0 status=Discharging", "set usb online=0", battery, "load"];
}

test("capacity, voltage and current beside the temperature, each on its own axis, shown or hidden", async () => {
  const scn = path.join(WORK, "tracks.scn");
  fs.writeFileSync(scn, [
    ...unpluggedLoad("set battery status=Discharging capacity=80 voltage_now=4100000 temp=420 cycle_count=10"),
    "@10m change battery capacity=70 voltage_now=3950000 temp=480",
    "@20m change battery capacity=60 voltage_now=3800000 temp=440",
    "@30m change battery capacity=50 voltage_now=3700000 temp=400",
    "",
  ].join("\n"));
  const html = path.join(WORK, "tracks.html");
  run(["--log", path.join(WORK, "tracks.log"), "--records", path.join(WORK, "tracks.jsonl"), "--report", html, scn]);
  const { page, problems } = await openPage(browser, html);
  await nextFrame(page);
  const tracks = async () => Object.fromEntries(JSON.parse(await page.$eval("#chart", (c) => c.dataset.tracks)).map((t) => [t.key, t]));
  let tr = await tracks();
  assert.deepEqual([tr.t.readings, tr.k.readings, tr.v.readings, tr.i.readings], [4, 4, 4, 0]);
  assert.ok(tr.t.shown && tr.k.shown && tr.v.shown);
  // A scenario gives no current: its track hidden, its box not to be ticked.
  assert.equal(tr.i.shown, false);
  assert.equal(await page.$eval("#track-i", (b) => b.disabled), true);
  // Each axis holds its readings and not much more: 40-48 degC, 50-80 %,
  // 3.7-4.1 V.
  for (const [key, lo, hi, slack] of [["t", 400, 480, 20], ["k", 50, 80, 10], ["v", 3700000, 4100000, 100000]]) {
    assert.ok(tr[key].lo <= lo && tr[key].lo >= lo - slack, `${key} axis from ${tr[key].lo}`);
    assert.ok(tr[key].hi >= hi && tr[key].hi <= hi + slack, `${key} axis to ${tr[key].hi}`);
  }
  assert.ok(tr.t.bottom <= tr.k.top && tr.k.bottom <= tr.v.top, "one track under the other");

  const v = await view(page);
  const box = await (await page.$("#chart-canvas")).boundingBox();
  const xAt = (us) => v.x0 + (us - v.start) / (v.end - v.start) * (v.x1 - v.x0);
  const yAt = (t, value) => t.bottom - (value - t.lo) / (t.hi - t.lo) * (t.bottom - t.top);
  // The watcher's high band (from 45.1 degC) where it falls in view: above
  // the readings' highest, not below their lowest.
  const pixel = (px, py) => page.evaluate((px, py) => {
    const c = document.getElementById("chart-canvas");
    const dpr = c.width / c.clientWidth;
    return [...c.getContext("2d").getImageData(Math.floor(px * dpr), Math.floor(py * dpr), 1, 1).data];
  }, px, py);
  const [r1, , b1] = await pixel(xAt(17 * 60e6), yAt(tr.t, (480 + tr.t.hi) / 2));
  assert.ok(r1 - b1 > 30, "the high band above 48 degC: " + [r1, b1]);
  const [r2, , b2] = await pixel(xAt(17 * 60e6), yAt(tr.t, (400 + tr.t.lo) / 2));
  assert.ok(Math.abs(r2 - b2) < 10, "no band below 40 degC: " + [r2, b2]);

  // Hovering a reading of each track shows it in its unit, with its line.
  for (const [key, value, want] of [["t", 480, /^48\.0 °C at 600\.000000 s/], ["k", 70, /^70 % at 600\.000000 s/],
    ["v", 3950000, /^3\.950 V at 600\.000000 s/]]) {
    await page.mouse.move(box.x + xAt(600e6), box.y + yAt(tr[key], value));
    await page.waitForSelector("#tip", { visible: true });
    const tip = await page.$eval("#tip", (e) => e.textContent);
    assert.match(tip, want);
    assert.match(tip, /line .*tracks\.scn:5/);
  }
  await page.screenshot({ path: path.join(SHOTS, "report-tracks.png"), fullPage: true });

  // Capacity hidden: the voltage's track and the marks move up into its
  // place; shown again, back where they were.
  const marksTop = async () => Number(await page.$eval("#chart", (c) => c.dataset.marksTop));
  const before = { tr, marks: await marksTop() };
  await page.click("#track-k");
  await nextFrame(page);
  tr = await tracks();
  assert.equal(tr.k.shown, false);
  assert.equal(tr.v.top, before.tr.k.top);
  assert.equal(await marksTop(), before.marks - (before.tr.v.top - before.tr.k.top));
  await page.mouse.move(box.x + xAt(600e6), box.y + yAt(tr.v, 3950000));
  await page.waitForSelector("#tip", { visible: true });
  assert.match(await page.$eval("#tip", (e) => e.textContent), /^3\.950 V at/);
  await page.click("#track-k");
  await nextFrame(page);
  assert.deepEqual(await tracks(), before.tr);
  assert.equal(await marksTop(), before.marks);
  assert.deepEqual(problems, { errors: [], requests: [] });
  await page.close();

  // A kernel log's battery lines give the current (c=, uA): its track, in mA.
  const capture = path.join(WORK, "current.txt");
  fs.writeFileSync(capture, [-250000, -1134400, 310500].map((ua, k) =>
    `<12>[ ${100 + k * 60}.000000] healthd: battery l=${50 + k} v=3900 t=30.0 h=2 st=3 c=${ua} cc=4 chg=`).join("\n") + "\n");
  const chtml = path.join(WORK, "current.html");
  run(["--healthd", capture, "--log", path.join(WORK, "current.log"), "--report", chtml]);
  const c = await openPage(browser, chtml);
  await nextFrame(c.page);
  const ci = Object.fromEntries(JSON.parse(await c.page.$eval("#chart", (e) => e.dataset.tracks)).map((t) => [t.key, t])).i;
  assert.equal(ci.readings, 3);
  assert.ok(ci.shown && ci.lo <= -1134400 && ci.hi >= 310500 && ci.hi - ci.lo <= 2 * (310500 + 1134400), JSON.stringify(ci));
  const cv = await view(c.page);
  const cbox = await (await c.page.$("#chart-canvas")).boundingBox();
  await c.page.mouse.move(cbox.x + cv.x0 + (160e6 - cv.start) / (cv.end - cv.start) * (cv.x1 - cv.x0),
    cbox.y + yAt(ci, -1134400));
  await c.page.waitForSelector("#tip", { visible: true });
  assert.match(await c.page.$eval("#tip", (e) => e.textContent), /^-1134\.400 mA at 160\.000000 s .*\nline .*current\.txt:2$/);
  assert.deepEqual(c.problems, { errors: [], requests: [] });
  await c.page.close();
});

// The view zoomed in from the whole run around `us` until at most `span`
// is in sight; then the tip of the reading of track `key` at `us` with
// `value` there.
async function zoomTo(page, us, span) {
  await page.click("#zoom-all");
  await nextFrame(page);
  let v = await view(page);
  for (let i = 0; i < 30 && v.end - v.start > span; i++) {
    // The toolbar's text of the view may move the chart.
    const box = await (await page.$("#chart-canvas")).boundingBox();
    await page.mouse.move(box.x + v.x0 + (us - v.start) / (v.end - v.start) * (v.x1 - v.x0), box.y + 100);
    await page.mouse.wheel({ deltaY: -1500 });
    await nextFrame(page);
    v = await view(page);
  }
}
async function tipAt(page, key, us, value) {
  const v = await view(page);
  const box = await (await page.$("#chart-canvas")).boundingBox();
  const tr = JSON.parse(await page.$eval("#chart", (c) => c.dataset.tracks)).find((t) => t.key === key);
  await page.mouse.move(box.x + v.x0 + (us - v.start) / (v.end - v.start) * (v.x1 - v.x0),
    box.y + tr.bottom - (value - tr.lo) / (tr.hi - tr.lo) * (tr.bottom - tr.top));
  await page.waitForSelector("#tip", { visible: true });
  return page.$eval("#tip", (e) => e.textContent);
}

test("the readings as the page decodes them: extreme values, gaps, jumps of days, many blocks", async () => {
  // Values at both ends of 32 bits and gaps (none), days apart.
  const scn = path.join(WORK, "extremes.scn");
  fs.writeFileSync(scn, [
    ...unpluggedLoad("set battery status=Discharging capacity=50 voltage_now=2147483647 temp=300 cycle_count=1"),
    "@24h change battery voltage_now=-2147483648 temp=-2147483648",
    "@48h change battery voltage_now=none temp=none",
    "@72h change battery voltage_now=0 temp=2147483647",
    "@96h change battery voltage_now=-1 temp=-1",
    "",
  ].join("\n"));
  const html = path.join(WORK, "extremes.html");
  run(["--log", path.join(WORK, "extremes.log"), "--report", html, scn]);
  const { page, problems } = await openPage(browser, html);
  await nextFrame(page);
  const day = 86400e6;
  for (const [key, us, value, text, line] of [
    ["v", 1 * day, -2147483648, "-2147.483648 V", 5], ["v", 3 * day, 0, "0.000 V", 7], ["v", 4 * day, -1, "-0.000001 V", 8],
    ["t", 1 * day, -2147483648, "-214748364.8 \u00b0C", 5], ["t", 3 * day, 2147483647, "214748364.7 \u00b0C", 7],
    ["t", 4 * day, -1, "-0.1 \u00b0C", 8],
  ]) {
    await zoomTo(page, us, day / 2);
    const tip = await tipAt(page, key, us, value);
    assert.ok(tip.startsWith(`${text} at ${us / 1e6}.000000 s`), `${key} at ${us}: ${tip}`);
    assert.match(tip, new RegExp(`line .*extremes\\.scn:${line}$`));
  }
  const counts = JSON.parse(await page.$eval("#chart", (c) => c.dataset.tracks)).map((t) => t.readings);
  assert.deepEqual(counts.slice(0, 3), [4, 1, 4], "the gap holds no reading; the capacity set once");
  assert.deepEqual(problems, { errors: [], requests: [] });
  await page.close();

  // A kernel log of 60 000 readings, each field changing at every one by
  // differences up and down (the current's past 32 bits), at irregular
  // microseconds and two days' pause half way: several blocks a track.
  let seed = 7;
  const rand = (n) => { seed = (seed * 1103515245 + 12345) % 2147483648; return seed % n; };
  const readings = [];
  let us = 100e6, dc = 250;
  for (let k = 0; k < 60000; k++) {
    us += k === 30000 ? 2 * day : 3e6 + rand(7e6);
    dc = Math.max(-300, Math.min(700, dc + (rand(2) ? 1 : -1) * (1 + rand(30))));
    readings.push({ us, dc, l: 5 + (k * 37) % 95, mv: 3000 + (k % 2) * 700 + rand(600), ua: (k % 2 ? 1 : -1) * (1e9 + rand(1e9)) });
  }
  const capture = path.join(WORK, "blocks.txt");
  fs.writeFileSync(capture, readings.map((r) =>
    `<12>[${Math.floor(r.us / 1e6)}.${String(r.us % 1e6).padStart(6, "0")}] healthd: battery l=${r.l} v=${r.mv} ` +
    `t=${r.dc < 0 ? "-" : ""}${Math.floor(Math.abs(r.dc) / 10)}.${Math.abs(r.dc) % 10} h=2 st=3 c=${r.ua} chg=`).join("\n") + "\n");
  const bhtml = path.join(WORK, "blocks.html");
  run(["--healthd", capture, "--log", path.join(WORK, "blocks.log"), "--report", bhtml]);
  const b = await openPage(browser, bhtml);
  await nextFrame(b.page);
  assert.deepEqual(JSON.parse(await b.page.$eval("#chart", (c) => c.dataset.tracks)).map((t) => t.readings),
    [60000, 60000, 60000, 60000]);
  const time = (us) => `${Math.floor(us / 1e6)}.${String(us % 1e6).padStart(6, "0")} s`;
  for (const k of [0, 29999, 30000, 45678, 59999]) {
    const r = readings[k];
    await zoomTo(b.page, r.us, 40e6);
    for (const [key, value, text] of [["t", r.dc, (r.dc / 10).toFixed(1) + " \u00b0C"], ["k", r.l, r.l + " %"],
      ["v", r.mv * 1000, (r.mv / 1000).toFixed(3) + " V"], ["i", r.ua, (r.ua / 1000).toFixed(3) + " mA"]]) {
      const tip = await tipAt(b.page, key, r.us, value);
      assert.ok(tip.startsWith(`${text} at ${time(r.us)}`), `reading ${k}, ${key}: ${tip}`);
      assert.ok(tip.endsWith(`blocks.txt:${k + 1}`), `reading ${k}, ${key}: ${tip}`);
    }
  }
  assert.deepEqual(b.problems, { errors: [], requests: [] });
  await b.page.close();
});

test("a capture's wall clock: an axis of it under the device time, its boots marked, in the hover", async () => {
  // Logcat's local time without a year or zone: 10:00 at device time 1 s.
  const capture = path.join(WORK, "logcat.txt");
  fs.writeFileSync(capture, [0, 1, 2, 3, 4].map((k) =>
    `01-03 10:${String(k * 10).padStart(2, "0")}:00.000   324   324 W healthd : battery l=${50 + k} v=3800 t=25.${k} h=2 st=3 chg=`).join("\n") + "\n");
  const html = path.join(WORK, "logcat.html");
  run(["--healthd", capture, "--log", path.join(WORK, "logcat.log"), "--report", html]);
  // A reboot half way, as the reboots' test writes one.
  const text = fs.readFileSync(html, "utf8");
  const end = text.indexOf("<script>QE.end=");
  fs.writeFileSync(html, text.slice(0, end) + '<script>D("b",[1801000000,4]);</script>' + text.slice(end));
  const { page, problems } = await openPage(browser, html);
  await nextFrame(page);
  assert.equal(await page.$eval("#wall-axis-title", (e) => e.textContent), "wall clock (the capture's local time; it gives no zone)");
  const ticks = await page.$$eval("#wall-axis .tick", (ts) => ts.map((t) => [Number(t.dataset.timeUs), t.textContent]));
  assert.ok(ticks.length >= 3, JSON.stringify(ticks));
  // Each tick where its wall time falls: HH:MM at 10:00 plus its device
  // time less 1 s; the date on the first.
  for (const [us, label] of ticks) {
    const minutes = (us - 1e6) / 60e6;
    assert.ok(Number.isInteger(minutes), `a tick at ${us}`);
    assert.ok(label.endsWith("10:" + String(minutes).padStart(2, "0")), `${label} at ${us}`);
  }
  assert.match(ticks[0][1], /^01-03 10:\d\d$/);
  const boots = await page.$$eval("#wall-axis .boot", (bs) => bs.map((b) => [Number(b.dataset.timeUs), b.title]));
  assert.deepEqual(boots, [[1e6, "the run starts: 01-03 10:00:00.000000"], [1801e6, "new boot: 01-03 10:30:00.000000"]]);
  const v = await view(page);
  const box = await (await page.$("#chart-canvas")).boundingBox();
  await page.mouse.move(box.x + v.x0 + (601e6 - v.start) / (v.end - v.start) * (v.x1 - v.x0),
    box.y + v.yBottom - (251 - v.lo) / (v.hi - v.lo) * (v.yBottom - v.yTop));
  await page.waitForSelector("#tip", { visible: true });
  assert.match(await page.$eval("#tip", (e) => e.textContent), /^25\.1 °C at 601\.000000 s \(10m01s\), 01-03 10:10:00\.000000\n/);
  await page.screenshot({ path: path.join(SHOTS, "report-wall.png"), fullPage: true });
  assert.deepEqual(problems, { errors: [], requests: [] });
  await page.close();
});

test("a run of days: the table's times whole, the overview picks a range at any zoom", async () => {
  // Records from 100 000 s to about 11 days (a time of seven digits).
  const lines = ["set primary_chg online=0 status=Discharging", "set usb online=0", "load"];
  for (const at of ["@100000s", "@30h", "@1000999s"])
    lines.push(at + " set primary_chg online=1 status=Charging", "change usb online=1", "event 2 sender=chg_type_det",
      "+10 set primary_chg online=0 status=Discharging", "change usb online=0");
  const scn = path.join(WORK, "days.scn");
  fs.writeFileSync(scn, lines.join("\n") + "\n");
  const html = path.join(WORK, "days.html");
  run(["--log", path.join(WORK, "days.log"), "--records", path.join(WORK, "days.jsonl"), "--report", html, scn]);
  const { page, problems } = await openPage(browser, html);
  const cells = await page.$$eval("#records-table tbody tr[data-index]", (trs) => trs.map((tr) =>
    [1, 5].map((i) => ({ text: tr.cells[i].textContent, cut: tr.cells[i].scrollWidth > tr.cells[i].clientWidth }))));
  assert.equal(cells.length, 3);
  assert.match(cells[0][0].text, /^100000\.\d{6}$/);
  assert.match(cells[2][0].text, /^1000\d{3}\.\d{6}$/);
  for (const row of cells) for (const c of row) assert.equal(c.cut, false, c.text + " is cut off");

  // The first view's window fills the strip: a drag across it picks that
  // range; then, zoomed in, a drag beside the window picks one too, a drag
  // of the window pans, and with Shift a drag on the window picks a range.
  await nextFrame(page);
  const whole = await view(page);
  const box = await (await page.$("#overview")).boundingBox();
  const ox = (us) => box.x + whole.x0 + (us - whole.start) / (whole.end - whole.start) * (whole.x1 - whole.x0);
  const drag = async (from, to, shift) => {
    if (shift) await page.keyboard.down("Shift");
    await page.mouse.move(ox(from), box.y + box.height / 2);
    await page.mouse.down();
    await page.mouse.move((ox(from) + ox(to)) / 2, box.y + box.height / 2);
    await page.mouse.move(ox(to), box.y + box.height / 2);
    await page.mouse.up();
    if (shift) await page.keyboard.up("Shift");
    await nextFrame(page);
    return view(page);
  };
  const span = whole.end - whole.start, px = span / (whole.x1 - whole.x0);
  const near = (got, want, what) => assert.ok(Math.abs(got - want) <= 2 * px, `${what}: ${got} for ${want}`);
  let v = await drag(whole.start + span * 0.6, whole.start + span * 0.2);
  near(v.start, whole.start + span * 0.2, "first view, start");
  near(v.end, whole.start + span * 0.6, "first view, end");
  v = await drag(whole.start + span * 0.7, whole.start + span * 0.9);
  near(v.start, whole.start + span * 0.7, "beside the window, start");
  near(v.end, whole.start + span * 0.9, "beside the window, end");
  const before = v;
  v = await drag(whole.start + span * 0.8, whole.start + span * 0.75);
  near(v.end - v.start, before.end - before.start, "a pan keeps the span");
  near(v.start, before.start - span * 0.05, "a pan moves the window");
  v = await drag(v.start + span * 0.05, v.start + span * 0.1, true);
  near(v.end - v.start, span * 0.05, "Shift on the window picks a range");
  // A scenario has no wall clock: no axis of it.
  assert.equal(await page.$("#wall-axis"), null);
  assert.deepEqual(problems, { errors: [], requests: [] });
  await page.screenshot({ path: path.join(SHOTS, "report-days.png"), fullPage: true });
  await page.close();
});

test("an empty run, and a capture with damaged lines, load clean too", async () => {
  const empty = path.join(WORK, "empty.scn");
  fs.writeFileSync(empty, "# nothing happens\n");
  run(["--log", path.join(WORK, "empty.log"), "--records", path.join(WORK, "empty.jsonl"), "--report", path.join(WORK, "empty.html"), empty]);
  let { page, problems } = await openPage(browser, path.join(WORK, "empty.html"));
  assert.deepEqual(problems, { errors: [], requests: [] });
  assert.equal(await page.$eval("#info", (e) => e.textContent), "no data: the run had no steps");
  assert.equal(await page.$$eval("#records-table tbody tr[data-index]", (trs) => trs.length), 0);
  await page.close();

  const capture = path.join(WORK, "damaged.txt");
  fs.writeFileSync(capture, [
    "<12>[  100.000000] healthd: battery l=50 v=3900 t=30.0 h=2 st=2 chg=u",
    "<12>[  160.000000] healthd: battery l=5x v=3900 t=31.0 h=2 st=2 chg=u",
    "<12>[  220.000000] healthd: battery l=52 v=3900 t=32.0 h=2 st=2 chg=u",
    "",
  ].join("\n"));
  run(["--healthd", capture, "--log", path.join(WORK, "damaged.log"), "--records", path.join(WORK, "damaged.jsonl"), "--report", path.join(WORK, "damaged.html")]);
  ({ page, problems } = await openPage(browser, path.join(WORK, "damaged.html")));
  assert.deepEqual(problems, { errors: [], requests: [] });
  const warnings = await page.$$eval("#warnings li", (lis) => lis.map((li) => li.textContent));
  assert.equal(warnings.length, 1);
  assert.match(warnings[0], /damaged\.txt:2: skipped: /);
  assert.match(await page.$eval("#summary-notes", (e) => e.textContent), /lines: 3 read, 2 replayed, 1 skipped/);
  await page.close();
});

test("the index of many captures links every report", async () => {
  const dir = path.join(WORK, "captures");
  fs.mkdirSync(dir);
  const names = ["phone-a", "phone-b", "phone c"];
  names.forEach((name, i) =>
    fs.writeFileSync(path.join(dir, name + ".txt"),
      [0, 1, 2].map((k) => `<12>[ ${100 + k * 60}.000000] healthd: battery l=${50 + k} v=3900 t=${30 + i * 10 + k}.0 h=2 st=2 chg=u`).join("\n") + "\n"));
  const out = path.join(WORK, "out");
  fs.mkdirSync(out);
  run(["--healthd", dir, "--report", path.join(out, "{name}.html")]);
  const { page, problems } = await openPage(browser, path.join(out, "index.html"));
  const links = await page.$$eval("#captures tbody a", (as) => as.map((a) => [a.textContent, a.href]));
  assert.deepEqual(links.map(([text]) => path.basename(text)).sort(), names.map((n) => n + ".txt").sort());
  for (const [, href] of links) assert.ok(fs.existsSync(new URL(href)), href);
  await page.screenshot({ path: path.join(SHOTS, "index.png") });
  assert.deepEqual(problems, { errors: [], requests: [] });
  // A link opens its report, which loads clean too.
  await Promise.all([page.waitForNavigation(), page.click("#captures tbody a")]);
  await page.waitForSelector("body[data-ready='1']");
  assert.deepEqual(problems, { errors: [], requests: [] });
  await page.close();
});

function nextFrame(page) {
  return page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
}
