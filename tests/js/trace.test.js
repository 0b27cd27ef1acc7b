// The trace the plots are handed: a spectrum cut down to each pixel
// column's extremes, and a new frame's points swapped into a drawn trace
// through buffers reused from frame to frame.
"use strict";

const { describe, it } = require("node:test");
const assert = require("node:assert/strict");
const { loadPageScripts } = require("./load-page-scripts");

const page = loadPageScripts(["theme.js", "trace.js"]);

const sequence = (length, value) => Array.from({ length }, (_, i) => value(i));

// Lowest and highest defined value of each pixel column of [from, to].
function columnRanges(wavelength, flux, from, to, columns) {
  const ranges = new Map();
  wavelength.forEach((w, i) => {
    const column = Math.floor(((w - from) * columns) / (to - from));
    if (column < 0 || column >= columns || Number.isNaN(flux[i])) return;
    const [low, high] = ranges.get(column) ?? [Infinity, -Infinity];
    ranges.set(column, [Math.min(low, flux[i]), Math.max(high, flux[i])]);
  });
  return ranges;
}

describe("a spectrum handed to a plot", () => {
  // flux at wavelengths 0, 1, 2, …, the view [from, to], pixel columns, and
  // the wavelengths whose points must be among those kept
  const CASES = [
    ["shorter than the plot: every point, gaps included", [5, 1, NaN, 4], [0, 3], 10, [0, 1, 2, 3]],
    ["a peak among many points of its column", sequence(100, (i) => (i === 37 ? 90 : i % 7)), [0, 100], 10, [37]],
    ["a value that is not a number, as a gap", sequence(100, (i) => (i === 50 ? NaN : 1 + (i % 3))), [0, 100], 10, [50]],
    ["gaps at both ends", sequence(100, (i) => (i < 3 || i > 96 ? NaN : i % 5)), [0, 100], 10, [0, 1, 2, 97, 98, 99]],
    ["a view inside the spectrum: the points next to its edges", sequence(1000, (i) => i % 10), [400, 600], 20, [399, 600]],
    ["a view past the spectrum's end", sequence(1000, (i) => (i * 7) % 11), [900, 1100], 20, [899]],
  ];
  for (const [name, values, [from, to], columns, kept] of CASES) {
    it(name, () => {
      const wavelength = Float64Array.from(values, (_, i) => i);
      const flux = Float32Array.from(values);
      const points = page.columnExtremes(wavelength, flux, from, to, columns);
      const x = Array.from(points.x);
      const y = Array.from(points.y);
      const yAt = (w) => y[x.indexOf(w)];
      for (const w of kept) assert.ok(Object.is(yAt(w), flux[w]), `keeps ${w} as it is, got ${yAt(w)}`);
      // Both ends, so that an autoranged axis fits the whole spectrum.
      assert.deepEqual([x[0], x.at(-1)], [0, values.length - 1]);
      assert.ok(x.every((w, i) => i === 0 || w > x[i - 1]), "in the order they came, each once");
      const columnOf = (i) => Math.floor(((x[i] - from) * columns) / (to - from));
      const defined = (i) => !Number.isNaN(y[i]);
      for (const [column, range] of columnRanges(wavelength, flux, from, to, columns)) {
        const inColumn = y.filter((_, i) => columnOf(i) === column && defined(i));
        assert.deepEqual([Math.min(...inColumn), Math.max(...inColumn)], range, `column ${column}`);
      }
      if (values.length <= 2 * columns + 4) {
        assert.equal(x.length, values.length);
        return;
      }
      // At most two points a column, or a side beyond the view, besides the
      // ends; a gap splits the run it falls in.
      const count = (where) => x.filter((_, i) => defined(i) && where(columnOf(i))).length;
      const gaps = values.filter(Number.isNaN).length;
      assert.ok(count((column) => column >= 0 && column < columns) <= 2 * columns + 2 + 2 * gaps, "in the view");
      assert.ok(count((column) => column < 0) <= 2 && count((column) => column >= columns) <= 2, "beyond it");
    });
  }
});

// A drawn trace as the library holds it, as far as the quick path reaches
// into it, with its three WebGL layers; `cleared` names the layers each
// swap clears, in order.
function drawnPlot() {
  const drawn = [];
  const cleared = [];
  const scene = {
    count: 1,
    lineOptions: [{ positions: [] }],
    line2d: { update: (options) => drawn.push(Array.from(options[0].positions)) },
    draw: () => {},
  };
  const layer = (key) => ({ key, regl: { clear: () => cleared.push(key) } });
  const layers = [layer("contextLayer"), layer("focusLayer"), layer("pickLayer")];
  const calc = { t: { _scene: scene }, trace: {} };
  const plot = { calcdata: [[calc]], data: [{}], _fullLayout: { _glcanvas: { data: () => layers } } };
  return { plot, calc, drawn, cleared, scene, line: scene.lineOptions[0] };
}

const frame = (y) => ({ x: y.map((_, i) => 4000 + i), y });
const pairs = (points) => points.x.flatMap((x, i) => [x, points.y[i]]);

describe("a new frame's points swapped into a drawn trace", () => {
  it("go into each plot's own buffer, reused as long as it holds them", () => {
    const full = drawnPlot();
    const zoom = drawnPlot();
    const first = frame([5, NaN, 4, 3, 2]);
    assert.equal(page.swapTracePoints(full.plot, first), true);
    const buffer = full.calc.t.positions.buffer;
    assert.deepEqual(Array.from(full.calc.t.positions), pairs(first));
    assert.equal(full.line.join, "rect");

    page.swapTracePoints(zoom.plot, frame([7, 8, 9, 10]));
    assert.deepEqual(Array.from(full.calc.t.positions), pairs(first), "the other plot's points stay");

    const shorter = frame([NaN, 1, 2, NaN]);
    page.swapTracePoints(full.plot, shorter);
    assert.equal(full.calc.t.positions.buffer, buffer);
    assert.deepEqual(Array.from(full.calc.t.positions), pairs(shorter));
    assert.deepEqual(Array.from(full.calc.t.ids), [0, 1, 2, 3]);
    // The line renderer gets the points between the first and the last defined one.
    assert.deepEqual(full.drawn.at(-1), [4001, 1, 4002, 2]);

    const longer = frame([1, 2, 3, 4, 5, 6, 7]);
    page.swapTracePoints(full.plot, longer);
    assert.deepEqual(Array.from(full.calc.t.positions), pairs(longer));
    assert.deepEqual(Array.from(full.calc.t.ids), [0, 1, 2, 3, 4, 5, 6]);
    assert.deepEqual(Array.from(zoom.calc.t.ids), [0, 1, 2, 3]);
    assert.equal(full.line.join, "round");
    assert.deepEqual([full.plot.data[0].y, full.calc.trace._length], [longer.y, 7]);
  });

  it("clear the layer the line is drawn on, and the focus layer only while it holds a selection", () => {
    const plot = drawnPlot();
    page.swapTracePoints(plot.plot, frame([1, 2, 3]));
    assert.deepEqual(plot.cleared, ["contextLayer"]);
    plot.scene.select2d = {};
    plot.cleared.length = 0;
    page.swapTracePoints(plot.plot, frame([3, 2, 1]));
    assert.deepEqual(plot.cleared, ["contextLayer", "focusLayer"]);
  });

  it("leave to a react a plot that is not a single drawn line trace", () => {
    const undrawn = { calcdata: undefined, data: [] };
    const clustered = drawnPlot();
    clustered.calc.t.tree = {};
    for (const plot of [undrawn, clustered.plot]) assert.equal(page.swapTracePoints(plot, frame([1, 2])), false);
    assert.deepEqual(clustered.drawn, []);
  });
});
