// SPDX-License-Identifier: GPL-2.0-only
// The report's code: builds the timeline, the summary, the warnings and the
// record table from the data the run wrote into the page (QE), and draws
// the timeline again whenever the view moves.  A capture's reboots are
// lines across the timeline and a list in the summary.  Times are
// microseconds of device time; the battery's readings are tracks of their
// own: temperatures in tenths of a degree Celsius, capacity in %, voltage
// in uV, current in uA.
// A comparison of two builds (QE.cmp) shows both runs on the timeline, the
// base's marks and the other's, a row of the differences, the summary of
// both, and a table of the differences whose rows bring each into view.
"use strict";
(async function () {
  const E = QE.end;
  const S = 1e6, MIN = 60 * S, H = 60 * MIN, DAY = 24 * H;
  const KIND = ["raised", "admitted", "uploaded"];
  const STATUS = ["Unknown", "Charging", "Discharging", "Not charging", "Full"];
  const STATUS_COLOUR = ["#9e9e9e", "#43a047", "#fb8c00", "#e53935", "#1e88e5"];
  const OTHER_STATUS_COLOUR = "#6d4c41";
  // The watcher's thresholds as bands (the run wrote them: from, to, label,
  // null for an open end).
  const BAND_FILLS = ["rgba(144,202,249,.6)", "rgba(212,233,251,.6)", "rgba(255,209,153,.6)", "rgba(255,154,147,.6)"];
  const BANDS = QE.bands.map(([from, to, name], i) => ({
    name, from: from === null ? -Infinity : from, to: to === null ? Infinity : to, fill: BAND_FILLS[i % BAND_FILLS.length],
  }));
  const MIN_SPAN = S; // zoomed in down to a second

  const $ = (id) => document.getElementById(id);
  const el = (tag, attrs, text) => {
    const e = document.createElement(tag);
    if (attrs) for (const k in attrs) e.setAttribute(k, attrs[k]);
    if (text !== undefined) e.textContent = text;
    return e;
  };

  // --- time text -------------------------------------------------------
  const pad = (v, n) => String(v).padStart(n, "0");
  // "6605.000000 s": as the log shows a time.
  const logTime = (us) => Math.floor(us / S) + "." + pad(us % S, 6) + " s";
  // "1h50m05s", "45s", "2d12h", "1.25s", with `decimals` of a second.
  function units(us, decimals) {
    if (us === 0) return "0";
    let out = "";
    if (us < 0) { out = "-"; us = -us; }
    const d = Math.floor(us / DAY), h = Math.floor(us / H) % 24, m = Math.floor(us / MIN) % 60;
    const sub = us % MIN;
    const vals = [d, h, m], names = ["d", "h", "m"];
    let last = -1;
    for (let u = 0; u < 3; u++) if (vals[u] !== 0) last = u;
    let started = false;
    for (let u = 0; u < 3; u++) {
      if (!started && vals[u] === 0) continue;
      if (sub === 0 && u > last) break;
      out += (started ? pad(vals[u], 2) : vals[u]) + names[u];
      started = true;
    }
    if (sub !== 0) {
      const whole = Math.floor(sub / S);
      out += started ? pad(whole, 2) : whole;
      if (decimals > 0) {
        let frac = pad(sub % S, 6).slice(0, decimals).replace(/0+$/, "");
        if (frac) out += "." + frac;
      }
      out += "s";
    }
    return out;
  }
  const exact = (us) => units(us, 6);
  // The capture's wall clock (E.wall: device time 0's in microseconds,
  // since 1970 or, without a year, into a year of 366 days when leap; UTC
  // or the capture's own local time, whose zone it does not give).  A time
  // without a year is laid on a year of its length (2000 or 2001) to read
  // its date, and shown without one.
  const WALL = E.wall || null;
  const wallBase = WALL && !WALL.year ? Date.UTC(WALL.leap ? 2000 : 2001, 0, 1) * 1000 : 0;
  const wallParts = (us) => {
    const w = wallBase + WALL.zeroUs + us;
    const ms = Math.floor(w / 1000), d = new Date(ms);
    return { y: d.getUTCFullYear(), mo: d.getUTCMonth() + 1, d: d.getUTCDate(), h: d.getUTCHours(), mi: d.getUTCMinutes(),
      s: d.getUTCSeconds(), us: ((w % S) + S) % S };
  };
  const wallDate = (p) => (WALL.year ? p.y + "-" : "") + pad(p.mo, 2) + "-" + pad(p.d, 2);
  const wallClock = (p, decimals) => pad(p.h, 2) + ":" + pad(p.mi, 2) + ":" + pad(p.s, 2) +
    (decimals > 0 ? "." + pad(p.us, 6).slice(0, decimals) : "");
  const wallText = (us) => { const p = wallParts(us); return wallDate(p) + " " + wallClock(p, 6) + (WALL.utc ? " UTC" : ""); };
  const WALL_TITLE = WALL ? "wall clock (" + (WALL.utc ? "UTC" : "the capture's local time; it gives no zone") + ")" : "";
  const describe = (us) => logTime(us) + " (" + exact(us) + ")" + (WALL ? ", " + wallText(us) : "");
  // A table column's width that holds the longest of `texts` whole (digits
  // are one "ch" wide in the tables' tabular figures), `least` at least: a
  // time from 100 000 s on is wider than a fixed column.
  const fitWidth = (least, texts) => {
    let chars = 0;
    for (const t of texts) chars = Math.max(chars, t.length);
    return "max(" + least + ", calc(" + (chars + 1) + "ch + 18px))";
  };
  function tickStep(span, maxTicks) {
    const steps = [];
    for (let dec = 1; dec < S; dec *= 10) for (const k of [1, 2, 5]) steps.push(k * dec);
    for (const k of [1, 2, 5, 10, 15, 30]) steps.push(k * S);
    for (const k of [1, 2, 5, 10, 15, 30]) steps.push(k * MIN);
    for (const k of [1, 2, 3, 6, 12]) steps.push(k * H);
    for (const k of [1, 2, 7, 14]) steps.push(k * DAY);
    for (const s of steps) if (span / s <= maxTicks) return s;
    for (let dec = 10 * DAY; ; dec *= 10) for (const k of [1, 2, 5]) if (span / (k * dec) <= maxTicks) return k * dec;
  }
  const tickLabel = (t, step) => {
    let decimals = 0;
    for (let unit = S; decimals < 6 && step % unit !== 0; unit /= 10) decimals++;
    const shown = Math.pow(10, 6 - decimals);
    return units(Math.floor(t / shown) * shown, decimals);
  };
  const degrees = (dc) => (dc / 10).toFixed(1) + " \u00b0C";

  // --- the data ----------------------------------------------------------
  // Each track of readings (its data's key and its gaps' key): one raw
  // deflate stream in pieces of [readings, bytes inflated, base64], each
  // piece a block of three columns of zigzag varints, the differences of
  // time, value and line from the reading before; the indices where a new
  // run of readings starts; and the min and max over every aligned block of
  // 2^k readings, for thinning the curve to the pixel columns at any zoom.
  // A track but the temperature's holds only the readings that change and
  // the last of each run of equal ones.
  const base64Bytes = (text) => {
    const bin = atob(text), bytes = new Uint8Array(bin.length);
    for (let i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
    return bytes;
  };
  async function readings(key, gapKey) {
    const pieces = [];
    let n = 0;
    for (const c of QE[key])
      for (let k = 0; k < c.length; k += 3) { pieces.push(c.slice(k, k + 3)); n += c[k]; }
    const T = new Float64Array(n), V = new Int32Array(n), L = new Int32Array(n);
    if (pieces.length) {
      const inflate = new DecompressionStream("deflate-raw");
      const writer = inflate.writable.getWriter();
      // The reader below reports a damaged stream.
      for (const [, , text] of pieces) writer.write(base64Bytes(text)).catch(() => {});
      writer.close().catch(() => {});
      const reader = inflate.readable.getReader();
      let held = [], heldBytes = 0, i = 0, t = 0, v = 0, line = 0;
      for (const [count, bytes] of pieces) {
        while (heldBytes < bytes) {
          const { value, done } = await reader.read();
          if (done) throw new Error(`the ${key} track's data ends before its readings`);
          held.push(value); heldBytes += value.length;
        }
        // The block's bytes in one array, what follows them kept.
        const all = held.length === 1 ? held[0] : new Uint8Array(heldBytes);
        if (held.length > 1) { let at = 0; for (const h of held) { all.set(h, at); at += h.length; } }
        held = bytes < all.length ? [all.subarray(bytes)] : [];
        heldBytes -= bytes;
        const u = all.subarray(0, bytes);
        let at = 0;
        // The next varint, zigzag-decoded, in doubles (exact to 2^53: no
        // 32-bit operator on it).
        const next = () => {
          let x = 0, scale = 1, b;
          do {
            if (at >= u.length) throw new Error(`a block of the ${key} track ends inside its readings`);
            b = u[at++]; x += (b & 127) * scale; scale *= 128;
          } while (b & 128);
          return x % 2 ? -(x + 1) / 2 : x / 2;
        };
        for (let j = i; j < i + count; j++) T[j] = t += next();
        for (let j = i; j < i + count; j++) V[j] = v += next();
        for (let j = i; j < i + count; j++) L[j] = line += next();
        if (at !== u.length) throw new Error(`a block of the ${key} track holds more than its readings`);
        i += count;
      }
      if (heldBytes || !(await reader.read()).done) throw new Error(`the ${key} track's data goes on past its readings`);
    }
    const breaks = [].concat(...QE[gapKey]);
    // Readings from set-up steps show at the run's first time.
    const setup = E.setup ? E.setup[key] : key === "t" ? E.setupReadings : 0;
    for (let i = 0; i < setup; i++) T[i] = Math.max(T[i], E.first);
    QE[key] = QE[gapKey] = null;
    const levels = [];
    let lo = V, hi = V;
    while (lo.length > 1) {
      const m = Math.ceil(lo.length / 2);
      const nlo = new Int32Array(m), nhi = new Int32Array(m);
      for (let j = 0; j < m; j++) {
        const a = 2 * j, b = Math.min(a + 1, lo.length - 1);
        nlo[j] = Math.min(lo[a], lo[b]); nhi[j] = Math.max(hi[a], hi[b]);
      }
      levels.push([nlo, nhi]);
      lo = nlo; hi = nhi;
    }
    return { n, T, V, L, breaks, breakSet: new Set(breaks), setup, levels };
  }
  function rangeMinMax(s, i, j) { // readings [i, j) of s, j > i
    const V = s.V, levels = s.levels;
    let lo = Infinity, hi = -Infinity;
    while (i < j) {
      let k = 0;
      while (k < levels.length && i % (2 << k) === 0 && i + (2 << k) <= j) k++;
      if (k === 0) { lo = Math.min(lo, V[i]); hi = Math.max(hi, V[i]); i++; }
      else { const b = i >> k; lo = Math.min(lo, levels[k - 1][0][b]); hi = Math.max(hi, levels[k - 1][1][b]); i += 1 << k; }
    }
    return [lo, hi];
  }
  // The first index with T[i] >= t (lowerBound) in [0, n].
  function lowerBound(arr, t, len) {
    let a = 0, b = len;
    while (a < b) { const m = (a + b) >> 1; if (arr[m] < t) a = m + 1; else b = m; }
    return a;
  }

  const online = [].concat(...QE.o); // start, end pairs
  const status = [].concat(...QE.s); // start, end, value triplets
  const marks = [[], [], []]; // per kind: objects, in time order
  for (const c of QE.m)
    for (let k = 0; k < c.length; k += 3)
      marks[c[k]].push({ t: c[k + 1], event: c[k + 2] });
  const labelOf = (event) => event === -2 ? "(out of range)" : E.rows[event][1];
  for (const kind of [0, 1]) for (const m of marks[kind]) m.label = labelOf(m.event);
  const records = [];
  for (const c of QE.r)
    for (const r of c) {
      const fields = [];
      for (let k = 0; k < r[6].length; k += 2) fields.push([r[6][k], r[6][k + 1]]);
      records.push({ index: records.length, t: r[0], time: r[1], code: r[2], label: r[3], event: r[4], raised: r[5], fields });
    }
  for (const r of records) marks[2].push({ t: r.t, event: r.event, label: r.label, record: r });
  const warnings = [].concat(...QE.w);
  // A capture's reboots: the new boot's time and first input line, pairs.
  const reboots = [].concat(...QE.b);
  const rebootCount = reboots.length / 2;
  const rebootTimes = Float64Array.from({ length: rebootCount }, (_, i) => reboots[2 * i]);
  QE.m = QE.r = QE.w = QE.b = null;

  // --- a comparison of two builds: the other run's marks and the differences ---
  const C = QE.cmp || null;
  const CHANGE = ["removed", "added", "changed"];
  const CHANGE_COLOUR = ["#c62828", "#2e7d32", "#ef6c00"];
  const diffs = [];
  // The rows of marks under the chart: the run's raised, admitted and
  // uploaded; in a comparison each build's (the base's "\u2212", the other's
  // "+") and the differences.
  const rows = [];
  if (!C) {
    for (let k = 0; k < 3; k++) rows.push({ kind: k, name: KIND[k], ms: marks[k] });
  } else {
    const other = [[], [], []];
    for (let k = 0; k < C.marks.length; k += 3) other[C.marks[k]].push({ t: C.marks[k + 1], event: C.marks[k + 2] });
    for (const kind of [0, 1]) for (const m of other[kind]) m.label = labelOf(m.event);
    for (const [t, label, event, code, f] of C.uploads) {
      const fields = [];
      for (let k = 0; k < f.length; k += 2) fields.push([f[k], f[k + 1]]);
      other[2].push({ t, event, label, record: { code, fields } });
    }
    for (let k = 0; k < 3; k++) rows.push({ kind: k, name: KIND[k] + " \u2212", ms: marks[k] });
    for (let k = 0; k < 3; k++) rows.push({ kind: k, name: KIND[k] + " +", ms: other[k] });
    C.diffs.forEach(([t, what, change, label, at, text, expected], index) =>
      diffs.push({ index, t: Math.max(t, 0), what, change, label, at, text, expected: expected === 1 }));
    rows.push({ kind: 3, name: "differences", ms: diffs });
    C.marks = C.uploads = C.diffs = null;
  }
  for (const row of rows) row.ts = Float64Array.from(row.ms, (m) => m.t);

  // --- the run's range and the temperature axis -----------------------------
  let r0 = E.first, r1 = E.last;
  if (r1 <= r0) r1 = r0 + S;
  if (r0 > 0 && r0 <= (r1 - r0) / 20) r0 = 0;
  // The tracks: the battery's temperature (tenths of a degree), capacity
  // (%), voltage (uV) and current (uA, shown in mA), each on its own axis in its unit, fitted to its
  // readings (at least `least` high, in its values), each shown or hidden
  // from the toolbar; a track without readings is hidden, but for the
  // temperature's, which says there is none.
  const TRACKS = [
    { key: "t", gap: "g", name: "battery temperature", unit: "\u00b0C", scale: 10, least: 20, height: 300, colour: "#1a237e" },
    { key: "k", gap: "K", name: "capacity", unit: "%", scale: 1, least: 5, height: 110, colour: "#2e7d32" },
    { key: "v", gap: "V", name: "voltage", unit: "V", scale: 1e6, least: 50000, height: 110, colour: "#ad1457" },
    { key: "i", gap: "I", name: "current", unit: "mA", scale: 1000, least: 10000, height: 110, colour: "#e65100" },
  ];
  const decoded = await Promise.all(TRACKS.map((tr) => readings(tr.key, tr.gap)));
  for (const tr of TRACKS) {
    tr.s = decoded.shift();
    tr.shown = tr.key === "t" || tr.s.n > 0;
    fitAxis(tr);
  }
  const temp = TRACKS[0], n = temp.s.n;
  // The axis's ends and step (in the track's values) around its readings,
  // ten steps at most, a margin of a twentieth of the span each side.
  function fitAxis(tr) {
    const V = tr.s.V;
    let lo = Infinity, hi = -Infinity;
    for (let i = 0; i < V.length; i++) { if (V[i] < lo) lo = V[i]; if (V[i] > hi) hi = V[i]; }
    if (lo > hi) { lo = tr.key === "t" ? 200 : 0; hi = lo; }
    const margin = Math.max((hi - lo) / 20, (tr.least - (hi - lo)) / 2, 0);
    lo -= margin; hi += margin;
    const maxTicks = tr.height >= 200 ? 10 : 5;
    const units = (hi - lo) / tr.scale;
    let dec = Math.pow(10, Math.floor(Math.log10(units / maxTicks)));
    let step = 0;
    for (; !step; dec *= 10) for (const k of [1, 2, 5]) if (!step && units / (k * dec) <= maxTicks + 1e-9) step = k * dec;
    tr.step = step * tr.scale;
    tr.decimals = Math.max(0, -Math.floor(Math.log10(step) + 1e-9));
    tr.lo = Math.floor(lo / tr.step) * tr.step;
    tr.hi = Math.ceil(hi / tr.step) * tr.step;
    if (tr.hi <= tr.lo) tr.hi = tr.lo + tr.step;
  }
  const valueText = (tr, v) => tr.key === "t" ? degrees(v)
    : tr.key === "v" ? (v % 1000 === 0 ? (v / 1e6).toFixed(3) : (v / 1e6).toFixed(6)) + " V"
    : tr.key === "i" ? (v % 1000 === 0 ? String(v / 1000) : (v / 1000).toFixed(3)) + " mA"
    : v + " %";

  // --- the page's frame --------------------------------------------------------
  const app = el("main", { id: "app" });
  document.body.appendChild(app);
  $("info").textContent = E.any
    ? "device time " + exact(E.first) + " \u2013 " + exact(E.last) + " \u00b7 " + n + " temperature readings" +
      " \u00b7 raised " +
      marks[0].length + ", admitted " + marks[1].length + ", uploaded " + marks[2].length +
      (rebootCount > 0 ? " \u00b7 " + (rebootCount + 1) + " boots" : "") +
      (E.status === 130 ? " \u00b7 interrupted: what ran until then" : "") +
      (C ? " \u00b7 compared with " + C.against + ": " + diffs.length + (diffs.length === 1 ? " difference" : " differences") : "")
    : "no data: the run had no steps";

  const section = (id, title) => {
    const s = el("section", { id });
    if (title) s.appendChild(el("h2", null, title));
    app.appendChild(s);
    return s;
  };
  const tl = section("timeline");
  const bar = el("div", { class: "toolbar" });
  const zoomOut = el("button", { id: "zoom-out", title: "zoom out" }, "\u2212");
  const zoomIn = el("button", { id: "zoom-in", title: "zoom in" }, "+");
  const whole = el("button", { id: "zoom-all", title: "the whole run" }, "whole run");
  const rangeText = el("span", { id: "view-range" });
  bar.append(zoomOut, zoomIn, whole, rangeText);
  const legend = el("div", { class: "legend" });
  const legendItem = (colour, text, border) => {
    const s = el("span");
    const i = el("i");
    i.style.background = colour;
    if (border) i.style.border = border;
    s.append(i, text);
    legend.appendChild(s);
  };
  legendItem("rgba(165,214,167,.7)", "charger online");
  legendItem("#fff", "raised", "1px solid #555");
  legendItem("#8e44ad", "admitted");
  legendItem("#c62828", "uploaded");
  if (C) CHANGE.forEach((c, i) => legendItem(CHANGE_COLOUR[i], c));
  STATUS.forEach((s, i) => legendItem(STATUS_COLOUR[i], s));
  const REBOOT_COLOUR = "#37474f";
  // A reboot's line: a bar down the middle of the legend's box.
  if (rebootCount > 0)
    legendItem("linear-gradient(90deg,transparent 7px," + REBOOT_COLOUR + " 7px 9px,transparent 9px)", "new boot (reboot)");
  bar.appendChild(legend);
  const toggles = el("div", { class: "tracks", id: "tracks" });
  for (const tr of TRACKS) {
    const label = el("label");
    const box = el("input", { type: "checkbox", id: "track-" + tr.key });
    box.checked = tr.shown;
    box.disabled = tr.s.n === 0;
    box.addEventListener("change", () => { tr.shown = box.checked; layout(); ovDrawnWidth = -1; schedule(); });
    const i = el("i");
    i.style.background = tr.colour;
    label.append(box, i, tr.name + " (" + tr.unit + ")");
    toggles.appendChild(label);
  }
  bar.appendChild(toggles);
  tl.appendChild(bar);
  const chart = el("div", { id: "chart", tabindex: "0" });
  const canvas = el("canvas", { id: "chart-canvas" });
  const tip = el("div", { id: "tip" });
  chart.append(canvas, tip);
  const axis = el("div", { id: "axis" });
  const axisTitle = el("div", { id: "axis-title" }, "device time since boot (platform clock); wheel or pinch to zoom, drag to pan");
  // Where the capture has wall time: its clock under the device time, each
  // boot's start marked on it.
  const wallAxis = el("div", { id: "wall-axis" });
  const wallTitle = el("div", { id: "wall-axis-title" }, WALL_TITLE);
  const overview = el("div", { id: "overview", title: "the whole run: drag the window, or drag out a range" });
  const ocanvas = el("canvas", { id: "overview-canvas" });
  const win = el("div", { id: "window" });
  overview.append(ocanvas, win);
  tl.append(chart, axis, axisTitle);
  if (WALL) tl.append(wallAxis, wallTitle);
  tl.append(overview);

  // --- layout -------------------------------------------------------------------
  const LEFT = 92, RIGHT = 28, TOP = 8, TRACK_GAP = 16, ROW_H = 34, STATUS_H = 16;
  // The shown tracks one under the other, then the rows of marks and the
  // status strip.
  let MARKS_TOP = 0, STATUS_TOP = 0, HEIGHT = 0;
  const rowTop = (k) => MARKS_TOP + k * (ROW_H + 4);
  function layout() {
    let top = TOP;
    for (const tr of TRACKS) {
      tr.top = top;
      if (tr.shown) top += tr.height + TRACK_GAP;
    }
    MARKS_TOP = top;
    STATUS_TOP = rowTop(rows.length) + 2;
    HEIGHT = STATUS_TOP + STATUS_H + 6;
  }
  layout();
  const OV_H = 44;
  let W = 800; // css pixels
  let v0 = r0, v1 = r1; // the view
  let selected = null; // the record marked on the timeline
  let selectedDiff = null; // the difference marked on the timeline
  const x = (t) => LEFT + (t - v0) / (v1 - v0) * (W - LEFT - RIGHT);
  const tAt = (px) => v0 + (px - LEFT) / (W - LEFT - RIGHT) * (v1 - v0);
  const yOf = (tr) => (v) => tr.top + tr.height - (v - tr.lo) / (tr.hi - tr.lo) * tr.height;

  function setView(a, b) {
    let span = Math.max(MIN_SPAN, Math.min(b - a, Math.max(r1 - r0, MIN_SPAN)));
    let mid = (a + b) / 2;
    a = mid - span / 2; b = mid + span / 2;
    if (a < r0) { b += r0 - a; a = r0; }
    if (b > r1) { a -= b - r1; b = r1; }
    if (a < r0) a = r0;
    v0 = a; v1 = b;
    schedule();
  }
  function zoomAround(t, factor) {
    setView(t - (t - v0) * factor, t + (v1 - t) * factor);
  }

  let pending = false;
  function schedule() {
    if (pending) return;
    pending = true;
    requestAnimationFrame(() => { pending = false; draw(); });
  }

  // The canvas at W by h CSS pixels, its backing store resized only when
  // that changes (a new one every frame would cost more than the drawing).
  function sizeCanvas(c, h) {
    const dpr = window.devicePixelRatio || 1;
    const w = Math.round(W * dpr), hh = Math.round(h * dpr);
    if (c.width !== w || c.height !== hh) {
      c.style.height = h + "px";
      c.width = w;
      c.height = hh;
    }
    const g = c.getContext("2d");
    g.setTransform(dpr, 0, 0, dpr, 0, 0);
    return g;
  }
  // Label widths, measured once per label and font.
  const widths = new Map();
  const labelWidth = (g, label) => {
    let w = widths.get(label);
    if (w === undefined) { w = g.measureText(label).width; widths.set(label, w); }
    return w;
  };

  // --- drawing ---------------------------------------------------------------------
  function drawCurve(g, s, xf, yf, t0, t1, left, right, withDots) {
    const { n, T, V, breaks, breakSet } = s;
    if (n === 0) return;
    // One reading either side of the view, so the curve runs to its edges.
    let a = Math.max(0, lowerBound(T, t0, n) - 1), b = Math.min(n, lowerBound(T, t1, n) + 1);
    if (b <= a) return;
    const columns = right - left;
    g.beginPath();
    let move = true;
    if (b - a <= 2 * columns) {
      for (let i = a; i < b; i++) {
        if (breakSet.has(i)) move = true;
        const px = xf(T[i]), py = yf(V[i]);
        if (move) g.moveTo(px, py); else g.lineTo(px, py);
        move = false;
      }
      g.stroke();
      if (withDots && b - a <= columns / 4) {
        g.beginPath();
        for (let i = a; i < b; i++) { g.moveTo(xf(T[i]) + 2, yf(V[i])); g.arc(xf(T[i]), yf(V[i]), 2, 0, 2 * Math.PI); }
        g.fill();
      }
      return;
    }
    // Thinned to the pixel columns: a bar per column from its lowest to its
    // highest reading, reaching to the column before's last reading, so
    // the curve stays joined and every spike stays in the picture.  Bars,
    // not a stroked path: a path that doubles back on itself in every
    // column is slow to draw.
    // (Readings out of view take no column.)
    a = lowerBound(T, t0, n);
    b = lowerBound(T, t1, n);
    const lw = g.lineWidth;
    let bi = lowerBound(breaks, a + 1, breaks.length);
    let i = a, prevX = NaN, prevY = NaN;
    g.beginPath(); // across columns without readings: a line, stroked at the end
    for (let c = 0; c < columns && i < b; c++) {
      const j = c === columns - 1 ? b : Math.min(b, lowerBound(T, t0 + (c + 1) / columns * (t1 - t0), n));
      if (j === i) continue;
      while (bi < breaks.length && breaks[bi] <= i) { if (breaks[bi] === i) prevY = NaN; bi++; }
      const px = left + c + 0.5;
      const [lo, hi] = rangeMinMax(s, i, j);
      let top = yf(hi), bottom = yf(lo);
      if (!Number.isNaN(prevY)) {
        if (px - prevX > 1.5) { g.moveTo(prevX, prevY); g.lineTo(px, yf(V[i])); }
        else { top = Math.min(top, prevY); bottom = Math.max(bottom, prevY); }
      }
      g.fillRect(px - lw / 2, top - lw / 2, lw, bottom - top + lw);
      prevX = px;
      prevY = yf(V[j - 1]);
      // A break inside one pixel column is too short to show.
      while (bi < breaks.length && breaks[bi] < j) bi++;
      i = j;
    }
    g.stroke();
  }

  // Spans (start, end[, value] in `arr`, in time order, not overlapping)
  // as rectangles from `top`, `h` high: those in view only, and of those
  // narrower than a pixel one per pixel column, so that a zoomed-out view
  // of thousands draws no more rectangles than it has columns.
  function drawSpans(g, arr, stride, colour, top, h, right) {
    let a = 0, b = arr.length / stride;
    while (a < b) { const m = (a + b) >> 1; if (arr[m * stride + 1] < v0) a = m + 1; else b = m; }
    let lastColumn = -Infinity;
    for (let k = a * stride; k < arr.length && arr[k] <= v1; k += stride) {
      const x0 = Math.max(x(arr[k]), LEFT), x1 = Math.min(x(arr[k + 1]), right);
      if (x1 <= x0) continue;
      if (colour) g.fillStyle = colour(arr[k + 2]);
      if (x1 - x0 >= 1) {
        g.fillRect(x0, top, x1 - x0, h);
        lastColumn = Math.floor(x1);
      } else if (Math.floor(x0) > lastColumn) {
        lastColumn = Math.floor(x0);
        g.fillRect(lastColumn, top, 1, h);
      }
    }
  }

  // A mark's shape added to the current path: a circle (raised), a diamond
  // (admitted), a triangle pointing down at its time (uploaded).
  function markShape(g, kind, px, py) {
    if (kind === 0) { g.moveTo(px + 4, py); g.arc(px, py, 4, 0, 2 * Math.PI); return; }
    if (kind === 1) { g.moveTo(px, py - 5); g.lineTo(px + 5, py); g.lineTo(px, py + 5); g.lineTo(px - 5, py); g.closePath(); return; }
    g.moveTo(px - 5, py - 5); g.lineTo(px + 5, py - 5); g.lineTo(px, py + 4); g.closePath();
  }
  // The differences: a square for a record's, a bar for a log line's, in the
  // colour of its change; a path per kind and colour, one mark per pixel
  // column.
  function drawDifferences(g, ms, a, b, top) {
    for (let what = 0; what < 2; what++)
      for (let change = 0; change < 3; change++) {
        g.beginPath();
        let lastX = -Infinity, any = false;
        for (let i = a; i < b; i++) {
          const d = ms[i];
          if (d.what !== what || d.change !== change) continue;
          const px = x(d.t);
          if (px - lastX < 1) continue;
          lastX = px;
          any = true;
          if (what === 0) g.rect(px - 4, top + 5, 8, 8);
          else g.rect(px - 0.75, top + 2 + change * 4, 1.5, 10);
        }
        if (any) { g.fillStyle = CHANGE_COLOUR[change]; g.fill(); }
      }
  }
  // Every shape of a row in one path, filled (and for raised, outlined) once.
  function paintMarks(g, kind) {
    g.fillStyle = ["#fff", "#8e44ad", "#c62828"][kind];
    g.fill();
    if (kind === 0) { g.strokeStyle = "#555"; g.lineWidth = 1.3; g.stroke(); g.lineWidth = 1; }
  }

  const ticks = [];
  function draw() {
    const g = sizeCanvas(canvas, HEIGHT);
    const right = W - RIGHT;
    g.clearRect(0, 0, W, HEIGHT);
    g.font = "11px sans-serif";
    // Each shown track: charger online, the temperature's bands, its grid
    // and axis.
    for (const tr of TRACKS) {
      if (!tr.shown) continue;
      const y = yOf(tr), bottom = tr.top + tr.height;
      g.fillStyle = "rgba(165,214,167,.45)";
      drawSpans(g, online, 2, null, tr.top, tr.height, right);
      if (tr.key === "t")
        for (const band of BANDS) {
          const from = Math.max(band.from, tr.lo), to = Math.min(band.to, tr.hi);
          if (from >= to) continue;
          g.fillStyle = band.fill;
          g.fillRect(LEFT, y(to), right - LEFT, y(from) - y(to));
          if (y(from) - y(to) < 12) continue;
          g.fillStyle = "#555";
          g.textAlign = "right";
          g.fillText(band.name, right - 4, band.to <= tr.hi ? y(to) + 11 : y(from) - 4);
        }
      g.strokeStyle = "#e2e2e2";
      g.lineWidth = 1;
      g.textAlign = "right";
      g.fillStyle = "#333";
      for (let k = 0, v = tr.lo; v <= tr.hi + 1e-6; v = tr.lo + ++k * tr.step) {
        g.beginPath(); g.moveTo(LEFT, Math.round(y(v)) + 0.5); g.lineTo(right, Math.round(y(v)) + 0.5); g.stroke();
        g.fillText((v / tr.scale).toFixed(tr.decimals), LEFT - 6, y(v) + 4);
      }
      g.save();
      g.translate(LEFT - 52, tr.top + tr.height / 2);
      g.rotate(-Math.PI / 2);
      g.textAlign = "center";
      g.fillStyle = "#555";
      g.fillText(tr.name + " (" + tr.unit + ")", 0, 0);
      g.restore();
      g.strokeStyle = "#888"; g.strokeRect(LEFT + 0.5, tr.top + 0.5, right - LEFT - 1, tr.height - 1);
    }
    // Time grid and the axis's ticks, which follow the zoom.
    const step = tickStep(v1 - v0, Math.max(2, Math.floor((W - LEFT - RIGHT) / 90)));
    axis.textContent = "";
    ticks.length = 0;
    for (let t = Math.ceil(v0 / step) * step; t <= v1; t += step) {
      const px = x(t);
      g.strokeStyle = "#e2e2e2";
      g.beginPath(); g.moveTo(Math.round(px) + 0.5, TOP); g.lineTo(Math.round(px) + 0.5, STATUS_TOP + STATUS_H); g.stroke();
      const label = tickLabel(t, step);
      const d = el("span", { class: "tick", "data-time-us": String(t) }, label);
      d.style.left = px + "px";
      axis.appendChild(d);
      ticks.push(label);
    }
    // The curves, each clipped to its track.
    for (const tr of TRACKS) {
      if (!tr.shown) continue;
      g.save();
      g.beginPath(); g.rect(LEFT, tr.top, right - LEFT, tr.height); g.clip();
      g.strokeStyle = tr.colour; g.fillStyle = tr.colour; g.lineWidth = 1.4; g.lineJoin = "round";
      drawCurve(g, tr.s, x, yOf(tr), v0, v1, LEFT, right, true);
      g.restore();
    }
    if (n === 0 && temp.shown) { g.fillStyle = "#777"; g.textAlign = "center"; g.font = "14px sans-serif"; g.fillText("no battery temperature in this run", (LEFT + right) / 2, temp.top + temp.height / 2); g.font = "11px sans-serif"; }
    // The rows of marks, with a label wherever there is room.
    for (let k = 0; k < rows.length; k++) {
      const top = rowTop(k), row = rows[k];
      g.fillStyle = "#f7f7f7"; g.fillRect(LEFT, top, right - LEFT, ROW_H);
      g.fillStyle = "#444"; g.textAlign = "right"; g.fillText(row.name, LEFT - 6, top + 13);
      const ms = row.ms, ts = row.ts;
      const a = lowerBound(ts, v0, ts.length), b = lowerBound(ts, v1 + 1, ts.length);
      let labelEnd = -Infinity, lastX = -Infinity;
      if (row.kind === 3) {
        drawDifferences(g, ms, a, b, top);
      } else {
        g.beginPath();
        for (let i = a; i < b; i++) {
          const px = x(ms[i].t);
          if (px - lastX >= 1 || i === b - 1) { markShape(g, row.kind, px, top + 9); lastX = px; }
        }
        paintMarks(g, row.kind);
      }
      g.font = "10px monospace"; g.textAlign = "left";
      for (let i = a; i < b; i++) {
        if (!ms[i].label) continue;
        const px = x(ms[i].t);
        const w = labelWidth(g, ms[i].label);
        const lx = Math.max(LEFT - 4, Math.min(px - 2, right - w));
        if (lx >= labelEnd + 6) {
          g.fillStyle = "#333"; g.fillText(ms[i].label, lx, top + 28);
          labelEnd = lx + w;
        }
      }
      g.font = "11px sans-serif";
    }
    // The battery status.
    g.fillStyle = "#444"; g.textAlign = "right"; g.fillText("status", LEFT - 6, STATUS_TOP + 12);
    g.setLineDash([3, 2]); g.strokeStyle = "#bbb"; g.strokeRect(LEFT + 0.5, STATUS_TOP + 0.5, right - LEFT - 1, STATUS_H - 1); g.setLineDash([]);
    drawSpans(g, status, 3, (v) => v >= 0 && v < 5 ? STATUS_COLOUR[v] : OTHER_STATUS_COLOUR, STATUS_TOP, STATUS_H, right);
    if (WALL) drawWallAxis(step);
    // The reboots in view, a dashed line down through the chart, the rows
    // and the status strip (one per pixel column), labelled at the chart's
    // top where there is room.
    {
      const a = lowerBound(rebootTimes, v0, rebootCount), b = lowerBound(rebootTimes, v1 + 1, rebootCount);
      g.strokeStyle = REBOOT_COLOUR; g.lineWidth = 1.5; g.setLineDash([5, 3]);
      g.beginPath();
      let lastColumn = -Infinity;
      for (let i = a; i < b; i++) {
        const px = Math.round(x(rebootTimes[i])) + 0.5;
        if (px === lastColumn) continue;
        lastColumn = px;
        g.moveTo(px, TOP); g.lineTo(px, STATUS_TOP + STATUS_H);
      }
      g.stroke(); g.setLineDash([]); g.lineWidth = 1;
      g.font = "bold 10px sans-serif"; g.textAlign = "left"; g.fillStyle = REBOOT_COLOUR;
      const w = b > a ? g.measureText("new boot").width : 0;
      let labelEnd = -Infinity;
      for (let i = a; i < b; i++) {
        const px = x(rebootTimes[i]);
        const lx = px + 3 + w <= right ? px + 3 : px - 3 - w;
        if (lx < labelEnd + 6) continue;
        g.fillText("new boot", lx, TOP + 12);
        labelEnd = lx + w;
      }
      g.font = "11px sans-serif";
    }
    // The difference picked in its table.
    if (selectedDiff) {
      const px = x(selectedDiff.t);
      if (px >= LEFT && px <= right) {
        g.strokeStyle = "#00838f"; g.lineWidth = 2; g.setLineDash([6, 3]);
        g.beginPath(); g.moveTo(px, TOP); g.lineTo(px, STATUS_TOP + STATUS_H); g.stroke();
        g.setLineDash([]); g.lineWidth = 1;
      }
    }
    // The record picked in the table.
    if (selected) {
      const px = x(selected.t);
      if (px >= LEFT && px <= right) {
        g.strokeStyle = "#ef6c00"; g.lineWidth = 2;
        g.beginPath(); g.moveTo(px, TOP); g.lineTo(px, STATUS_TOP + STATUS_H); g.stroke();
        g.lineWidth = 1;
      }
    }
    // Where the view and the chart are, for anything that reads the page.
    chart.dataset.viewStartUs = String(Math.round(v0));
    chart.dataset.viewEndUs = String(Math.round(v1));
    chart.dataset.x0 = String(LEFT);
    chart.dataset.x1 = String(right);
    chart.dataset.yTop = String(temp.top);
    chart.dataset.yBottom = String(temp.top + temp.height);
    chart.dataset.tempLoDc = String(temp.lo);
    chart.dataset.tempHiDc = String(temp.hi);
    chart.dataset.tracks = JSON.stringify(TRACKS.map((tr) =>
      ({ key: tr.key, shown: tr.shown, top: tr.top, bottom: tr.top + tr.height, lo: tr.lo, hi: tr.hi, readings: tr.s.n })));
    chart.dataset.marksTop = String(MARKS_TOP);
    chart.dataset.rowTops = rows.map((_, k) => rowTop(k)).join(",");
    chart.dataset.rowNames = rows.map((r) => r.name).join(",");
    chart.dataset.rowHeight = String(ROW_H);
    rangeText.textContent = exact(Math.round(v0)) + " \u2013 " + exact(Math.round(v1)) + " (" + exact(Math.round(v1 - v0)) + ")";
    drawOverview();
  }

  // The wall clock's ticks, at whole steps of wall time (the device axis's
  // step, at least a second), the date where it changes; and a mark where
  // each boot starts (the run's first time and every reboot).
  function drawWallAxis(deviceStep) {
    const step = Math.max(deviceStep, S);
    const zero = wallBase + WALL.zeroUs;
    wallAxis.textContent = "";
    let lastDate = "";
    for (let w = Math.ceil((zero + v0) / step) * step; w - zero <= v1; w += step) {
      const t = w - zero, p = wallParts(t);
      const date = wallDate(p);
      const label = (date !== lastDate ? date + " " : "") + (step >= DAY && p.h === 0 && p.mi === 0 ? "" : wallClock(p, 0).slice(0, step % MIN === 0 ? 5 : 8));
      lastDate = date;
      const d = el("span", { class: "tick", "data-time-us": String(t) }, label.trim());
      d.style.left = x(t) + "px";
      wallAxis.appendChild(d);
    }
    const boots = [E.first, ...rebootTimes];
    for (let i = 0; i < boots.length; i++) {
      const t = boots[i];
      if (t < v0 || t > v1) continue;
      const m = el("span", { class: "boot", "data-time-us": String(t), title: (i === 0 ? "the run starts: " : "new boot: ") + wallText(t) }, "\u25b2");
      m.style.left = x(t) + "px";
      wallAxis.appendChild(m);
    }
  }

  let ovDrawnWidth = -1;
  const ox = (t) => LEFT + (t - r0) / (r1 - r0) * (W - LEFT - RIGHT);
  const otAt = (px) => r0 + (px - LEFT) / (W - LEFT - RIGHT) * (r1 - r0);
  function drawOverview() {
    if (ovDrawnWidth !== W) {
      ovDrawnWidth = W;
      const g = sizeCanvas(ocanvas, OV_H);
      const right = W - RIGHT;
      g.fillStyle = "#fafafa"; g.fillRect(LEFT, 0, right - LEFT, OV_H);
      g.fillStyle = "rgba(165,214,167,.6)";
      for (let k = 0; k < online.length; k += 2) g.fillRect(ox(online[k]), 0, Math.max(ox(online[k + 1]) - ox(online[k]), 0.5), OV_H);
      const oy = (dc) => OV_H - 3 - (dc - temp.lo) / (temp.hi - temp.lo) * (OV_H - 6);
      g.strokeStyle = g.fillStyle = "#1a237e"; g.lineWidth = 1;
      drawCurve(g, temp.s, ox, oy, r0, r1, LEFT, right, false);
      g.fillStyle = "#c62828";
      for (const m of marks[2]) g.fillRect(ox(m.t) - 0.5, 0, 1, 4);
      let lastX = -Infinity;
      for (const d of diffs) {
        const px = Math.round(ox(d.t));
        if (px === lastX) continue;
        lastX = px;
        g.fillStyle = CHANGE_COLOUR[d.change];
        g.fillRect(px - 0.5, OV_H - 5, 1, 5);
      }
      g.fillStyle = REBOOT_COLOUR;
      for (let i = 0; i < rebootCount; i++) g.fillRect(ox(rebootTimes[i]) - 0.5, 0, 1, OV_H);
      g.strokeStyle = "#bbb"; g.strokeRect(LEFT + 0.5, 0.5, right - LEFT - 1, OV_H - 1);
      g.fillStyle = "#444"; g.font = "11px sans-serif"; g.textAlign = "right"; g.fillText("whole run", LEFT - 6, OV_H / 2 + 4);
    }
    win.style.left = ox(v0) + "px";
    win.style.width = Math.max(3, ox(v1) - ox(v0)) + "px";
  }

  // --- hovering --------------------------------------------------------------------
  const fieldsText = (fields) => fields.map(([k, v]) => k + "=" + v).join(" ");
  function diffTip(d) {
    return (d.what === 0 ? "record " : "log line ") + CHANGE[d.change] + (d.expected ? " (expected)" : "") +
      (d.label ? " " + d.label : "") + " at " + describe(d.t) + "\nline " + d.at + "\n" + d.text;
  }
  function markTip(kind, m) {
    if (kind === 2)
      return "uploaded " + m.label + " at " + describe(m.t) + "\ncode " + m.record.code + ": " + fieldsText(m.record.fields);
    return KIND[kind] + " " + m.label + (m.event >= 0 ? " (event " + m.event + ")" : "") + " at " + describe(m.t);
  }
  function lineOf(s, i) {
    return i < s.setup ? (QE.world || "the world") + ":" + s.L[i] + " (set up before the run)" : QE.input + ":" + s.L[i];
  }
  function rebootTip(i) {
    return "new boot (reboot) at " + describe(reboots[2 * i]) + "\nline " + QE.input + ":" + reboots[2 * i + 1];
  }
  // What is under the pointer: a reboot's line within a few pixels, over
  // whatever else is there.
  function hover(px, py) {
    const under = hoverData(px, py);
    if (py < TOP || py > STATUS_TOP + STATUS_H) return under;
    const a = lowerBound(rebootTimes, tAt(px - 4), rebootCount), b = lowerBound(rebootTimes, tAt(px + 4), rebootCount);
    let best = -1, bestD = Infinity;
    for (let i = a; i < b; i++) { const d = Math.abs(x(rebootTimes[i]) - px); if (d < bestD) { bestD = d; best = i; } }
    if (best < 0) return under;
    const text = rebootTip(best) + (b - a > 1 ? "\n(" + (b - a) + " reboots here; zoom in to tell them apart)" : "");
    return { text: under ? text + "\n\n" + under.text : text };
  }
  function hoverData(px, py) {
    const right = W - RIGHT;
    if (px < LEFT - 6 || px > right + 6) return null;
    for (const tr of TRACKS) {
      if (!tr.shown || py < tr.top || py > tr.top + tr.height) continue;
      // The reading nearest the pointer, within a few pixels.
      const { n, T, V } = tr.s, y = yOf(tr);
      const a = Math.max(0, lowerBound(T, tAt(px - 6), n)), b = Math.min(n, lowerBound(T, tAt(px + 6), n));
      let best = -1, bestD = Infinity;
      const stride = Math.max(1, Math.floor((b - a) / 20000));
      for (let i = a; i < b; i += stride) {
        const d = Math.hypot(x(T[i]) - px, (y(V[i]) - py) / 4);
        if (d < bestD) { bestD = d; best = i; }
      }
      if (best >= 0)
        return { text: valueText(tr, V[best]) + " at " + describe(T[best]) + "\nline " + lineOf(tr.s, best), reading: best };
      for (let k = 0; k < online.length; k += 2)
        if (online[k] <= tAt(px) && tAt(px) <= online[k + 1]) return { text: "charger online from " + describe(online[k]) + " to " + describe(online[k + 1]) };
      return null;
    }
    for (let k = 0; k < rows.length; k++) {
      const top = rowTop(k), row = rows[k];
      if (py < top || py > top + ROW_H) continue;
      const ts = row.ts;
      const a = lowerBound(ts, tAt(px - 6), ts.length), b = lowerBound(ts, tAt(px + 6), ts.length);
      let best = -1, bestD = Infinity;
      for (let i = a; i < b; i++) { const d = Math.abs(x(ts[i]) - px); if (d < bestD) { bestD = d; best = i; } }
      if (best < 0) return null;
      const count = b - a;
      const text = row.kind === 3 ? diffTip(row.ms[best]) : (C ? (k < 3 ? "base: " : "against: ") : "") + markTip(row.kind, row.ms[best]);
      return { text: text + (count > 1 ? "\n(" + count + " marks here; zoom in to tell them apart)" : "") };
    }
    if (py >= STATUS_TOP && py <= STATUS_TOP + STATUS_H) {
      const t = tAt(px);
      for (let k = 0; k < status.length; k += 3)
        if (status[k] <= t && t <= status[k + 1]) {
          const v = status[k + 2];
          return { text: (v >= 0 && v < 5 ? STATUS[v] : "status " + v) + " from " + describe(status[k]) + " to " + describe(status[k + 1]) };
        }
    }
    return null;
  }
  function showTip(ev) {
    const box = canvas.getBoundingClientRect();
    const px = ev.clientX - box.left, py = ev.clientY - box.top;
    const h = hover(px, py);
    if (!h) { tip.style.display = "none"; return; }
    tip.textContent = h.text;
    tip.style.display = "block";
    const left = px + 14 + tip.offsetWidth > W ? px - 14 - tip.offsetWidth : px + 14;
    tip.style.left = Math.max(0, left) + "px";
    tip.style.top = py + 14 + "px";
  }

  // --- zoom and pan ----------------------------------------------------------------
  canvas.addEventListener("wheel", (ev) => {
    ev.preventDefault();
    const box = canvas.getBoundingClientRect();
    // A trackpad's pinch comes as a wheel with ctrlKey; both zoom.
    const delta = ev.deltaMode === 1 ? ev.deltaY * 16 : ev.deltaY;
    if (Math.abs(ev.deltaX) > Math.abs(delta) && !ev.ctrlKey) {
      const dt = ev.deltaX / (W - LEFT - RIGHT) * (v1 - v0);
      setView(v0 + dt, v1 + dt);
    } else {
      zoomAround(tAt(ev.clientX - box.left), Math.exp(delta * (ev.ctrlKey ? 0.01 : 0.002)));
    }
  }, { passive: false });
  const pointers = new Map();
  let drag = null, pinch = null;
  canvas.addEventListener("pointerdown", (ev) => {
    canvas.setPointerCapture(ev.pointerId);
    pointers.set(ev.pointerId, ev.clientX);
    if (pointers.size === 2) {
      const [a, b] = [...pointers.values()];
      const box = canvas.getBoundingClientRect();
      pinch = { d: Math.abs(a - b) || 1, t: tAt((a + b) / 2 - box.left), v0, v1 };
      drag = null;
    } else {
      drag = { x: ev.clientX, v0, v1, moved: false };
      chart.classList.add("panning");
    }
  });
  canvas.addEventListener("pointermove", (ev) => {
    if (pointers.has(ev.pointerId)) pointers.set(ev.pointerId, ev.clientX);
    if (pinch && pointers.size === 2) {
      const [a, b] = [...pointers.values()];
      const f = pinch.d / (Math.abs(a - b) || 1);
      setView(pinch.t - (pinch.t - pinch.v0) * f, pinch.t + (pinch.v1 - pinch.t) * f);
      return;
    }
    if (drag) {
      const dx = ev.clientX - drag.x;
      if (Math.abs(dx) > 2) drag.moved = true;
      const dt = -dx / (W - LEFT - RIGHT) * (drag.v1 - drag.v0);
      setView(drag.v0 + dt, drag.v1 + dt);
      tip.style.display = "none";
      return;
    }
    showTip(ev);
  });
  const release = (ev) => {
    pointers.delete(ev.pointerId);
    if (pointers.size < 2) pinch = null;
    if (pointers.size === 0) { drag = null; chart.classList.remove("panning"); }
  };
  canvas.addEventListener("pointerup", release);
  canvas.addEventListener("pointercancel", release);
  canvas.addEventListener("pointerleave", () => { if (!drag) tip.style.display = "none"; });
  chart.addEventListener("keydown", (ev) => {
    const span = v1 - v0, mid = (v0 + v1) / 2;
    if (ev.key === "+" || ev.key === "=") zoomAround(mid, 0.5);
    else if (ev.key === "-") zoomAround(mid, 2);
    else if (ev.key === "ArrowLeft") setView(v0 - span / 10, v1 - span / 10);
    else if (ev.key === "ArrowRight") setView(v0 + span / 10, v1 + span / 10);
    else return;
    ev.preventDefault();
  });
  zoomIn.addEventListener("click", () => zoomAround((v0 + v1) / 2, 0.5));
  zoomOut.addEventListener("click", () => zoomAround((v0 + v1) / 2, 2));
  whole.addEventListener("click", () => setView(r0, r1));
  // The overview: drag the window to pan, drag elsewhere (or anywhere with
  // Shift held) to pick a range.  A window over the whole run has nowhere
  // to pan, so a drag on it picks a range too: the first view's window
  // fills the strip.
  let odrag = null;
  overview.addEventListener("pointerdown", (ev) => {
    overview.setPointerCapture(ev.pointerId);
    const box = overview.getBoundingClientRect();
    const t = otAt(ev.clientX - box.left);
    const pan = ev.target === win && !ev.shiftKey && v1 - v0 < r1 - r0;
    odrag = pan ? { pan: true, t, v0, v1 } : { pan: false, t };
  });
  overview.addEventListener("pointermove", (ev) => {
    if (!odrag) return;
    const box = overview.getBoundingClientRect();
    const t = otAt(ev.clientX - box.left);
    if (odrag.pan) setView(odrag.v0 + t - odrag.t, odrag.v1 + t - odrag.t);
    else setView(Math.min(t, odrag.t), Math.max(t, odrag.t));
  });
  overview.addEventListener("pointerup", (ev) => {
    if (odrag && !odrag.pan) {
      const box = overview.getBoundingClientRect();
      const t = otAt(ev.clientX - box.left);
      // A click without a drag centres the view there.
      if (Math.abs(ox(t) - ox(odrag.t)) < 3) setView(t - (v1 - v0) / 2, t + (v1 - v0) / 2);
    }
    odrag = null;
  });
  // The chart's width is read when it changes, never in a frame: reading
  // it there would lay out the whole page, record table and all, each time.
  const measure = () => Math.max(400, chart.clientWidth);
  W = measure();
  new ResizeObserver(() => {
    const w = measure();
    if (w !== W) { W = w; ovDrawnWidth = -1; schedule(); }
  }).observe(chart);

  // --- summary and warnings ------------------------------------------------------
  const sum = section("summary", "Summary");
  const st = el("table", { id: "summary-table" });
  const head = el("tr");
  for (const [h, cls] of [["event", "num"], ["label"], ["raised", "num"], ["accepted", "num"], ["admitted", "num"], ["uploaded", "num"], ["off"]])
    head.appendChild(el("th", cls ? { class: cls } : null, h));
  st.appendChild(el("thead")).appendChild(head);
  const sb = st.appendChild(el("tbody"));
  // In a comparison each count is the base's / the other's, a row where
  // they differ marked.
  E.rows.forEach((r, n) => {
    const tr = el("tr");
    const o = C ? C.rows[n] : null;
    const shown = (v, i) => i === 6 ? (v ? "yes" : "no") : String(v);
    r.forEach((v, i) => tr.appendChild(el("td", i === 1 || i === 6 ? null : { class: "num" },
      o && i >= 2 ? shown(v, i) + " / " + shown(o[i], i) : shown(v, i))));
    if (o && r.some((v, i) => i >= 2 && v !== o[i])) tr.classList.add("differs");
    sb.appendChild(tr);
  });
  if (C) sum.appendChild(el("p", { class: "muted" }, "each count: base " + C.base + " / against " + C.against));
  sum.appendChild(st);
  const notes = el("div", { id: "summary-notes" });
  for (const line of E.notes) notes.appendChild(el("div", null, line));
  if (E.outOfRange) notes.appendChild(el("div", null, "raised out of range: " + E.outOfRange));
  notes.appendChild(el("div", null, "records written: " + E.records));
  sum.appendChild(notes);
  // A list of `count` items: the first two thousand made at once, the rest
  // when asked.
  const longList = (parent, id, count, text) => {
    const ol = el("ol", id ? { id } : null);
    const show = (from, to) => { for (let i = from; i < to; i++) ol.appendChild(el("li", null, text(i))); };
    const FIRST = 2000;
    show(0, Math.min(FIRST, count));
    parent.appendChild(ol);
    if (count > FIRST) {
      const more = el("button", null, "show all " + count);
      more.addEventListener("click", () => { show(FIRST, count); more.remove(); });
      parent.appendChild(more);
    }
  };
  // Each reboot, with the new boot's first line.
  if (rebootCount > 0) {
    sum.appendChild(el("h3", null, "Reboots (" + rebootCount + ")"));
    longList(sum, "reboots", rebootCount, (i) => "new boot at " + describe(reboots[2 * i]) + ", line " + QE.input + ":" + reboots[2 * i + 1]);
  }

  // --- the differences of a comparison -------------------------------------------------
  if (C) {
    const ds = section("differences", "Differences (" + diffs.length + ")");
    if (diffs.length === 0) ds.appendChild(el("p", { class: "muted" }, "none: the two builds agree on every record and log line"));
    const dwrap = el("div", { id: "diffs-wrap" });
    const dt = el("table", { id: "diffs-table" });
    const dcols = el("colgroup");
    const dtimes = diffs.map((d) => logTime(d.t).replace(/ s$/, ""));
    for (const w of ["4em", fitWidth("9em", dtimes), "5em", "7em", "10em", "", "12em"]) {
      const c = el("col");
      if (w) c.style.width = w;
      dcols.appendChild(c);
    }
    dt.appendChild(dcols);
    const dhead = el("tr");
    for (const [h, cls] of [["#", "num"], ["time (s)", "num"], ["what"], ["change"], ["label"], ["record or line"], ["input line"]])
      dhead.appendChild(el("th", cls ? { class: cls } : null, h));
    dt.appendChild(el("thead")).appendChild(dhead);
    const dbody = dt.appendChild(el("tbody"));
    dwrap.appendChild(dt);
    if (diffs.length > 0) ds.appendChild(dwrap);
    // As the records' table: only the rows in sight are made.
    const DROW = 22, DOVERSCAN = 30;
    let drendered = [-1, -1];
    const makeDiffRow = (d) => {
      const tr = el("tr", { class: "change-" + CHANGE[d.change] });
      tr.dataset.index = String(d.index);
      tr.dataset.timeUs = String(d.t);
      if (selectedDiff === d) tr.classList.add("selected");
      tr.appendChild(el("td", { class: "num" }, String(d.index + 1)));
      tr.appendChild(el("td", { class: "num" }, logTime(d.t).replace(/ s$/, "")));
      tr.appendChild(el("td", null, d.what === 0 ? "record" : "log"));
      tr.appendChild(el("td", null, CHANGE[d.change] + (d.expected ? " (expected)" : "")));
      tr.appendChild(el("td", null, d.label));
      tr.appendChild(el("td", { class: "text", title: d.text }, d.text));
      tr.appendChild(el("td", null, d.at));
      return tr;
    };
    const dspacer = (h) => {
      const tr = el("tr", { class: "spacer", "aria-hidden": "true" });
      tr.style.height = h + "px";
      tr.appendChild(el("td", { colspan: "7" }));
      return tr;
    };
    const renderDiffs = (force) => {
      const top = Math.max(0, dwrap.scrollTop - DROW);
      const first = Math.max(0, Math.floor(top / DROW) - DOVERSCAN);
      const last = Math.min(diffs.length, Math.ceil((top + (dwrap.clientHeight || 520)) / DROW) + DOVERSCAN);
      if (!force && first === drendered[0] && last === drendered[1]) return;
      drendered = [first, last];
      const f = document.createDocumentFragment();
      if (first > 0) f.appendChild(dspacer(first * DROW));
      for (let i = first; i < last; i++) f.appendChild(makeDiffRow(diffs[i]));
      if (last < diffs.length) f.appendChild(dspacer((diffs.length - last) * DROW));
      dbody.replaceChildren(f);
    };
    dwrap.addEventListener("scroll", () => renderDiffs(false), { passive: true });
    // A row clicked: its time in the middle of the view (ten minutes
    // around it from a wider view), marked on the timeline.
    dbody.addEventListener("click", (ev) => {
      const tr = ev.target.closest("tr[data-index]");
      if (!tr) return;
      const d = C.byIndex[Number(tr.dataset.index)];
      for (const o of dbody.querySelectorAll("tr.selected")) o.classList.remove("selected");
      tr.classList.add("selected");
      selectedDiff = d;
      chart.dataset.selectedDiffUs = String(d.t);
      const span = Math.min(v1 - v0, 10 * MIN);
      setView(d.t - span / 2, d.t + span / 2);
      chart.scrollIntoView({ block: "nearest" });
    });
    C.byIndex = [];
    for (const d of diffs) C.byIndex[d.index] = d;
    renderDiffs(true);
  }

  const warn = section("warnings", "Warnings (" + warnings.length + ")");
  if (warnings.length === 0) warn.appendChild(el("p", { class: "muted" }, "none: every line was read"));
  else longList(warn, null, warnings.length, (i) => warnings[i]);

  // --- the records -------------------------------------------------------------------
  const rec = section("records", "Uploaded records (" + records.length + ")");
  const rbar = el("div", { class: "records-bar" });
  const filter = el("select", { id: "label-filter" });
  filter.appendChild(el("option", { value: "" }, "every label"));
  const labelCounts = new Map();
  for (const r of records) labelCounts.set(r.label, (labelCounts.get(r.label) || 0) + 1);
  for (const [label, count] of [...labelCounts].sort((a, b) => a[0] < b[0] ? -1 : a[0] > b[0] ? 1 : 0)) {
    const o = el("option", null, label + " (" + count + ")");
    o.value = label;
    filter.appendChild(o);
  }
  const shownCount = el("span", { id: "records-shown", class: "muted" });
  rbar.append("label: ", filter, shownCount);
  rec.appendChild(rbar);
  const wrap = el("div", { id: "records-wrap" });
  const rt = el("table", { id: "records-table" });
  const cols = el("colgroup");
  const times = records.map((r) => r.time.replace(/ s$/, ""));
  const raisedTimes = records.map((r) => r.raised >= 0 ? logTime(r.raised).replace(/ s$/, "") : "");
  for (const w of ["4em", fitWidth("9em", times), "7em", "11em", "", fitWidth("9em", raisedTimes)]) {
    const c = el("col");
    if (w) c.style.width = w;
    cols.appendChild(c);
  }
  rt.appendChild(cols);
  const rhead = el("tr");
  const columns = [["#", "num"], ["time (s)", "num sortable", "t"], ["code", "num sortable", "code"], ["label"], ["fields"], ["raised at (s)", "num"]];
  const headers = {};
  for (const [h, cls, key] of columns) {
    const th = el("th", cls ? { class: cls } : null, h);
    if (key) { th.dataset.sort = key; headers[key] = th; }
    rhead.appendChild(th);
  }
  rt.appendChild(el("thead")).appendChild(rhead);
  const rbody = rt.appendChild(el("tbody"));
  wrap.appendChild(rt);
  rec.appendChild(wrap);
  if (records.length === 0) rec.appendChild(el("p", { class: "muted" }, "no record was uploaded"));

  // Every record is in the table, in the order and filter chosen, but only
  // the rows in sight of its scrolled box are made (rows of one fixed
  // height, spacers above and below): laying out ten thousand rows would
  // cost the page seconds to open.
  const ROW = 22, OVERSCAN = 30;
  let sortKey = "t", sortDir = 1;
  let shown = records.slice(); // the records in the table's order, filtered
  let rendered = [-1, -1];
  const makeRow = (r) => {
    const tr = el("tr");
    tr.dataset.index = String(r.index);
    tr.dataset.timeUs = String(r.t);
    if (selected === r) tr.classList.add("selected");
    const fields = fieldsText(r.fields);
    tr.appendChild(el("td", { class: "num" }, String(r.index + 1)));
    tr.appendChild(el("td", { class: "num" }, r.time.replace(/ s$/, "")));
    tr.appendChild(el("td", { class: "num" }, String(r.code)));
    tr.appendChild(el("td", null, r.label));
    tr.appendChild(el("td", { class: "fields", title: fields }, fields));
    tr.appendChild(el("td", { class: "num" }, r.raised >= 0 ? logTime(r.raised).replace(/ s$/, "") : "\u2013"));
    return tr;
  };
  const spacer = (h) => {
    const tr = el("tr", { class: "spacer", "aria-hidden": "true" });
    const td = el("td", { colspan: "6" });
    tr.style.height = h + "px";
    tr.appendChild(td);
    return tr;
  };
  function renderRows(force) {
    const top = Math.max(0, wrap.scrollTop - ROW); // the sticky head's row
    const first = Math.max(0, Math.floor(top / ROW) - OVERSCAN);
    const last = Math.min(shown.length, Math.ceil((top + (wrap.clientHeight || 520)) / ROW) + OVERSCAN);
    if (!force && first === rendered[0] && last === rendered[1]) return;
    rendered = [first, last];
    const f = document.createDocumentFragment();
    if (first > 0) f.appendChild(spacer(first * ROW));
    for (let i = first; i < last; i++) f.appendChild(makeRow(shown[i]));
    if (last < shown.length) f.appendChild(spacer((shown.length - last) * ROW));
    rbody.replaceChildren(f);
  }
  wrap.addEventListener("scroll", () => renderRows(false), { passive: true });
  function refresh() {
    const want = filter.value;
    shown = records.filter((r) => !want || r.label === want);
    shown.sort((a, b) => (a[sortKey] - b[sortKey]) * sortDir || (a.index - b.index) * sortDir);
    for (const k in headers) headers[k].classList.remove("sorted-asc", "sorted-desc");
    headers[sortKey].classList.add(sortDir > 0 ? "sorted-asc" : "sorted-desc");
    shownCount.textContent = shown.length + " of " + records.length + " shown";
    wrap.scrollTop = 0;
    renderRows(true);
  }
  for (const k in headers)
    headers[k].addEventListener("click", () => {
      sortDir = sortKey === k ? -sortDir : 1;
      sortKey = k;
      refresh();
    });
  filter.addEventListener("change", refresh);
  // A row clicked: its time in the middle of the view (zoomed in to ten
  // minutes around it from a wider view) and marked on the timeline.
  rbody.addEventListener("click", (ev) => {
    const tr = ev.target.closest("tr[data-index]");
    if (!tr) return;
    const r = records[Number(tr.dataset.index)];
    for (const other of rbody.querySelectorAll("tr.selected")) other.classList.remove("selected");
    tr.classList.add("selected");
    selected = r;
    chart.dataset.selectedUs = String(r.t);
    const span = Math.min(v1 - v0, 10 * MIN);
    setView(r.t - span / 2, r.t + span / 2);
    chart.scrollIntoView({ block: "nearest" });
  });
  refresh();
  document.body.dataset.ready = "1";
  draw();
})();
