// QUELMO Viewer: the night at a glance. A card under the spectrum plots
// shows the spectra folder over the whole night (a spectrogram and the
// integrated intensities of the main auroral emissions), marks the frame on
// screen and the loop, and moves to the frame under a click. Its readout
// line tells the time under the pointer, and what the time field
// (time-field.js) and the exports (export.js) beside it have to say. Built
// from the spectra the index holds in memory; viewer.js calls in through
// overviewFolderShown, overviewFrameShown, overviewLoopChanged and
// setupOverview. Its colours and font come from theme.js, its lines from
// lines.js.
"use strict";

// ---- Constants ----

const OVERVIEW_COLLAPSED_KEY = "quelmo-overview-collapsed";
const OVERVIEW_SERIES_KEY = "quelmo-overview-series";
const OVERVIEW_ROWS = 200;            // wavelength bins of the spectrogram
const OVERVIEW_GAP_FACTOR = 1.5;      // a pause longer than this many cadences stays a gap
const OVERVIEW_DEFAULT_SPAN = 60000;  // ms a lone frame covers when no cadence can be taken
const OVERVIEW_SCALE_QUANTILE = 0.999; // brightest bins above this share saturate the colour map
const OVERVIEW_MARGIN = { left: 52, right: 40 };  // css px beside the plot area of both canvases
const OVERVIEW_AXIS_HEIGHT = 16;      // css px of time ticks under the series
const OVERVIEW_TICK_SPACING = 90;     // css px wanted at least between two time ticks
const OVERVIEW_BG = themeValue("--image-bg");
const OVERVIEW_GRID = themeValue("--grid");
const OVERVIEW_TEXT = themeValue("--muted");
const OVERVIEW_FONT = "10px " + themeValue("--font-family");
const TIME_TICK_STEPS = [1, 2, 5, 10, 15, 30, 60, 120, 180, 360].map((minutes) => minutes * 60000);

// Integrated intensity of a line: the sum of (intensity − continuum) × sample
// step over the line window, the continuum running straight between the
// mean intensities of the two side windows. Windows in Å. Each series is
// named and coloured as the catalogue's line at its wavelength.
const OVERVIEW_EMISSIONS = [
  { id: "oi5577", wavelength: 5577, short: "5577", line: [5572, 5582], sides: [[5555, 5565], [5590, 5600]] },
  { id: "oi6300", wavelength: 6300, short: "6300", line: [6295, 6305], sides: [[6275, 6285], [6315, 6325]] },
  { id: "n2p4278", wavelength: 4278, short: "4278", line: [4270, 4286], sides: [[4250, 4260], [4295, 4305]] },
  { id: "ha6563", wavelength: 6563, short: "Hα", line: [6555, 6571], sides: [[6535, 6545], [6580, 6590]] },
].map((emission) => {
  const line = emissionAt(emission.wavelength);
  return { ...emission, label: line.name + " " + line.wavelength, color: line.color };
});
const OVERVIEW_RATIO = { id: "ratio", label: "6300/5577", short: "6300/5577", color: themeValue("--text"), over: "oi6300", under: "oi5577" };

// Viridis, at eleven even steps from 0 to 1; the table between them is
// interpolated once at start.
const VIRIDIS_STEPS = [
  [68, 1, 84], [72, 36, 117], [65, 68, 135], [53, 95, 141], [42, 120, 142], [33, 145, 140],
  [34, 168, 132], [68, 191, 112], [122, 209, 81], [189, 223, 38], [253, 231, 37],
];

// ---- State ----

let overview = null;          // the folder's overview (makeOverview), or null
let overviewSeriesOn = null;  // emission id → shown, read at start-up
let overviewDragging = false;
let overviewWidth = 0;        // css px of the canvases when last drawn: the marks need no layout
const VIRIDIS_TABLE = makeColourTable(VIRIDIS_STEPS);
const OVERVIEW_BG_PIXEL = packPixel(...[1, 3, 5].map((at) => parseInt(OVERVIEW_BG.slice(at, at + 2), 16)));

// ---- Line intensities ----

// The first of n samples at which `past` holds; it holds from there on.
function firstWhere(n, past) {
  let lo = 0;
  let hi = n;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (past(mid)) hi = mid;
    else lo = mid + 1;
  }
  return lo;
}

// [first, end) of the samples whose wavelength lies in [low, high]; the
// wavelengths ascend or descend.
function sampleRange(wavelength, low, high) {
  const n = wavelength.length;
  if (n > 1 && wavelength[n - 1] < wavelength[0]) {
    return [firstWhere(n, (i) => wavelength[i] <= high), firstWhere(n, (i) => wavelength[i] < low)];
  }
  return [firstWhere(n, (i) => wavelength[i] >= low), firstWhere(n, (i) => wavelength[i] > high)];
}

function windowMean(wavelength, flux, [low, high]) {
  const [first, end] = sampleRange(wavelength, low, high);
  let sum = 0;
  let count = 0;
  for (let i = first; i < end; i++) {
    if (Number.isNaN(flux[i])) continue;
    sum += flux[i];
    count++;
  }
  return count > 0 ? sum / count : NaN;
}

// NaN when the spectrum does not cover a window.
function lineIntensity(wavelength, flux, emission) {
  const [left, right] = emission.sides;
  const leftMean = windowMean(wavelength, flux, left);
  const rightMean = windowMean(wavelength, flux, right);
  const [first, end] = sampleRange(wavelength, emission.line[0], emission.line[1]);
  if (Number.isNaN(leftMean) || Number.isNaN(rightMean) || end - first < 2) return NaN;
  const leftAt = (left[0] + left[1]) / 2;
  const slope = (rightMean - leftMean) / ((right[0] + right[1]) / 2 - leftAt);
  const step = Math.abs(wavelength[end - 1] - wavelength[first]) / (end - 1 - first);
  let sum = 0;
  for (let i = first; i < end; i++) {
    if (Number.isNaN(flux[i])) continue;
    sum += flux[i] - (leftMean + slope * (wavelength[i] - leftAt));
  }
  return sum * step;
}

function windowText([low, high]) {
  return low + "–" + high + " Å";
}

function emissionRatio(values) {
  const under = values[OVERVIEW_RATIO.under];
  return under > 0 ? values[OVERVIEW_RATIO.over] / under : NaN;
}

// ---- Building the overview of a folder ----

function median(values) {
  if (values.length === 0) return NaN;
  const sorted = Float64Array.from(values).sort();
  return sorted[sorted.length >> 1];
}

// Each dated frame covers the time up to the next one, but never more than
// a little over the usual cadence: a pause in observing stays a gap.
function frameSpans(times) {
  const steps = [];
  for (let i = 1; i < times.length; i++) steps.push(times[i] - times[i - 1]);
  const cadence = steps.length > 0 && median(steps) > 0 ? median(steps) : OVERVIEW_DEFAULT_SPAN;
  const longest = OVERVIEW_GAP_FACTOR * cadence;
  return times.map((time, i) => (i + 1 < times.length ? Math.min(times[i + 1] - time, longest) : cadence));
}

function wavelengthExtent(items) {
  let low = Infinity;
  let high = -Infinity;
  for (const item of items) {
    const n = item.wavelength.length;
    if (n === 0) continue;
    low = Math.min(low, item.wavelength[0], item.wavelength[n - 1]);
    high = Math.max(high, item.wavelength[0], item.wavelength[n - 1]);
  }
  return high > low ? [low, high] : [0, 1];
}

// The wavelength bin of each sample of an axis, OUTSIDE_BIN beyond the
// extent or without a wavelength. Made once per axis: the spectra of one
// spectrograph share theirs, and the frames then only compare intensities.
const OUTSIDE_BIN = 255;

function axisBins(wavelength, [low, high], rows) {
  const bins = new Uint8Array(wavelength.length);
  const scale = rows / (high - low);
  for (let i = 0; i < wavelength.length; i++) {
    const row = Math.floor((wavelength[i] - low) * scale);
    bins[i] = row >= 0 && row < rows ? row : row === rows ? rows - 1 : OUTSIDE_BIN;
  }
  return bins;
}

// The frame's brightest intensity in each wavelength bin, so that a line
// narrower than a bin keeps its height; NaN where the frame has no sample.
function binSpectrum(flux, sampleBins, into) {
  into.fill(NaN);
  for (let i = 0; i < flux.length; i++) {
    const bin = sampleBins[i];
    const value = flux[i];
    if (bin === OUTSIDE_BIN || Number.isNaN(value)) continue;
    if (!(into[bin] >= value)) into[bin] = value;
  }
}

// The bin value above which only a small share of the bins lie, from a
// sample of them: the top of the colour scale.
function scaleTop(bins) {
  const stride = Math.max(1, Math.floor(bins.length / 100000));
  const sample = [];
  for (let i = 0; i < bins.length; i += stride) if (bins[i] > 0) sample.push(bins[i]);
  if (sample.length === 0) return 1;
  const sorted = Float64Array.from(sample).sort();
  return sorted[Math.min(sorted.length - 1, Math.floor(OVERVIEW_SCALE_QUANTILE * sorted.length))] || 1;
}

// Colour-map position 0 to 255 of each bin, on a square-root scale.
function colourLevels(bins, top) {
  const levels = new Uint8Array(bins.length);
  for (let i = 0; i < bins.length; i++) {
    const value = bins[i];
    levels[i] = value > 0 ? Math.min(255, Math.round(Math.sqrt(value / top) * 255)) : 0;
  }
  return levels;
}

// The overview of a frame sequence: its dated frames in time order (the
// sequence puts undated ones last), their spans, binned spectra with their
// colour levels, and every frame's line intensities.
function makeOverview(items) {
  const positions = [];
  for (let i = 0; i < items.length; i++) if (items[i].time !== null && items[i].time !== undefined) positions.push(i);
  const times = positions.map((i) => items[i].time);
  const extent = wavelengthExtent(positions.map((i) => items[i]));
  const bins = new Float32Array(positions.length * OVERVIEW_ROWS);
  const binsOfAxis = new Map();
  positions.forEach((position, k) => {
    const { wavelength, flux } = items[position];
    if (!binsOfAxis.has(wavelength)) binsOfAxis.set(wavelength, axisBins(wavelength, extent, OVERVIEW_ROWS));
    binSpectrum(flux, binsOfAxis.get(wavelength), bins.subarray(k * OVERVIEW_ROWS, (k + 1) * OVERVIEW_ROWS));
  });
  const intensities = items.map((item) => {
    const values = {};
    for (const emission of OVERVIEW_EMISSIONS) values[emission.id] = lineIntensity(item.wavelength, item.flux, emission);
    values[OVERVIEW_RATIO.id] = emissionRatio(values);
    return values;
  });
  const top = scaleTop(bins);
  const spans = frameSpans(times);
  return {
    items, positions, times, spans, extent, bins, top,
    levels: colourLevels(bins, top),
    intensities,
    start: times.length > 0 ? times[0] : 0,
    end: times.length > 0 ? times[times.length - 1] + spans[spans.length - 1] : 1,
  };
}

// ---- Times ----

// Index k of the dated frame whose column holds time t; in a gap or beyond
// either end, the nearest column. -1 when there is none.
function frameAtTime(view, t) {
  const { times, spans } = view;
  const after = firstWhere(times.length, (i) => times[i] > t);
  const k = after - 1;
  if (k >= 0 && t < times[k] + spans[k]) return k;
  if (k < 0) return after < times.length ? after : -1;
  if (after >= times.length) return k;
  return t - (times[k] + spans[k]) <= times[after] - t ? k : after;
}

// ---- Colour table ----

// An opaque pixel as a canvas's 32-bit view of its bytes holds it.
function packPixel(r, g, b) {
  const bytes = new Uint8Array([r, g, b, 255]);
  return new Uint32Array(bytes.buffer)[0];
}

function makeColourTable(steps) {
  const table = new Uint32Array(256);
  for (let i = 0; i < 256; i++) {
    const at = (i / 255) * (steps.length - 1);
    const low = Math.min(Math.floor(at), steps.length - 2);
    const f = at - low;
    const [r, g, b] = [0, 1, 2].map((c) => Math.round(steps[low][c] + f * (steps[low + 1][c] - steps[low][c])));
    table[i] = packPixel(r, g, b);
  }
  return table;
}

// ---- Geometry ----

function overviewPlotWidth(cssWidth) {
  return Math.max(1, cssWidth - OVERVIEW_MARGIN.left - OVERVIEW_MARGIN.right);
}

// css px from the canvases' left edge of a time, and back.
function timeToX(view, t, cssWidth) {
  return OVERVIEW_MARGIN.left + ((t - view.start) / (view.end - view.start)) * overviewPlotWidth(cssWidth);
}

function xToTime(view, x, cssWidth) {
  return view.start + ((x - OVERVIEW_MARGIN.left) / overviewPlotWidth(cssWidth)) * (view.end - view.start);
}

// A canvas's backing store sized to its box at the screen's resolution.
function fitCanvas(canvas) {
  const ratio = window.devicePixelRatio || 1;
  const width = Math.max(1, Math.round(canvas.clientWidth * ratio));
  const height = Math.max(1, Math.round(canvas.clientHeight * ratio));
  if (canvas.width !== width) canvas.width = width;
  if (canvas.height !== height) canvas.height = height;
  const context = canvas.getContext("2d");
  context.setTransform(ratio, 0, 0, ratio, 0, 0);
  return { context, ratio, width: canvas.clientWidth, height: canvas.clientHeight };
}

// ---- Drawing ----

// Column by column: the dated frame whose span holds the column's middle,
// its bins read upwards from the bottom row.
function paintSpectrogram(view, image, plotLeft, plotWidth) {
  const pixels = new Uint32Array(image.data.buffer);
  const width = image.width;
  const height = image.height;
  pixels.fill(OVERVIEW_BG_PIXEL);
  let k = 0;
  for (let x = 0; x < plotWidth; x++) {
    const t = view.start + ((x + 0.5) / plotWidth) * (view.end - view.start);
    while (k < view.times.length && view.times[k] + view.spans[k] <= t) k++;
    if (k >= view.times.length || view.times[k] > t) continue;
    const levels = k * OVERVIEW_ROWS;
    for (let y = 0; y < height; y++) {
      const row = Math.min(OVERVIEW_ROWS - 1, Math.floor(((height - 1 - y) / height) * OVERVIEW_ROWS));
      pixels[y * width + plotLeft + x] = VIRIDIS_TABLE[view.levels[levels + row]];
    }
  }
}

function drawSpectrogram(view) {
  const canvas = byId("overview-spectrogram");
  const { context, ratio, width, height } = fitCanvas(canvas);
  const plotLeft = Math.round(OVERVIEW_MARGIN.left * ratio);
  const plotWidth = Math.max(1, canvas.width - plotLeft - Math.round(OVERVIEW_MARGIN.right * ratio));
  const image = context.createImageData(canvas.width, canvas.height);
  paintSpectrogram(view, image, plotLeft, plotWidth);
  context.putImageData(image, 0, 0);
  drawWavelengthTicks(context, view, width, height);
}

function drawWavelengthTicks(context, view, width, height) {
  const [low, high] = view.extent;
  context.font = OVERVIEW_FONT;
  context.fillStyle = OVERVIEW_TEXT;
  context.textAlign = "right";
  context.textBaseline = "middle";
  const step = niceStep((high - low) / 4);
  for (let w = Math.ceil(low / step) * step; w <= high; w += step) {
    const y = height - ((w - low) / (high - low)) * height;
    context.fillText(String(w), OVERVIEW_MARGIN.left - 6, Math.min(height - 6, Math.max(6, y)));
  }
  context.textAlign = "left";
  context.fillText("Å", width - OVERVIEW_MARGIN.right + 6, 8);
}

function niceStep(rough) {
  const power = 10 ** Math.floor(Math.log10(rough));
  const unit = rough / power;
  return (unit >= 5 ? 5 : unit >= 2 ? 2 : 1) * power;
}

function shownEmissions() {
  return OVERVIEW_EMISSIONS.filter((emission) => overviewSeriesOn[emission.id]);
}

function seriesRange(view, ids) {
  let low = 0;
  let high = -Infinity;
  for (const position of view.positions) {
    for (const id of ids) {
      const value = view.intensities[position][id];
      if (Number.isNaN(value)) continue;
      low = Math.min(low, value);
      high = Math.max(high, value);
    }
  }
  return high > low ? [low, high] : [low, low + 1];
}

// One polyline per series, broken where the frames' spans leave a gap.
function drawSeriesLine(context, view, id, range, box, color, dashed) {
  context.strokeStyle = color;
  context.lineWidth = 1.2;
  context.setLineDash(dashed ? [4, 3] : []);
  context.beginPath();
  let open = false;
  view.positions.forEach((position, k) => {
    const value = view.intensities[position][id];
    if (Number.isNaN(value)) {
      open = false;
      return;
    }
    const x = timeToX(view, view.times[k] + view.spans[k] / 2, box.width);
    const y = box.top + box.height - ((value - range[0]) / (range[1] - range[0])) * box.height;
    const joined = open && k > 0 && view.times[k] - view.times[k - 1] <= view.spans[k - 1];
    if (joined) context.lineTo(x, y);
    else context.moveTo(x, y);
    open = true;
  });
  context.stroke();
  context.setLineDash([]);
}

function drawSeries(view) {
  const canvas = byId("overview-series");
  const { context, width, height } = fitCanvas(canvas);
  context.fillStyle = OVERVIEW_BG;
  context.fillRect(0, 0, width, height);
  const box = { top: 4, height: height - OVERVIEW_AXIS_HEIGHT - 6, width };
  const emissions = shownEmissions();
  const range = seriesRange(view, emissions.map((emission) => emission.id));
  drawValueTicks(context, range, box, OVERVIEW_MARGIN.left - 6, "right");
  for (const emission of emissions) drawSeriesLine(context, view, emission.id, range, box, emission.color, false);
  if (overviewSeriesOn[OVERVIEW_RATIO.id]) {
    const ratioRange = seriesRange(view, [OVERVIEW_RATIO.id]);
    drawValueTicks(context, ratioRange, box, width - OVERVIEW_MARGIN.right + 6, "left");
    drawSeriesLine(context, view, OVERVIEW_RATIO.id, ratioRange, box, OVERVIEW_RATIO.color, true);
  }
  drawTimeTicks(context, view, width, height);
}

function drawValueTicks(context, range, box, x, align) {
  context.font = OVERVIEW_FONT;
  context.fillStyle = OVERVIEW_TEXT;
  context.textAlign = align;
  const ticks = [[range[0], "bottom"], [(range[0] + range[1]) / 2, "middle"], [range[1], "top"]];
  for (const [value, baseline] of ticks) {
    const y = box.top + box.height - ((value - range[0]) / (range[1] - range[0])) * box.height;
    context.textBaseline = baseline;
    context.fillText(compactNumber(value), x, y);
  }
}

function compactNumber(value) {
  const size = Math.abs(value);
  if (size >= 1e6) return Number((value / 1e6).toPrecision(3)) + "M";
  if (size >= 1e4) return Number((value / 1e3).toPrecision(3)) + "k";
  if (size > 0 && size < 0.01) return value.toExponential(1);
  return String(Number(value.toPrecision(3)));
}

// UTC ticks at the finest round step that keeps them apart.
function drawTimeTicks(context, view, width, height) {
  if (view.times.length === 0) return;
  const plotWidth = overviewPlotWidth(width);
  const msPerPx = (view.end - view.start) / plotWidth;
  const step = TIME_TICK_STEPS.find((candidate) => candidate / msPerPx >= OVERVIEW_TICK_SPACING) ??
    TIME_TICK_STEPS[TIME_TICK_STEPS.length - 1];
  context.font = OVERVIEW_FONT;
  context.fillStyle = OVERVIEW_TEXT;
  context.strokeStyle = OVERVIEW_GRID;
  context.textAlign = "center";
  context.textBaseline = "bottom";
  for (let t = Math.ceil(view.start / step) * step; t <= view.end; t += step) {
    const x = timeToX(view, t, width);
    context.beginPath();
    context.moveTo(x, 0);
    context.lineTo(x, height - OVERVIEW_AXIS_HEIGHT);
    context.stroke();
    context.fillText(clockTime(t).slice(0, 5), x, height - 2);
  }
  context.textAlign = "left";
  context.fillText("UTC", width - OVERVIEW_MARGIN.right + 6, height - 2);
}

function overviewShown() {
  return overview !== null && !byId("overview-card").classList.contains("collapsed");
}

function drawOverview() {
  if (!overviewShown()) return;
  overviewWidth = byId("overview-body").clientWidth;
  drawKeogram(overview);
  drawSpectrogram(overview);
  drawSeries(overview);
  markOverviewFrame();
  markOverviewLoop();
}

// The dated frame k's place and width on the canvases, in css px.
function frameBox(view, k, width) {
  const x0 = timeToX(view, view.times[k], width);
  return { left: x0, width: timeToX(view, view.times[k] + view.spans[k], width) - x0 };
}

function markOverviewFrame() {
  const marker = byId("overview-cursor");
  const k = overview ? overview.positions.indexOf(current) : -1;
  marker.hidden = !overviewShown() || k < 0;
  if (marker.hidden) return;
  const box = frameBox(overview, k, overviewWidth);
  marker.style.left = box.left + box.width / 2 + "px";
}

function markOverviewLoop() {
  const shade = byId("overview-loop");
  shade.hidden = !overviewShown() || !loopEnabled || overview.positions.length === 0;
  if (shade.hidden) return;
  const first = overview.positions.findIndex((position) => position >= loopStart);
  const last = overview.positions.findLastIndex((position) => position <= loopEnd);
  if (first < 0 || last < first) {
    shade.hidden = true;
    return;
  }
  const from = frameBox(overview, first, overviewWidth);
  const to = frameBox(overview, last, overviewWidth);
  shade.style.left = from.left + "px";
  shade.style.width = Math.max(1, to.left + to.width - from.left) + "px";
}

// ---- Hooks from the viewer ----

function overviewFolderShown(folderIndex) {
  overview = makeOverview(folderIndex.spectra);
  byId("overview-card").hidden = false;
  drawOverview();
}

function overviewFrameShown() {
  markOverviewFrame();
}

function overviewLoopChanged() {
  markOverviewLoop();
}

// ---- Pointer ----

// The line beside the time field: the time under the pointer, a field's
// error or an export's outcome; its title holds it whole when it is cut.
function showReadout(text) {
  const readout = byId("overview-readout");
  readout.textContent = text;
  readout.title = text;
}

function frameUnderPointer(event) {
  const body = byId("overview-body");
  const x = event.clientX - body.getBoundingClientRect().left;
  const k = frameAtTime(overview, xToTime(overview, x, body.clientWidth));
  return k < 0 ? null : { position: overview.positions[k], time: overview.times[k] };
}

function goToPointer(event) {
  const under = frameUnderPointer(event);
  if (under && under.position !== current) loadFrame(under.position);
}

function startOverviewDrag(event) {
  if (!overview || event.button !== 0) return;
  event.preventDefault();
  overviewDragging = true;
  event.currentTarget.setPointerCapture?.(event.pointerId);
  goToPointer(event);
}

function moveOverviewPointer(event) {
  if (!overview) return;
  const under = frameUnderPointer(event);
  showReadout(under ? clockTime(under.time) + " UTC · frame " + (under.position + 1) : "");
  byId("overview-body").title = byId("overview-readout").textContent;
  if (overviewDragging) goToPointer(event);
}

function endOverviewDrag() {
  overviewDragging = false;
}

function leaveOverview() {
  if (!overviewDragging) showReadout("");
}

// ---- Collapsing and series switches ----

function loadStoredFlag(key, fallback) {
  try {
    const stored = localStorage.getItem(key);
    return stored === null ? fallback : stored === "true";
  } catch {
    return fallback;
  }
}

function loadSeriesSwitches() {
  const on = Object.fromEntries([...OVERVIEW_EMISSIONS, OVERVIEW_RATIO].map((series) => [series.id, series !== OVERVIEW_RATIO]));
  try {
    const stored = JSON.parse(localStorage.getItem(OVERVIEW_SERIES_KEY) ?? "null");
    for (const id of Object.keys(on)) if (stored && typeof stored[id] === "boolean") on[id] = stored[id];
  } catch {
    // Storage unavailable or not JSON: every line shown, no ratio.
  }
  return on;
}

function storeValue(key, value) {
  try {
    localStorage.setItem(key, value);
  } catch {
    // Not remembered, nothing lost.
  }
}

function toggleOverview(collapsed) {
  const card = byId("overview-card");
  const fold = collapsed === undefined ? !card.classList.contains("collapsed") : collapsed;
  card.classList.toggle("collapsed", fold);
  byId("overview-toggle").setAttribute("aria-expanded", String(!fold));
  byId("overview-toggle").textContent = fold ? "▸" : "▾";
  storeValue(OVERVIEW_COLLAPSED_KEY, String(fold));
  // The plots above follow the card's new height.
  window.dispatchEvent(new Event("resize"));
  drawOverview();
}

function setSeries(id, on) {
  overviewSeriesOn[id] = on;
  storeValue(OVERVIEW_SERIES_KEY, JSON.stringify(overviewSeriesOn));
  if (overviewShown()) drawSeries(overview);
}

function buildSeriesSwitches() {
  const holder = byId("overview-switches");
  holder.replaceChildren(...[...OVERVIEW_EMISSIONS, OVERVIEW_RATIO].map((series) => {
    const box = document.createElement("input");
    box.type = "checkbox";
    box.dataset.series = series.id;
    box.checked = overviewSeriesOn[series.id];
    box.addEventListener("change", () => setSeries(series.id, box.checked));
    const label = document.createElement("label");
    label.style.color = series.color;
    label.title = series === OVERVIEW_RATIO ? "Ratio [O I] 6300 / [O I] 5577, on the right scale"
      : series.label + ": integrated intensity (intensity × Å), " + windowText(series.line) + " less the continuum";
    label.append(box, series.short);
    return label;
  }));
}

// ---- Start-up ----

let overviewRedraw = 0;

function redrawOverviewSoon() {
  cancelAnimationFrame(overviewRedraw);
  overviewRedraw = requestAnimationFrame(drawOverview);
}

function setupOverview() {
  overviewSeriesOn = loadSeriesSwitches();
  buildSeriesSwitches();
  const collapsed = loadStoredFlag(OVERVIEW_COLLAPSED_KEY, false);
  byId("overview-card").classList.toggle("collapsed", collapsed);
  byId("overview-toggle").textContent = collapsed ? "▸" : "▾";
  byId("overview-toggle").setAttribute("aria-expanded", String(!collapsed));
  const body = byId("overview-body");
  body.addEventListener("pointerdown", startOverviewDrag);
  body.addEventListener("pointermove", moveOverviewPointer);
  body.addEventListener("pointerup", endOverviewDrag);
  body.addEventListener("pointercancel", endOverviewDrag);
  body.addEventListener("pointerleave", leaveOverview);
  window.addEventListener("resize", redrawOverviewSoon);
}
