// SPDX-License-Identifier: GPL-2.0-only
// Headless Chromium for the report tests, the machine's own (Debian's
// chromium): QE_CHROMIUM names it, or the first chromium on PATH.  Nothing
// here downloads a browser.
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { pathToFileURL } from "node:url";
import puppeteer from "puppeteer-core";

export function chromiumPath() {
  if (process.env.QE_CHROMIUM) return process.env.QE_CHROMIUM;
  for (const dir of (process.env.PATH || "").split(path.delimiter))
    for (const name of ["chromium", "chromium-browser"]) {
      const p = path.join(dir || ".", name);
      try {
        fs.accessSync(p, fs.constants.X_OK);
        return p;
      } catch {
        // not here
      }
    }
  throw new Error("no chromium on PATH (apt-get install chromium), or set QE_CHROMIUM");
}

export async function launchBrowser() {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), "qe-chromium-"));
  const args = [
    "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
    "--disable-background-networking", "--disable-component-update", "--disable-sync",
    `--user-data-dir=${profile}`, "--window-size=1280,900",
  ];
  // Chromium's sandbox cannot start as root.
  if (process.getuid?.() === 0) args.push("--no-sandbox");
  const browser = await puppeteer.launch({
    executablePath: chromiumPath(),
    headless: true,
    args,
    defaultViewport: { width: 1280, height: 900 },
    userDataDir: profile,
  });
  const close = browser.close.bind(browser);
  browser.close = async () => {
    await close();
    fs.rmSync(profile, { recursive: true, force: true });
  };
  return browser;
}

// Opens `file` in a new page; `problems` gathers console errors, page errors
// and every request that is not a document of the file system or data: of
// the page itself, from then on.  `timeout` (ms) bounds the load and the
// wait for the page to be ready.
export async function openPage(browser, file, timeout = 30000) {
  const page = await browser.newPage();
  const problems = { errors: [], requests: [] };
  page.on("console", (m) => {
    if (m.type() === "error") problems.errors.push("console: " + m.text());
  });
  page.on("pageerror", (e) => problems.errors.push("page: " + e.message));
  page.on("requestfailed", (r) => {
    if (!r.url().startsWith("data:")) problems.errors.push("request failed: " + r.url());
  });
  page.on("request", (r) => {
    const url = r.url();
    const document = r.isNavigationRequest() && r.frame() === page.mainFrame() && url.startsWith("file:");
    if (!document && !url.startsWith("data:")) problems.requests.push(url);
  });
  await page.goto(pathToFileURL(file).href, { waitUntil: "load", timeout });
  await page.waitForSelector("body[data-ready='1'], body.index", { timeout });
  return { page, problems };
}
