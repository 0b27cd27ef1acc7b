// QUELMO Viewer: the spectrum's trace as the plots are handed it (at most
// two points per pixel column of the view), and every reach into the
// plotting library's private fields: a plot's size, its layers for the
// figure export, and the quick path that swaps a new frame's points into a
// drawn trace. They are those of Plotly.js 2.35.0; a new version of the
// library breaks this file or none. viewer.js draws through plotMade,
// plotTrace, pointsSwappable, swapTracePoints, fitPlotExtent and
// forgetPlotPoints and places the line labels by plotBox; measure.js reads
// the pointer's wavelength by plotArea; export.js takes the plots' layers
// and canvases from plotLayers and plotCanvases. Needs theme.js, and
// viewer.js's byId and PLOT_MARGIN once called.
"use strict";

const TRACE_COLOR = themeValue("--green");

// ---- The trace ----

function makeTrace(wavelength, flux) {
  return {
    x: wavelength,
    y: flux,
    type: "scattergl",
    mode: "lines",
    line: { color: TRACE_COLOR, width: 1 },
    hovertemplate: "%{x:.1f} Å<br>%{y:.2f}<extra></extra>",
  };
}

// A trace that shows nothing yet keeps the plot's WebGL contexts: without
// any point the library counts the trace as absent and drops them.
function blankTrace() {
  return makeTrace([NaN], [NaN]);
}

// A plot is handed what it can show: at most the smallest and the largest
// value of each pixel column of its x view, so that a spectrum of millions
// of points costs what one of a few thousand does, and no peak is lost.
function plotTrace(id, item, xaxis) {
  const [from, to] = xaxis.autorange || !Array.isArray(xaxis.range) ? valueExtent(item.wavelength) : xaxis.range;
  const { x, y } = plotPoints(item, Math.min(from, to), Math.max(from, to), plotColumns(id));
  return makeTrace(x, y);
}

// The two plots mostly show the same view at the same width: the points of
// the last view are handed out again rather than sought twice.
let lastPoints = null;

function plotPoints(item, from, to, columns) {
  const last = lastPoints;
  if (last && last.item === item && last.from === from && last.to === to && last.columns === columns) return last.points;
  const points = columnExtremes(item.wavelength, item.flux, from, to, columns);
  lastPoints = { item, from, to, columns, points };
  return points;
}

// Spectra of one spectrograph share their wavelength axis: its extent is
// sought once.
let lastExtent = null;

function valueExtent(values) {
  if (lastExtent && lastExtent.values === values) return lastExtent.extent;
  const [low, high] = finiteExtent(values);
  lastExtent = { values, extent: low <= high ? [low, high] : [0, 1] };
  return lastExtent.extent;
}

// The lowest and highest value, NaN passed over; low above high when there
// is none.
function finiteExtent(values) {
  let low = Infinity;
  let high = -Infinity;
  for (let i = 0; i < values.length; i++) {
    if (values[i] < low) low = values[i];
    if (values[i] > high) high = values[i];
  }
  return [low, high];
}

// A folder switch lets go of the last frame's points and axis.
function forgetPlotPoints() {
  lastPoints = null;
  lastExtent = null;
}

// Each run of points in one pixel column of [from, to] becomes its lowest
// and highest point, in the order they came; a run beyond either edge keeps
// its first and last point, so the line leaves and enters the view as it
// does. A value that is not a number stays, as the gap it makes. Spectra that
// fit as they are come back whole.
function columnExtremes(wavelength, flux, from, to, columns) {
  const count = wavelength.length;
  if (count <= 2 * columns + 4) return { x: Array.from(wavelength), y: Array.from(flux) };
  const x = [];
  const y = [];
  const keep = (i) => {
    x.push(wavelength[i]);
    y.push(flux[i]);
  };
  const scale = columns / (to - from || 1);
  let column = NaN;
  let first = 0;
  let low = 0;
  let high = 0;
  let last = 0;
  const endRun = () => {
    const inView = column >= 0 && column < columns;
    const [a, b] = inView ? [Math.min(low, high), Math.max(low, high)] : [first, last];
    keep(a);
    if (b !== a) keep(b);
  };
  for (let i = 0; i < count; i++) {
    const value = flux[i];
    const at = Math.min(Math.max(Math.floor((wavelength[i] - from) * scale), -1), columns);
    if (at === column && value === value) {
      if (value < flux[low]) low = i;
      if (value > flux[high]) high = i;
      last = i;
      continue;
    }
    if (column === column) endRun();
    column = value === value ? at : NaN;
    first = low = high = last = i;
    if (value !== value) keep(i);
  }
  if (column === column) endRun();
  keepEnds(wavelength, flux, x, y);
  return { x, y };
}

// The first and the last point stay, so that the x axis fits the data as it
// would fit all of it.
function keepEnds(wavelength, flux, x, y) {
  const last = wavelength.length - 1;
  if (x[0] !== wavelength[0]) {
    x.unshift(wavelength[0]);
    y.unshift(flux[0]);
  }
  if (x[x.length - 1] !== wavelength[last]) {
    x.push(wavelength[last]);
    y.push(flux[last]);
  }
}

// ---- The plot as the library holds it ----

// The plots are made once and then only updated, across folders too: a plot
// made anew sets up new WebGL contexts, while the old ones live on until
// collected. Emptying a plot (blankTrace) keeps its contexts.
function plotMade(id) {
  return byId(id)._fullLayout !== undefined;
}

// The plot area's width in device pixels.
function plotColumns(id) {
  const plot = byId(id);
  const width = plotMade(id) ? plot._fullLayout._size.w : plot.clientWidth - PLOT_MARGIN.l - PLOT_MARGIN.r;
  return Math.max(1, Math.ceil(width * window.devicePixelRatio));
}

// A drawn plot's area (css px) with its x axis as drawn: wavelength to px
// from the area's left edge, and back. Read off the library's own layout,
// so that asking does not lay the page out.
function plotBox(id) {
  const xaxis = byId(id)._fullLayout.xaxis;
  const { w, h } = byId(id)._fullLayout._size;
  return { width: w, height: h, toPx: (wavelength) => xaxis.l2p(wavelength), toWavelength: (px) => xaxis.p2l(px) };
}

// The same, with where the area lies on the page.
function plotArea(id) {
  const { l, t } = byId(id)._fullLayout._size;
  const rect = byId(id).getBoundingClientRect();
  return { ...plotBox(id), left: rect.left + l, top: rect.top + t };
}

// A plot's layers under and over its WebGL canvases; the hover labels and
// the mode bar stay out of the figure.
function plotLayers(plot) {
  const fullLayout = plot._fullLayout;
  const below = fullLayout._paper.node();
  const above = fullLayout._toppaper.node();
  return {
    below, above,
    background: fullLayout.paper_bgcolor,
    definitions: [...below.querySelectorAll(":scope > defs"), ...above.querySelectorAll(":scope > defs")],
  };
}

// The WebGL canvases the library draws a plot's traces on.
function plotCanvases(plot) {
  return plot.querySelectorAll(".gl-canvas-context, .gl-canvas-focus");
}

// ---- A new frame's points into the drawn trace ----

// The ids of the points, 0, 1, 2, …: one buffer for both plots, which only
// grows; what a plot was handed of it never changes.
let pointIds = new Int32Array(0);

function pointIdsUpTo(count) {
  if (pointIds.length < count) pointIds = Int32Array.from({ length: count }, (value, i) => i);
  return pointIds.subarray(0, count);
}

// The points as x, y pairs, in a buffer of each plot's own, reused from
// frame to frame. Not shared: the library reads a plot's pairs again when
// the user zooms or pans that plot, so they are rewritten only as that
// plot's next frame replaces them.
const plotPositions = new WeakMap();

function positionsOf(plot, x, y) {
  let buffer = plotPositions.get(plot);
  if (!buffer || buffer.length < 2 * x.length) {
    buffer = new Float64Array(2 * x.length);
    plotPositions.set(plot, buffer);
  }
  const positions = buffer.subarray(0, 2 * x.length);
  for (let i = 0; i < x.length; i++) {
    positions[2 * i] = x[i];
    positions[2 * i + 1] = y[i];
  }
  return positions;
}

// A frame that changes only the trace's points takes the library's own quick
// path for WebGL traces, the one its pan and zoom take: the points go into
// the trace's buffers and its canvas alone is drawn again. A react would
// build the whole plot anew (axes, overlays, the canvases' sizes), which
// without a GPU costs most of a frame. The trace's calculated data is
// replaced as the library's calc step leaves it, so that hover, a later
// react and an image export see the points on screen. False when the plot
// is not a single drawn line trace, which the caller then reacts to.
function swapTracePoints(plot, trace) {
  if (!pointsSwappable(plot)) return false;
  const calc = plot.calcdata[0][0];
  const stash = calc.t;
  const scene = stash._scene;
  const { x, y } = trace;
  const positions = positionsOf(plot, x, y);
  plot.data[0].x = calc.trace.x = calc.trace._x = stash.x = x;
  plot.data[0].y = calc.trace.y = calc.trace._y = stash.y = y;
  calc.trace._length = x.length;
  stash.positions = positions;
  stash.ids = pointIdsUpTo(x.length);
  fitTraceExtremes(calc.trace, x, y);
  const line = scene.lineOptions[0];
  line.positions = definedSpan(positions);
  line.join = hasGaps(x, y) ? "rect" : "round";
  scene.line2d.update(scene.lineOptions);
  clearDrawnLayers(plot, scene);
  scene.draw();
  // A hover label shown follows the new points, as after a react.
  plot._fullLayout._rehover?.();
  return true;
}

// A single drawn line trace, whose points can be swapped.
function pointsSwappable(plot) {
  const stash = plot.calcdata?.[0]?.[0]?.t;
  const scene = stash?._scene;
  return Boolean(scene?.line2d && scene.count === 1 && scene.lineOptions[0] && !stash.tree && plot.data.length === 1);
}

// The extent of a new frame's points, for a redraw of the axes alone that
// fits them before they are swapped in.
function fitPlotExtent(plot, trace) {
  fitTraceExtremes(plot.calcdata[0][0].trace, trace.x, trace.y);
}

// The extent of the points on each axis, where the library's autorange
// reads it: a redraw of the axes alone (a new folder's) then fits
// the swapped points, as it would have fitted them after a calc. A
// line without markers has no padding in pixels; the axis's own padding
// flag stays as the calc step set it.
function fitTraceExtremes(trace, x, y) {
  for (const [axis, values] of [[trace.xaxis, x], [trace.yaxis, y]]) {
    const extremes = trace._extremes?.[axis];
    if (!extremes) continue;
    const [low, high] = finiteExtent(values);
    const edge = (val) => [{ val, pad: 0, extrapad: Boolean(extremes.opts?.padded) }];
    extremes.min = low <= high ? edge(low) : [];
    extremes.max = low <= high ? edge(high) : [];
  }
}

// The line is drawn on the context layer; the focus layer holds a
// selection's points, if any; the pick layer nothing. Without a GPU each
// canvas cleared is also read back and painted again, so only those that
// hold a drawing are cleared.
function clearDrawnLayers(plot, scene) {
  const [context, focus] = plot._fullLayout._glcanvas.data();
  context.regl?.clear({ color: true, depth: true });
  if (scene.select2d) focus.regl?.clear({ color: true, depth: true });
}

function hasGaps(x, y) {
  for (let i = 0; i < x.length; i++) if (Number.isNaN(x[i]) || Number.isNaN(y[i])) return true;
  return false;
}

// The line's points from its first defined point to its last, as the
// library hands them to the line renderer.
function definedSpan(positions) {
  const defined = (i) => !Number.isNaN(positions[i]) && !Number.isNaN(positions[i + 1]);
  let first = 0;
  while (first < positions.length && !defined(first)) first += 2;
  let last = positions.length - 2;
  while (last > first && !defined(last)) last -= 2;
  return positions.subarray(first, last + 2);
}
