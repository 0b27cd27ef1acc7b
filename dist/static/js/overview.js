// QUELMO Viewer: the night at a glance. A card under the spectrum plots
// shows the spectra folder over the whole night (a spectrogram and the
// integrated intensities of the main auroral emissions), marks the frame on
// screen and the loop, and moves to the frame under a click. Its readout
// line tells the time under the pointer, and what the time field
// (time-field.js) and the exports (export.js) beside it have to say. Built
// from the spectra the index holds in memory; viewer.js calls in through
// overviewFolderShown, overviewFrameShown, overviewLoopChanged and
// setupOverview. The wheel zooms its time axis, a double click shows the
// whole night again. Its colours and font come from theme.js, its lines from
// lines.js.
"use strict";

// ---- Constants ----

const OVERVIEW_COLLAPSED_KEY = "quelmo-overview-collapsed";
const OVERVIEW_SERIES_KEY = "quelmo-overview-series";
const OVERVIEW_ROWS = 200;            // wavelength bins of the spectrogram
const OVERVIEW_GAP_FACTOR = 1.5;      // a pause longer than this many cadences stays a gap
const OVERVIEW_DEFAULT_SPAN = 60000;  // ms a lone frame covers when no cadence can be taken
const OVERVIEW_SCALE_QUANTILE = 0.999; // brightest bins above this share saturate the colour map
const OVERVIEW_OUTLIER_GAP = 7 * 24 * 3600 * 1000; // frames further than this from the body of the night are left out
const OVERVIEW_MIN_FRAMES = 10;       // the closest zoom still shows this many cadences
const OVERVIEW_ZOOM_RATE = 0.002;     // zoom factor e^(rate × wheel pixels)
const OVERVIEW_MARGIN = { left: 58, right: 56 };  // css px beside the plot area of both canvases
const OVERVIEW_AXIS_HEIGHT = 16;      // css px of time ticks under the series
const OVERVIEW_TICK_GAP = 14;         // css px wanted at least between two time labels
const OVERVIEW_VALUE_TICK_SPACING = 22; // css px wanted between two value ticks
const OVERVIEW_COLOUR_BAR = { gap: 6, width: 8 };  // css px: the colour bar right of the spectrogram
const OVERVIEW_BG = themeValue("--image-bg");
const OVERVIEW_GRID = themeValue("--grid");
const OVERVIEW_TEXT = themeValue("--muted");
const OVERVIEW_FONT = "10px " + themeValue("--font-family");
const TIME_TICK_STEPS = [
  ...[1, 2, 5, 10, 15, 30].map((seconds) => seconds * SECOND_MS),
  ...[1, 2, 5, 10, 15, 30].map((minutes) => minutes * MINUTE_MS),
  ...[1, 2, 3, 6, 12].map((hours) => hours * HOUR_MS),
];
const INTENSITY_UNIT = "intensity × Å";

// Integrated intensity of a line: the sum of (intensity − continuum) × sample
// step over the line window, the continuum running straight between the
// mean intensities of the two side windows. Windows in Å. Hα sits in the
// valley between the N₂ first positive bands with heads at 6545 and 6624 Å,
// shaded to the blue: the 6545 band's head falls off just short of it, the
// 6624 band's tail rises just beyond it. A straight line holds across the
// valley only, so its line window and both continuum windows lie inside it.
const HA_LINE_WINDOW = [6557, 6569];
const HA_CONTINUUM_WINDOWS = [[6552, 6556], [6570, 6575]];
const OVERVIEW_EMISSIONS = [
  { id: "oi5577", wavelength: 5577, short: "5577", line: [5572, 5582], sides: [[5555, 5565], [5590, 5600]] },
  { id: "oi6300", wavelength: 6300, short: "6300", line: [6295, 6305], sides: [[6275, 6285], [6315, 6325]] },
  { id: "n2p4278", wavelength: 4278, short: "4278", line: [4270, 4286], sides: [[4250, 4260], [4295, 4305]] },
  { id: "ha6563", wavelength: 6563, short: "Hα", line: HA_LINE_WINDOW, sides: HA_CONTINUUM_WINDOWS },
].map((emission) => {
  const line = emissionAt(emission.wavelength);
  return {
    ...emission, label: line.name + " " + line.wavelength, color: line.color, scale: "left", dashed: false,
    measure: (item) => lineIntensity(item.wavelength, item.flux, emission),
  };
});
const OVERVIEW_RATIO = {
  id: "ratio", label: "6300/5577", short: "6300/5577", color: themeValue("--text"), over: "oi6300", under: "oi5577",
  scale: "right", dashed: true, measure: (item, values) => emissionRatio(values),
};
// Every series the overview draws, in the order of its key and switches.
// A series is { id, label, short, color, scale ("left": intensity × Å,
// "right": the ratio's scale), dashed, measure(item, values so far) };
// addOverviewSeries adds one.
const OVERVIEW_SERIES = [...OVERVIEW_EMISSIONS, OVERVIEW_RATIO];

// Viridis, at eleven even steps from 0 to 1; the table between them is
// interpolated once at start.
const VIRIDIS_STEPS = [
  [68, 1, 84], [72, 36, 117], [65, 68, 135], [53, 95, 141], [42, 120, 142], [33, 145, 140],
  [34, 168, 132], [68, 191, 112], [122, 209, 81], [189, 223, 38], [253, 231, 37],
];
// Colour levels of the spectrogram's bins: 0 where a frame has no sample
// (drawn as the background, as a gap in time is), 1 to 255 the colour map.
const LEVEL_MISSING = 0;
const LEVEL_TOP = 255;

// ---- State ----

let overview = null;          // the folder's overview (makeOverview), or null
let overviewSeriesOn = null;  // series id → shown, read at start-up
let overviewDragging = false;
let overviewWidth = 0;        // css px of the canvases when last drawn: the marks need no layout
const OVERVIEW_BG_PIXEL = packPixel(...[1, 3, 5].map((at) => parseInt(OVERVIEW_BG.slice(at, at + 2), 16)));
const SPECTROGRAM_COLOURS = makeColourTable(VIRIDIS_STEPS);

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
    if (!Number.isFinite(flux[i])) continue;
    sum += flux[i];
    count++;
  }
  return count > 0 ? sum / count : NaN;
}

// The continuum under a line, straight between the mean intensities of its
// two side windows at their middles: a function of the wavelength, or null
// when the spectrum does not cover a side window.
function lineContinuum(wavelength, flux, emission) {
  const [left, right] = emission.sides;
  const leftMean = windowMean(wavelength, flux, left);
  const rightMean = windowMean(wavelength, flux, right);
  if (Number.isNaN(leftMean) || Number.isNaN(rightMean)) return null;
  const leftAt = (left[0] + left[1]) / 2;
  const slope = (rightMean - leftMean) / ((right[0] + right[1]) / 2 - leftAt);
  return (at) => leftMean + slope * (at - leftAt);
}

// NaN when the spectrum does not cover a window. Samples that are no finite
// number (NaN, ±Inf) are passed over, as if the spectrum had none there.
function lineIntensity(wavelength, flux, emission) {
  const continuum = lineContinuum(wavelength, flux, emission);
  const [first, end] = sampleRange(wavelength, emission.line[0], emission.line[1]);
  if (continuum === null || end - first < 2) return NaN;
  const step = Math.abs(wavelength[end - 1] - wavelength[first]) / (end - 1 - first);
  let sum = 0;
  for (let i = first; i < end; i++) {
    if (!Number.isFinite(flux[i])) continue;
    sum += flux[i] - continuum(wavelength[i]);
  }
  return sum * step;
}

function windowText([low, high]) {
  return low + "–" + high + " Å";
}

function emissionRatio(values) {
  const under = values[OVERVIEW_RATIO.under];
  const ratio = values[OVERVIEW_RATIO.over] / under;
  return under > 0 && Number.isFinite(ratio) ? ratio : NaN;
}

// ---- Building the overview of a folder ----

function median(values) {
  if (values.length === 0) return NaN;
  const sorted = Float64Array.from(values).sort();
  return sorted[sorted.length >> 1];
}

function usualCadence(times) {
  const steps = [];
  for (let i = 1; i < times.length; i++) steps.push(times[i] - times[i - 1]);
  const cadence = median(steps);
  return cadence > 0 ? cadence : OVERVIEW_DEFAULT_SPAN;
}

// Each dated frame covers the time up to the next one, but never more than
// a little over the usual cadence: a pause in observing stays a gap.
function frameSpans(times, cadence) {
  const longest = OVERVIEW_GAP_FACTOR * cadence;
  return times.map((time, i) => (i + 1 < times.length ? Math.min(times[i + 1] - time, longest) : cadence));
}

// The positions of the dated frames that make the night, in time order,
// and of those left out: a frame dated far from all the others (a clock
// reset to year 1) would squeeze the whole night into one column. The
// night is the largest run of frames without a pause of more than
// OVERVIEW_OUTLIER_GAP.
function nightBody(items) {
  const dated = [];
  for (let i = 0; i < items.length; i++) if (Number.isFinite(items[i].time)) dated.push(i);
  dated.sort((a, b) => items[a].time - items[b].time || a - b);
  let best = [0, 0];
  let from = 0;
  for (let i = 1; i <= dated.length; i++) {
    if (i < dated.length && items[dated[i]].time - items[dated[i - 1]].time <= OVERVIEW_OUTLIER_GAP) continue;
    if (i - from > best[1] - best[0]) best = [from, i];
    from = i;
  }
  return { positions: dated.slice(best[0], best[1]), outliers: dated.slice(0, best[0]).concat(dated.slice(best[1])) };
}

// The range of the finite wavelengths: an axis's ends where both are
// finite (the axis runs one way), else all of its values.
function axisExtent(wavelength, extent) {
  const n = wavelength.length;
  if (n === 0) return;
  if (Number.isFinite(wavelength[0]) && Number.isFinite(wavelength[n - 1])) {
    extent[0] = Math.min(extent[0], wavelength[0], wavelength[n - 1]);
    extent[1] = Math.max(extent[1], wavelength[0], wavelength[n - 1]);
    return;
  }
  for (let i = 0; i < n; i++) {
    if (!Number.isFinite(wavelength[i])) continue;
    if (wavelength[i] < extent[0]) extent[0] = wavelength[i];
    if (wavelength[i] > extent[1]) extent[1] = wavelength[i];
  }
}

function wavelengthExtent(items) {
  const extent = [Infinity, -Infinity];
  const seen = new Set();
  for (const item of items) {
    if (seen.has(item.wavelength)) continue;
    seen.add(item.wavelength);
    axisExtent(item.wavelength, extent);
  }
  return extent[1] > extent[0] ? extent : [0, 1];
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
// narrower than a bin keeps its height; NaN where the frame has no finite
// sample.
function binSpectrum(flux, sampleBins, into) {
  into.fill(NaN);
  for (let i = 0; i < flux.length; i++) {
    const bin = sampleBins[i];
    const value = flux[i];
    if (bin === OUTSIDE_BIN || !Number.isFinite(value)) continue;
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

// Colour level of a bin value on the square-root scale: 1 at or below
// zero, LEVEL_TOP at `top` and above.
function colourLevel(value, top) {
  return value > 0 ? 1 + Math.min(LEVEL_TOP - 1, Math.round(Math.sqrt(value / top) * (LEVEL_TOP - 1))) : 1;
}

function colourLevels(bins, top) {
  const levels = new Uint8Array(bins.length);
  for (let i = 0; i < bins.length; i++) levels[i] = Number.isNaN(bins[i]) ? LEVEL_MISSING : colourLevel(bins[i], top);
  return levels;
}

// Every series' value for one frame, in the order of OVERVIEW_SERIES (a
// ratio reads the lines before it); NaN where there is none.
function measureItem(item, series = OVERVIEW_SERIES, values = {}) {
  for (const one of series) {
    const value = one.measure(item, values);
    values[one.id] = Number.isFinite(value) ? value : NaN;
  }
  return values;
}

// The overview of a frame sequence: the frames of the night in time order
// (undated ones and those far outside it left out), their spans, binned
// spectra with their colour levels, and every frame's series values.
function makeOverview(items) {
  const { positions, outliers } = nightBody(items);
  const times = positions.map((i) => items[i].time);
  const extent = wavelengthExtent(positions.map((i) => items[i]));
  const bins = new Float32Array(positions.length * OVERVIEW_ROWS);
  const binsOfAxis = new Map();
  positions.forEach((position, k) => {
    const { wavelength, flux } = items[position];
    if (!binsOfAxis.has(wavelength)) binsOfAxis.set(wavelength, axisBins(wavelength, extent, OVERVIEW_ROWS));
    binSpectrum(flux, binsOfAxis.get(wavelength), bins.subarray(k * OVERVIEW_ROWS, (k + 1) * OVERVIEW_ROWS));
  });
  const intensities = items.map((item) => measureItem(item));
  const top = scaleTop(bins);
  const cadence = usualCadence(times);
  const spans = frameSpans(times, cadence);
  const start = times.length > 0 ? times[0] : 0;
  const end = times.length > 0 ? times[times.length - 1] + spans[spans.length - 1] : 1;
  return {
    items, positions, outliers, times, spans, cadence, extent, bins, top,
    levels: colourLevels(bins, top),
    intensities, start, end,
    shown: { start, end },  // the time range on screen: the whole night until zoomed
  };
}

// A further series on the overview (a tracked wavelength range): measured
// on every frame, given a switch, drawn from now on.
function addOverviewSeries(series) {
  OVERVIEW_SERIES.push(series);
  overviewSeriesOn[series.id] = true;
  if (overview) overview.items.forEach((item, position) => measureItem(item, [series], overview.intensities[position]));
  buildSeriesSwitches();
  if (overviewShown()) drawSeries(overview);
}

// A series added so leaves the overview again; its values stay unread.
function removeOverviewSeries(id) {
  const at = OVERVIEW_SERIES.findIndex((series) => series.id === id);
  if (at < 0) return;
  OVERVIEW_SERIES.splice(at, 1);
  delete overviewSeriesOn[id];
  buildSeriesSwitches();
  if (overviewShown()) drawSeries(overview);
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

// The colour map at a share 0 to 1 of the scale.
function colourAt(steps, share) {
  const at = share * (steps.length - 1);
  const low = Math.min(Math.floor(at), steps.length - 2);
  const f = at - low;
  return [0, 1, 2].map((c) => Math.round(steps[low][c] + f * (steps[low + 1][c] - steps[low][c])));
}

// Pixels by colour level: the background for LEVEL_MISSING, the map from
// its bottom (level 1) to its top (LEVEL_TOP).
function makeColourTable(steps) {
  const table = new Uint32Array(LEVEL_TOP + 1);
  table[LEVEL_MISSING] = OVERVIEW_BG_PIXEL;
  for (let level = 1; level <= LEVEL_TOP; level++) table[level] = packPixel(...colourAt(steps, (level - 1) / (LEVEL_TOP - 1)));
  return table;
}

// ---- Geometry ----

function overviewPlotWidth(cssWidth) {
  return Math.max(1, cssWidth - OVERVIEW_MARGIN.left - OVERVIEW_MARGIN.right);
}

// css px from the canvases' left edge of a time, and back, on the time
// range on screen (view.shown): everything drawn on the overview's time
// axis goes through these two.
function timeToX(view, t, cssWidth) {
  const { start, end } = view.shown;
  return OVERVIEW_MARGIN.left + ((t - start) / (end - start)) * overviewPlotWidth(cssWidth);
}

function xToTime(view, x, cssWidth) {
  const { start, end } = view.shown;
  return start + ((x - OVERVIEW_MARGIN.left) / overviewPlotWidth(cssWidth)) * (end - start);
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

// ---- Ticks ----

// A round step near `rough`: 1, 2, 2.5 or 5 × 10ⁿ.
function niceStep(rough) {
  if (!(rough > 0) || !Number.isFinite(rough)) return 1;
  const power = 10 ** Math.floor(Math.log10(rough));
  const unit = rough / power;
  return (unit > 5 ? 10 : unit > 2.5 ? 5 : unit > 2 ? 2.5 : unit > 1 ? 2 : 1) * power;
}

// Round ticks over [low, high] about `count` of them, and the range widened
// to the ticks at its ends.
function valueTicks(low, high, count) {
  const step = niceStep((high - low) / Math.max(1, count));
  const first = Math.floor(low / step + 1e-9);
  const last = Math.ceil(high / step - 1e-9);
  const values = [];
  for (let i = first; i <= last; i++) values.push(Number((i * step).toPrecision(12)));
  return { values, range: [first * step, Math.max(last, first + 1) * step] };
}

function compactNumber(value) {
  const size = Math.abs(value);
  if (size >= 1e6) return Number((value / 1e6).toPrecision(3)) + "M";
  if (size >= 1e4) return Number((value / 1e3).toPrecision(3)) + "k";
  if (size > 0 && size < 0.01) return value.toExponential(1);
  return String(Number(value.toPrecision(3))).replace("-", "−");
}

// "2026-10-05", the UTC date of a time.
function utcDate(time) {
  return new Date(time).toISOString().slice(0, -14);
}

function crossesDays(start, end) {
  return Math.floor(start / DAY_MS) !== Math.floor((end - 1) / DAY_MS);
}

// The label of a time tick at a step: times of day, dates at midnight when
// the range crosses days, dates alone for steps of days.
function timeTickText(t, step, withDates) {
  if (step >= DAY_MS || (withDates && t % DAY_MS === 0)) return utcDate(t);
  return step < MINUTE_MS ? clockTime(t) : clockTime(t).slice(0, 5);
}

// The time steps tried, finest first: the fixed ones, then whole days in
// round numbers up to any span.
function timeStep(span, plotWidth, labelWidth) {
  const least = (span / plotWidth) * (labelWidth + OVERVIEW_TICK_GAP);
  const fixed = TIME_TICK_STEPS.find((step) => step >= least);
  if (fixed !== undefined) return fixed;
  const days = least / DAY_MS;
  return Math.max(1, niceStep(days) < days ? niceStep(days * 2) : niceStep(days)) * DAY_MS;
}

// The time ticks of a range on a plot of `width` css px: round UTC steps
// far enough apart for their labels, each label whole inside the plot's
// span and clear of the unit right of it. measure(text) gives a label's
// width. Their number is bounded by the plot's width, whatever the range.
function timeTicks(view, width, measure) {
  const { start, end } = view.shown;
  const plotWidth = overviewPlotWidth(width);
  if (!(end > start) || !Number.isFinite(start) || !Number.isFinite(end)) return [];
  const withDates = crossesDays(start, end);
  const widest = Math.max(measure("00:00:00"), withDates || end - start > 3 * DAY_MS ? measure("2026-10-05") : 0);
  const step = timeStep(end - start, plotWidth, widest);
  const ticks = [];
  const unitLeft = width - OVERVIEW_MARGIN.right + 2;
  let lastRight = -Infinity;
  for (let t = Math.ceil(start / step) * step; t <= end && ticks.length <= plotWidth; t += step) {
    const x = timeToX(view, t, width);
    const text = timeTickText(t, step, withDates);
    const half = measure(text) / 2;
    const shown = x - half >= 0 && x + half <= unitLeft && x - half >= lastRight + OVERVIEW_TICK_GAP / 2;
    if (shown) lastRight = x + half;
    ticks.push({ t, x, text: shown ? text : "" });
  }
  return ticks;
}

// ---- Drawing the spectrogram ----

// For each pixel row from the top, the bins [first, end) it covers: every
// bin reaches at least one row, and a row shows the brightest of its bins.
function rowBins(height) {
  const first = new Uint16Array(height);
  const end = new Uint16Array(height);
  for (let y = 0; y < height; y++) {
    const fromBottom = height - 1 - y;
    first[y] = Math.min(OVERVIEW_ROWS - 1, Math.floor((fromBottom * OVERVIEW_ROWS) / height));
    end[y] = Math.max(first[y] + 1, Math.min(OVERVIEW_ROWS, Math.ceil(((fromBottom + 1) * OVERVIEW_ROWS) / height)));
  }
  return { first, end };
}

// Column by column: the dated frame whose span holds the column's middle,
// each pixel row the brightest level of the bins it covers.
function paintSpectrogram(view, image, plotLeft, plotWidth) {
  const pixels = new Uint32Array(image.data.buffer);
  const { width, height } = image;
  const rows = rowBins(height);
  const { start, end } = view.shown;
  pixels.fill(OVERVIEW_BG_PIXEL);
  const columnTime = (x) => start + ((x + 0.5) / plotWidth) * (end - start);
  let k = Math.max(0, firstWhere(view.times.length, (i) => view.times[i] + view.spans[i] > columnTime(0)));
  for (let x = 0; x < plotWidth; x++) {
    const t = columnTime(x);
    while (k < view.times.length && view.times[k] + view.spans[k] <= t) k++;
    if (k >= view.times.length || view.times[k] > t) continue;
    const base = k * OVERVIEW_ROWS;
    for (let y = 0; y < height; y++) {
      let level = LEVEL_MISSING;
      for (let bin = base + rows.first[y], last = base + rows.end[y]; bin < last; bin++) {
        if (view.levels[bin] > level) level = view.levels[bin];
      }
      pixels[y * width + plotLeft + x] = SPECTROGRAM_COLOURS[level];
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
  drawWavelengthTicks(context, view, height);
  drawColourBar(context, view, width, height);
}

function drawWavelengthTicks(context, view, height) {
  const [low, high] = view.extent;
  context.font = OVERVIEW_FONT;
  context.fillStyle = OVERVIEW_TEXT;
  context.textAlign = "right";
  context.textBaseline = "middle";
  const { values } = valueTicks(low, high, Math.max(2, Math.floor(height / OVERVIEW_VALUE_TICK_SPACING)));
  for (const w of values) {
    if (w < low || w > high) continue;
    const y = height - ((w - low) / (high - low)) * height;
    context.fillText(String(w), OVERVIEW_MARGIN.left - 6, Math.min(height - 6, Math.max(6, y)));
  }
  context.textAlign = "left";
  context.textBaseline = "top";
  context.fillText("Å", 4, 2);
}

// The colour bar: the map from 0 to the top of the scale on its square-root
// scale, ticked in round values; the triangle on top stands for the
// brightest bins, above the top, which share its colour.
function drawColourBar(context, view, width, height) {
  const left = width - OVERVIEW_MARGIN.right + OVERVIEW_COLOUR_BAR.gap;
  const tip = OVERVIEW_COLOUR_BAR.width;
  const top = tip + 2;
  const barHeight = Math.max(1, height - top - 2);
  for (let y = 0; y < barHeight; y++) {
    const share = 1 - y / Math.max(1, barHeight - 1);
    context.fillStyle = "rgb(" + colourAt(VIRIDIS_STEPS, share).join(",") + ")";
    context.fillRect(left, top + y, OVERVIEW_COLOUR_BAR.width, 1);
  }
  context.fillStyle = "rgb(" + VIRIDIS_STEPS[VIRIDIS_STEPS.length - 1].join(",") + ")";
  context.beginPath();
  context.moveTo(left, top);
  context.lineTo(left + OVERVIEW_COLOUR_BAR.width / 2, top - tip);
  context.lineTo(left + OVERVIEW_COLOUR_BAR.width, top);
  context.fill();
  context.font = OVERVIEW_FONT;
  context.fillStyle = OVERVIEW_TEXT;
  context.textAlign = "left";
  context.textBaseline = "middle";
  let lastY = Infinity;
  for (const value of colourBarTicks(view.top)) {
    const y = top + (1 - Math.sqrt(value / view.top)) * (barHeight - 1);
    if (lastY - y < 14) continue;
    context.fillText(compactNumber(value), left + OVERVIEW_COLOUR_BAR.width + 3, y);
    lastY = y;
  }
}

// Round values from 0 to the top of the colour scale; drawn at their
// square roots, the lower ones stand further apart.
function colourBarTicks(top) {
  const { values } = valueTicks(0, top, 8);
  return values.filter((value) => value <= top);
}

// ---- Drawing the series ----

function shownSeries() {
  return OVERVIEW_SERIES.filter((series) => overviewSeriesOn[series.id]);
}

// The finite values' range of some series over the night, 0 included.
function seriesRange(view, ids) {
  let low = 0;
  let high = -Infinity;
  for (const position of view.positions) {
    for (const id of ids) {
      const value = view.intensities[position][id];
      if (!Number.isFinite(value)) continue;
      if (value < low) low = value;
      if (value > high) high = value;
    }
  }
  return high > low ? [low, high] : [low, low + 1];
}

// One polyline per series, broken where the frames' spans leave a gap; each
// point at its frame's time.
function drawSeriesLine(context, view, series, range, box) {
  context.strokeStyle = series.color;
  context.lineWidth = 1.2;
  context.setLineDash(series.dashed ? [4, 3] : []);
  context.beginPath();
  let open = false;
  view.positions.forEach((position, k) => {
    const value = view.intensities[position][series.id];
    if (Number.isNaN(value)) {
      open = false;
      return;
    }
    const x = timeToX(view, view.times[k], box.width);
    const y = box.top + box.height - ((value - range[0]) / (range[1] - range[0])) * box.height;
    const joined = open && k > 0 && view.times[k] - view.times[k - 1] <= view.spans[k - 1];
    if (joined) context.lineTo(x, y);
    else context.moveTo(x, y);
    open = true;
  });
  context.stroke();
  context.setLineDash([]);
}

// A value scale of some series: round ticks, the range widened to them.
function valueScale(view, series, box) {
  if (series.length === 0) return null;
  const [low, high] = seriesRange(view, series.map((one) => one.id));
  return valueTicks(low, high, Math.max(1, Math.floor(box.height / OVERVIEW_VALUE_TICK_SPACING)));
}

function seriesBox(width, height) {
  return { top: 6, height: Math.max(1, height - OVERVIEW_AXIS_HEIGHT - 8), width };
}

function drawSeries(view) {
  const canvas = byId("overview-series");
  const { context, width, height } = fitCanvas(canvas);
  context.fillStyle = OVERVIEW_BG;
  context.fillRect(0, 0, width, height);
  const box = seriesBox(width, height);
  const shown = shownSeries();
  const left = shown.filter((series) => series.scale === "left");
  const right = shown.filter((series) => series.scale === "right");
  const scales = { left: valueScale(view, left, box), right: valueScale(view, right, box) };
  drawTimeTicks(context, view, width, height);
  if (scales.left) drawValueAxis(context, scales.left, box, "left", INTENSITY_UNIT);
  if (scales.right) drawValueAxis(context, scales.right, box, "right", right.map((series) => series.short).join(", "));
  // Zoomed, the lines run on beyond the plot area: they stop at its edges.
  context.save();
  context.beginPath();
  context.rect(OVERVIEW_MARGIN.left, 0, overviewPlotWidth(width), height - OVERVIEW_AXIS_HEIGHT);
  context.clip();
  for (const series of shown) drawSeriesLine(context, view, series, scales[series.scale].range, box);
  context.restore();
  drawSeriesKey(context, shown, box);
}

// Ticks and title of one value scale, at the plot's left or right edge.
function drawValueAxis(context, scale, box, side, title) {
  const [low, high] = scale.range;
  const x = side === "left" ? OVERVIEW_MARGIN.left - 5 : box.width - OVERVIEW_MARGIN.right + 5;
  context.font = OVERVIEW_FONT;
  context.fillStyle = OVERVIEW_TEXT;
  context.strokeStyle = OVERVIEW_GRID;
  context.textAlign = side === "left" ? "right" : "left";
  context.textBaseline = "middle";
  for (const value of scale.values) {
    const y = box.top + box.height - ((value - low) / (high - low)) * box.height;
    if (side === "left") {
      context.beginPath();
      context.moveTo(OVERVIEW_MARGIN.left, Math.round(y) + 0.5);
      context.lineTo(box.width - OVERVIEW_MARGIN.right, Math.round(y) + 0.5);
      context.stroke();
    }
    context.fillText(compactNumber(value), x, y);
  }
  // A short plot takes the title's shortest form: its unit.
  const text = context.measureText(title).width <= box.height ? title : title.replace(/^\S+ /, "");
  context.save();
  context.translate(side === "left" ? 7 : box.width - 9, box.top + box.height / 2);
  context.rotate(side === "left" ? -Math.PI / 2 : Math.PI / 2);
  context.textAlign = "center";
  context.fillText(text, 0, 0);
  context.restore();
}

// The key in the plot's top left corner: each shown series' line and name.
function drawSeriesKey(context, shown, box) {
  if (shown.length === 0) return;
  context.font = OVERVIEW_FONT;
  context.textBaseline = "middle";
  context.textAlign = "left";
  const entries = shown.map((series) => ({ series, width: 18 + context.measureText(series.short).width }));
  const keyWidth = entries.reduce((sum, entry) => sum + entry.width + 8, 4);
  const x0 = OVERVIEW_MARGIN.left + 4;
  const y = box.top + 7;
  context.fillStyle = "rgba(0, 0, 0, 0.6)";
  context.fillRect(x0, box.top, keyWidth, 14);
  let x = x0 + 4;
  for (const { series, width } of entries) {
    context.strokeStyle = series.color;
    context.lineWidth = 1.5;
    context.setLineDash(series.dashed ? [4, 3] : []);
    context.beginPath();
    context.moveTo(x, y);
    context.lineTo(x + 14, y);
    context.stroke();
    context.setLineDash([]);
    context.fillStyle = series.color;
    context.fillText(series.short, x + 17, y);
    x += width + 8;
  }
}

// UTC ticks at the finest round step that keeps their labels apart, their
// lines across the series.
function drawTimeTicks(context, view, width, height) {
  context.font = OVERVIEW_FONT;
  context.fillStyle = OVERVIEW_TEXT;
  context.strokeStyle = OVERVIEW_GRID;
  context.textAlign = "center";
  context.textBaseline = "bottom";
  for (const tick of timeTicks(view, width, (text) => context.measureText(text).width)) {
    context.beginPath();
    context.moveTo(Math.round(tick.x) + 0.5, 0);
    context.lineTo(Math.round(tick.x) + 0.5, height - OVERVIEW_AXIS_HEIGHT);
    context.stroke();
    if (tick.text) context.fillText(tick.text, tick.x, height - 2);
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

// The dated frame k's place and width on the canvases, in css px: from its
// time to the end of its span.
function frameBox(view, k, width) {
  const x0 = timeToX(view, view.times[k], width);
  return { left: x0, width: timeToX(view, view.times[k] + view.spans[k], width) - x0 };
}

// A mark is shown only inside the plot area: zoomed, the frame may lie
// beyond it.
function insidePlot(x, width) {
  return x >= OVERVIEW_MARGIN.left - 0.5 && x <= width - OVERVIEW_MARGIN.right + 0.5;
}

function markOverviewFrame() {
  const marker = byId("overview-cursor");
  const k = overview ? overview.positions.indexOf(current) : -1;
  const x = k < 0 ? NaN : frameBox(overview, k, overviewWidth).left;
  marker.hidden = !overviewShown() || k < 0 || !insidePlot(x, overviewWidth);
  if (!marker.hidden) marker.style.left = x + "px";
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
  const left = Math.max(OVERVIEW_MARGIN.left, from.left);
  const right = Math.min(overviewWidth - OVERVIEW_MARGIN.right, to.left + to.width);
  shade.hidden = right <= left;
  shade.style.left = left + "px";
  shade.style.width = Math.max(1, right - left) + "px";
}

// ---- Zoom ----

// The time range on screen, kept inside the night and no closer than a few
// cadences.
function setShownRange(view, start, end) {
  const whole = view.end - view.start;
  const span = Math.min(whole, Math.max(end - start, Math.min(whole, OVERVIEW_MIN_FRAMES * view.cadence)));
  const from = Math.min(view.end - span, Math.max(view.start, start));
  view.shown = { start: from, end: from + span };
}

// A wheel step zooms about the time under the pointer; a sideways one pans.
function zoomOverview(view, anchor, factor, shift = 0) {
  const { start, end } = view.shown;
  const span = end - start;
  const next = Math.min(view.end - view.start, Math.max(OVERVIEW_MIN_FRAMES * view.cadence, span * factor));
  const from = anchor - ((anchor - start) / span) * next + shift * next;
  setShownRange(view, from, from + next);
}

function wheelOverview(event) {
  if (!overview || overview.times.length === 0) return;
  event.preventDefault();
  const body = byId("overview-body");
  const lines = event.deltaMode === 1 ? 16 : event.deltaMode === 2 ? body.clientHeight : 1;
  const anchor = xToTime(overview, event.clientX - body.getBoundingClientRect().left, body.clientWidth);
  const shift = (event.deltaX * lines) / overviewPlotWidth(body.clientWidth);
  zoomOverview(overview, anchor, Math.exp(event.deltaY * lines * OVERVIEW_ZOOM_RATE), shift);
  drawOverview();
}

function resetOverviewZoom() {
  if (!overview) return;
  overview.shown = { start: overview.start, end: overview.end };
  drawOverview();
}

// ---- Hooks from the viewer ----

function overviewFolderShown(folderIndex) {
  overview = makeOverview(folderIndex.spectra);
  byId("overview-card").hidden = false;
  showOutliers(overview);
  drawOverview();
}

function overviewFrameShown() {
  markOverviewFrame();
}

function overviewLoopChanged() {
  markOverviewLoop();
}

// Frames left out of the overview as far outside the night: counted in the
// card's header, each named with its time in the count's title.
function showOutliers(view) {
  const note = byId("overview-outliers");
  const count = view.outliers.length;
  note.hidden = count === 0;
  note.textContent = count === 0 ? "" : count + (count === 1 ? " frame" : " frames") + " far outside the night left out";
  note.title = view.outliers.map((position) =>
    "frame " + (position + 1) + ": " + utcDate(view.items[position].time) + " " + clockTime(view.items[position].time) + " UTC").join("\n");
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
  return k < 0 ? null : { k, position: overview.positions[k], time: overview.times[k] };
}

// The wavelength and value under a point of the spectrogram, y css px from
// its top: the pixel row's bins, their brightest value (as drawn).
function spectrogramReading(view, k, y, height) {
  const [low, high] = view.extent;
  const rows = rowBins(Math.max(1, Math.round(height)));
  const row = Math.min(rows.first.length - 1, Math.max(0, Math.floor(y)));
  const first = rows.first[row];
  const end = rows.end[row];
  let value = NaN;
  for (let bin = first; bin < end; bin++) {
    const binValue = view.bins[k * OVERVIEW_ROWS + bin];
    if (!(value >= binValue)) value = binValue;
  }
  const wavelength = low + ((first + end) / 2 / OVERVIEW_ROWS) * (high - low);
  return { wavelength, value };
}

// The readout's text for the point under the pointer: time and frame, then
// over the spectrogram the wavelength and value, over the series each shown
// series' value at that frame.
function pointerReadout(event, under) {
  const parts = [clockTime(under.time) + " UTC", "frame " + (under.position + 1)];
  const spectrogram = byId("overview-spectrogram").getBoundingClientRect();
  if (event.clientY < spectrogram.bottom) {
    const reading = spectrogramReading(overview, under.k, event.clientY - spectrogram.top, spectrogram.height);
    parts.push(Math.round(reading.wavelength) + " Å",
      Number.isNaN(reading.value) ? "no data" : compactNumber(reading.value));
  } else {
    const values = overview.intensities[under.position];
    for (const series of shownSeries()) {
      parts.push(series.short + " " + (Number.isNaN(values[series.id]) ? "–" : compactNumber(values[series.id])));
    }
  }
  return parts.join(" · ");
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
  showReadout(under ? pointerReadout(event, under) : "");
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
  const on = Object.fromEntries(OVERVIEW_SERIES.map((series) => [series.id, series !== OVERVIEW_RATIO]));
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
  holder.replaceChildren(...OVERVIEW_SERIES.map((series) => {
    const box = document.createElement("input");
    box.type = "checkbox";
    box.dataset.series = series.id;
    box.checked = overviewSeriesOn[series.id];
    box.addEventListener("change", () => setSeries(series.id, box.checked));
    const label = document.createElement("label");
    label.style.color = series.color;
    label.title = series === OVERVIEW_RATIO ? "Ratio [O I] 6300 / [O I] 5577, on the right scale"
      : series.line ? series.label + ": integrated intensity (" + INTENSITY_UNIT + "), " + windowText(series.line) + " less the continuum"
        : series.label;
    label.append(box, series.short);
    if (series.untrack) label.append(untrackButton(series));
    return label;
  }));
}

// A series with `untrack` (a tracked range, measure.js) has a × to remove it.
function untrackButton(series) {
  const button = document.createElement("button");
  button.className = "untrack";
  button.title = "Stop tracking " + series.label;
  button.textContent = "×";
  button.addEventListener("click", series.untrack);
  return button;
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
  body.addEventListener("wheel", wheelOverview, { passive: false });
  body.addEventListener("dblclick", resetOverviewZoom);
  window.addEventListener("resize", redrawOverviewSoon);
}
