import { launchBrowser } from "./browser.mjs";
const b = await launchBrowser();
const page = await b.newPage();
page.on("console", (m) => console.log(m.text()));
await page.goto("file:///tmp/h22/prof3.html", { waitUntil: "load", timeout: 120000 });
console.log(JSON.stringify(await page.evaluate(() => { const n = performance.getEntriesByType("navigation")[0].toJSON(); const p = performance.getEntriesByType("paint").map(e => [e.name, e.startTime|0]); return { resp: n.responseEnd|0, domInteractive: n.domInteractive|0, dcl: n.domContentLoadedEventStart|0, load: n.loadEventStart|0, p }; })));
await b.close();
