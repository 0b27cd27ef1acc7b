// QUELMO Viewer: measuring a line on the plots. Shift and a drag across
// either spectrum plot choose a wavelength range (a plain drag stays the
// plots' own zoom); the readout beside the plot gives, for the frame on
// screen and every frame shown after it, the range's integrated intensity
// over a straight continuum between its edges (the rule of the overview's
// lines, overview.js's lineIntensity), its centroid, its peak with the
// peak's wavelength, and its FWHM. The readout copies as text and tracks its
// range through the night as a further series of the overview; tracked
// ranges are remembered. viewer.js calls in through setupMeasure,
// measureFrameShown, measureShapes and closeMeasure; trace.js's plotArea
// gives the wavelengths under the pointer.
"use strict";

const TRACKED_RANGES_KEY = "quelmo-tracked-ranges";
const MEASURE_MIN_SAMPLES = 3;   // fewer samples in a range make no line
const MEASURE_MIN_DRAG = 3;      // css px a drag must cover to choose a range
const MEASURE_FILL = themeValue("--measure");
const TRACK_COLORS = ["--track-1", "--track-2", "--track-3", "--track-4"].map(themeValue);

let measured = null;       // { low, high, step, plot }: the range on the readout, or null
let measureDrag = null;    // { id, area, from } while a range is dragged out
let trackedRanges = [];    // { low, high, step } of the ranges tracked, in the order tracked

// ---- The measurement ----

// A range as the overview's series are: its edges anchor the continuum,
// each through the one sample nearest to it.
function rangeEmission({ low, high, step }) {
  const half = step / 2;
  return { line: [low, high], sides: [[low - half, low + half], [high - half, high + half]] };
}

// The wavelength where the part of the line above the continuum, `above`,
// falls to `half`, walking from sample `from` by `direction`, interpolated
// between the two samples around it; NaN when it stays above inside
// [first, end).
function halfCrossing(wavelength, above, from, direction, first, end) {
  for (let i = from + direction; i >= first && i < end; i += direction) {
    if (Number.isNaN(above[i - first])) continue;
    const inner = i - direction;
    if (above[i - first] < above[from - first] / 2) {
      const share = (above[from - first] / 2 - above[inner - first]) / (above[i - first] - above[inner - first]);
      return wavelength[inner] + share * (wavelength[i] - wavelength[inner]);
    }
  }
  return NaN;
}

// Integral (intensity × Å), centroid (Å), peak intensity and its wavelength,
// FWHM (Å) of a spectrum over a range; NaN for what it does not give.
function measureLine(wavelength, flux, range) {
  const emission = rangeEmission(range);
  const [first, end] = sampleRange(wavelength, range.low, range.high);
  const continuum = lineContinuum(wavelength, flux, emission);
  const none = { integral: NaN, centroid: NaN, peak: NaN, peakWavelength: NaN, fwhm: NaN };
  if (continuum === null || end - first < MEASURE_MIN_SAMPLES) return none;
  const above = new Float64Array(end - first);
  let weight = 0;
  let moment = 0;
  let peakAt = -1;
  for (let i = first; i < end; i++) {
    above[i - first] = Number.isFinite(flux[i]) ? flux[i] - continuum(wavelength[i]) : NaN;
    if (Number.isNaN(above[i - first])) continue;
    weight += above[i - first];
    moment += above[i - first] * wavelength[i];
    if (peakAt < 0 || flux[i] > flux[peakAt]) peakAt = i;
  }
  if (peakAt < 0) return none;
  const edges = [-1, 1].map((direction) => halfCrossing(wavelength, above, peakAt, direction, first, end));
  return {
    integral: lineIntensity(wavelength, flux, emission),
    centroid: weight !== 0 ? moment / weight : NaN,
    peak: flux[peakAt],
    peakWavelength: wavelength[peakAt],
    fwhm: above[peakAt - first] > 0 ? Math.abs(edges[1] - edges[0]) : NaN,
  };
}

// ---- Ranges ----

function roundedWavelength(value) {
  return Math.round(value * 1000) / 1000;
}

// The range between two wavelengths, its edges moved onto the samples of
// the spectrum inside it; null when fewer than MEASURE_MIN_SAMPLES lie there.
function snappedRange(item, from, to) {
  const { wavelength } = item;
  const [first, end] = sampleRange(wavelength, Math.min(from, to), Math.max(from, to));
  if (end - first < MEASURE_MIN_SAMPLES) return null;
  const n = wavelength.length;
  const step = Math.abs(wavelength[n - 1] - wavelength[0]) / (n - 1);
  const edges = [wavelength[first], wavelength[end - 1]];
  return { low: roundedWavelength(Math.min(...edges)), high: roundedWavelength(Math.max(...edges)), step: roundedWavelength(step) };
}

function rangeText(range) {
  return range.low.toFixed(2) + "–" + range.high.toFixed(2) + " Å";
}

function sameRange(a, b) {
  return a.low === b.low && a.high === b.high;
}

// ---- The readout ----

function readoutNumber(value, digits) {
  return Number.isFinite(value) ? value.toFixed(digits) : "—";
}

function readoutValue(value) {
  return Number.isFinite(value) ? String(Number(value.toPrecision(4))) : "—";
}

// The readout's rows for the frame on screen: [name, value] pairs.
function measureRows(item) {
  const values = measureLine(item.wavelength, item.flux, measured);
  return [
    ["Frame", item.spectro_name],
    ["Range", rangeText(measured)],
    ["Integral", readoutValue(values.integral) + " (intensity × Å, over the straight continuum)"],
    ["Centroid", readoutNumber(values.centroid, 2) + " Å"],
    ["Peak", readoutValue(values.peak) + " at " + readoutNumber(values.peakWavelength, 2) + " Å"],
    ["FWHM", readoutNumber(values.fwhm, 2) + " Å"],
  ];
}

function showMeasure() {
  if (!measured || !shownItem) return;
  byId("measure-values").replaceChildren(...measureRows(shownItem).map(([name, value]) => {
    const row = document.createElement("tr");
    const head = document.createElement("th");
    head.textContent = name;
    const cell = document.createElement("td");
    cell.textContent = value;
    row.append(head, cell);
    return row;
  }));
  const track = byId("measure-track");
  const tracked = trackedRanges.some((range) => sameRange(range, measured));
  track.disabled = tracked;
  track.textContent = tracked ? "Tracked" : "Track this range";
  byId("measure-copy").textContent = "Copy";
  placeMeasure();
  byId("measure").hidden = false;
}

// Beside the plot measured: at the right of its plot area, under the tool bar.
function placeMeasure() {
  const area = plotArea(measured.plot);
  const readout = byId("measure");
  readout.style.right = Math.max(8, window.innerWidth - (area.left + area.width)) + "px";
  readout.style.top = area.top + 26 + "px";
}

function closeMeasure() {
  if (!measured) return;
  measured = null;
  byId("measure").hidden = true;
  refreshOverlays();
}

function measureText() {
  return measureRows(shownItem).map(([name, value]) => name + ": " + value).join("\n") + "\n";
}

// The clipboard of the page where it has one, else the older copy command.
async function copyMeasure() {
  if (!measured || !shownItem) return;
  const text = measureText();
  let copied = false;
  try {
    await navigator.clipboard.writeText(text);
    copied = true;
  } catch {
    copied = copyThroughSelection(text);
  }
  byId("measure-copy").textContent = copied ? "Copied" : "Not copied";
}

function copyThroughSelection(text) {
  const holder = document.createElement("textarea");
  holder.value = text;
  holder.style.position = "fixed";
  holder.style.opacity = "0";
  document.body.append(holder);
  holder.select();
  try {
    return document.execCommand("copy");
  } catch {
    return false;
  } finally {
    holder.remove();
  }
}

// ---- Hooks from the viewer ----

function measureFrameShown() {
  showMeasure();
}

// The range measured, shaded on both plots under the data.
function measureShapes() {
  if (!measured) return [];
  return [{
    type: "rect", xref: "x", yref: "paper", layer: "below", x0: measured.low, x1: measured.high, y0: 0, y1: 1,
    fillcolor: MEASURE_FILL, opacity: 0.18, line: { width: 0 },
  }];
}

// ---- Tracked ranges ----

function loadTrackedRanges() {
  try {
    const stored = JSON.parse(localStorage.getItem(TRACKED_RANGES_KEY) ?? "[]");
    if (!Array.isArray(stored)) return [];
    const valid = (range) => range !== null && typeof range === "object" &&
      [range.low, range.high, range.step].every(Number.isFinite) && range.low < range.high && range.step > 0;
    return stored.filter(valid).map(({ low, high, step }) => ({ low, high, step }));
  } catch {
    return [];
  }
}

function saveTrackedRanges() {
  try {
    localStorage.setItem(TRACKED_RANGES_KEY, JSON.stringify(trackedRanges.map(({ low, high, step }) => ({ low, high, step }))));
  } catch {
    // Not remembered, nothing lost.
  }
}

function trackedId(range) {
  return "range-" + range.low + "-" + range.high;
}

// An overview series (overview.js's OVERVIEW_SERIES) of a tracked range,
// measured on each frame by the rule of the overview's lines.
function trackedSeries(range, color) {
  const emission = rangeEmission(range);
  return {
    id: trackedId(range), label: rangeText(range), short: Math.round(range.low) + "–" + Math.round(range.high),
    color, scale: "left", dashed: false, ...emission,
    measure: (item) => lineIntensity(item.wavelength, item.flux, emission),
    untrack: () => untrackRange(range),
  };
}

// Each range keeps its colour while tracked: the first one no other holds.
function trackRange(range) {
  const taken = new Set(trackedRanges.map((kept) => kept.color));
  const color = TRACK_COLORS.find((candidate) => !taken.has(candidate)) ?? TRACK_COLORS[trackedRanges.length % TRACK_COLORS.length];
  trackedRanges = [...trackedRanges, { ...range, color }];
  addOverviewSeries(trackedSeries(range, color));
}

function trackMeasuredRange() {
  if (!measured || trackedRanges.some((range) => sameRange(range, measured))) return;
  trackRange({ low: measured.low, high: measured.high, step: measured.step });
  saveTrackedRanges();
  showMeasure();
}

function untrackRange(range) {
  trackedRanges = trackedRanges.filter((kept) => !sameRange(kept, range));
  removeOverviewSeries(trackedId(range));
  saveTrackedRanges();
  showMeasure();
}

// ---- Dragging a range out ----

function dragBand() {
  return byId("measure-band");
}

function pointerInArea(area, event) {
  return event.clientX >= area.left && event.clientX <= area.left + area.width &&
    event.clientY >= area.top && event.clientY <= area.top + area.height;
}

// Taken before the plot sees the press, so that Shift does not pan it.
function startMeasureDrag(id, event) {
  if (!event.shiftKey || event.button !== 0 || !shownItem || !plotMade(id) || event.target.closest(".modebar")) return;
  const area = plotArea(id);
  if (!pointerInArea(area, event)) return;
  event.stopPropagation();
  event.preventDefault();
  measureDrag = { id, area, from: event.clientX };
  drawDragBand(event.clientX);
  dragBand().hidden = false;
}

function drawDragBand(to) {
  const { area, from } = measureDrag;
  const clamped = clamp(to, area.left, area.left + area.width);
  const band = dragBand();
  band.style.left = Math.min(from, clamped) + "px";
  band.style.width = Math.abs(clamped - from) + "px";
  band.style.top = area.top + "px";
  band.style.height = area.height + "px";
}

function moveMeasureDrag(event) {
  if (measureDrag) drawDragBand(event.clientX);
}

function endMeasureDrag(event) {
  if (!measureDrag) return;
  const { id, area, from } = measureDrag;
  measureDrag = null;
  dragBand().hidden = true;
  const to = clamp(event.clientX, area.left, area.left + area.width);
  if (Math.abs(to - from) < MEASURE_MIN_DRAG) return;
  const range = snappedRange(shownItem, area.toWavelength(from - area.left), area.toWavelength(to - area.left));
  if (!range) return;
  measured = { ...range, plot: id };
  refreshOverlays();
  showMeasure();
}

// ---- Start-up ----

function setupMeasure() {
  for (const id of PLOT_IDS) byId(id).addEventListener("mousedown", (event) => startMeasureDrag(id, event), true);
  document.addEventListener("mousemove", moveMeasureDrag);
  document.addEventListener("mouseup", endMeasureDrag);
  window.addEventListener("resize", () => {
    if (measured) placeMeasure();
  });
  for (const range of loadTrackedRanges()) {
    if (!trackedRanges.some((kept) => sameRange(kept, range))) trackRange(range);
  }
}
