// SPDX-License-Identifier: GPL-2.0-only
// The README's picture of a report: REPORT.html in headless Chromium at
// 1200x700, record ROW picked in the table with the whole run in view, the
// pointer on the reading at TIME seconds (TEMP tenths of a degree), saved
// as OUT.png.
//
//   node tests/browser/screenshot.mjs REPORT.html OUT.png ROW TIME TEMP
import path from "node:path";
import { launchBrowser, openPage } from "./browser.mjs";

const [file, png, row, time, temp] = process.argv.slice(2);
if (!temp) {
  console.error("usage: node tests/browser/screenshot.mjs REPORT.html OUT.png ROW TIME TEMP");
  process.exit(2);
}
const browser = await launchBrowser();
try {
  const { page, problems } = await openPage(browser, path.resolve(file));
  await page.setViewport({ width: 1200, height: 700 });
  const frame = () => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  await frame();
  await page.click(`#records-table tbody tr[data-index="${row}"]`);
  await page.click("#zoom-all");
  await page.evaluate(() => window.scrollTo(0, 0));
  await frame();
  const d = await page.$eval("#chart", (c) => ({ ...c.dataset }));
  const box = await (await page.$("#chart-canvas")).boundingBox();
  const x = +d.x0 + (time * 1e6 - d.viewStartUs) / (d.viewEndUs - d.viewStartUs) * (d.x1 - d.x0);
  const y = +d.yBottom - (temp - d.tempLoDc) / (d.tempHiDc - d.tempLoDc) * (d.yBottom - d.yTop);
  await page.mouse.move(box.x + x, box.y + y);
  await page.waitForSelector("#tip", { visible: true });
  await page.screenshot({ path: png });
  if (problems.errors.length || problems.requests.length) throw new Error(JSON.stringify(problems));
} finally {
  await browser.close();
}
