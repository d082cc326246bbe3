// SPDX-License-Identifier: GPL-2.0-only
// Opens one report in headless Chromium and measures it as a person would
// feel it: the time from the start of loading until the page is drawn and
// ready, then the time of redrawing the timeline after zooming in by the
// wheel, and after a click on the last row of the record table; and the
// memory of the page's renderer process: its peak resident set (VmHWM, from
// /proc) and what it holds once ready.
//
//   node tests/browser/measure.mjs REPORT.html
import fs from "node:fs";
import path from "node:path";
import { launchBrowser, openPage } from "./browser.mjs";

const file = process.argv[2];
if (!file) {
  console.error("usage: node tests/browser/measure.mjs REPORT.html");
  process.exit(2);
}
// The renderer processes under the browser's (Chromium's zygote starts
// them): [pid, VmHWM KiB, VmRSS KiB] each.
function renderers(root) {
  const parent = new Map();
  for (const pid of fs.readdirSync("/proc").filter((d) => /^\d+$/.test(d))) {
    try {
      parent.set(pid, fs.readFileSync(`/proc/${pid}/stat`, "utf8").replace(/^.*\) /, "").split(" ")[1]);
    } catch {
      // gone
    }
  }
  const under = (pid) => { for (let p = pid; p && p !== "0" && p !== "1"; p = parent.get(p)) if (p === String(root)) return true; return false; };
  const out = [];
  for (const pid of parent.keys()) {
    try {
      if (!under(pid) || !fs.readFileSync(`/proc/${pid}/cmdline`, "utf8").includes("--type=renderer")) continue;
      const status = fs.readFileSync(`/proc/${pid}/status`, "utf8");
      const kib = (k) => Number((status.match(new RegExp(`^${k}:\\s+(\\d+)`, "m")) || [0, 0])[1]);
      out.push([pid, kib("VmHWM"), kib("VmRSS")]);
    } catch {
      // gone
    }
  }
  return out;
}

const browser = await launchBrowser();
try {
  const started = Date.now();
  const { page, problems } = await openPage(browser, path.resolve(file), 600000);
  const loaded = Date.now() - started;
  // The page's renderer: the one that holds the most.
  const [, peakKiB, readyKiB] = renderers(browser.process().pid).reduce((a, b) => (b[1] > a[1] ? b : a), [0, 0, 0]);
  const timing = await page.evaluate(() => {
    const nav = performance.getEntriesByType("navigation")[0];
    return { domContentLoaded: nav.domContentLoadedEventEnd, load: nav.loadEventEnd };
  });
  const frame = () => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  const box = await (await page.$("#chart-canvas")).boundingBox();
  await page.mouse.move(box.x + box.width / 2, box.y + 100);
  const zooms = [];
  for (let i = 0; i < 10; i++) {
    const t0 = Date.now();
    await page.mouse.wheel({ deltaY: -300 });
    await frame();
    zooms.push(Date.now() - t0);
  }
  const records = await page.$eval("#records-shown", (e) => e.textContent);
  // The last record: the table scrolled to its end, its last row clicked.
  await page.$eval("#records-wrap", (w) => { w.scrollTop = w.scrollHeight; w.dispatchEvent(new Event("scroll")); });
  await frame();
  const shown = await page.$$("#records-table tbody tr[data-index]");
  const t0 = Date.now();
  await shown[shown.length - 1].click();
  await frame();
  const click = Date.now() - t0;
  const heap = await page.evaluate(() => (performance.memory ? performance.memory.usedJSHeapSize : 0));
  console.log(JSON.stringify({
    file, records, readyMs: loaded, domContentLoadedMs: Math.round(timing.domContentLoaded), loadMs: Math.round(timing.load),
    zoomFrameMs: { max: Math.max(...zooms), median: zooms.sort((a, b) => a - b)[5] }, rowClickMs: click,
    jsHeapMiB: +(heap / 1048576).toFixed(1), rendererPeakMiB: +(peakKiB / 1024).toFixed(1),
    rendererReadyMiB: +(readyKiB / 1024).toFixed(1), problems,
  }));
  await page.close();
} finally {
  await browser.close();
}
