// SPDX-License-Identifier: GPL-2.0-only
// Opens one report in headless Chromium and measures it as a person would
// feel it: the time from the start of loading until the page is drawn and
// ready, then the time of redrawing the timeline after zooming in by the
// wheel, and after a click on the last row of the record table.
//
//   node tests/browser/measure.mjs REPORT.html
import path from "node:path";
import { launchBrowser, openPage } from "./browser.mjs";

const file = process.argv[2];
if (!file) {
  console.error("usage: node tests/browser/measure.mjs REPORT.html");
  process.exit(2);
}
const browser = await launchBrowser();
try {
  const started = Date.now();
  const { page, problems } = await openPage(browser, path.resolve(file));
  const loaded = Date.now() - started;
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
    jsHeapMiB: +(heap / 1048576).toFixed(1), problems,
  }));
  await page.close();
} finally {
  await browser.close();
}
