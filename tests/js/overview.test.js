// The night overview's numbers: line intensities from spectra of known
// lines and continuum, the overview's columns, and the CSV files that carry
// them out.
"use strict";

const { describe, it } = require("node:test");
const assert = require("node:assert/strict");
const { loadPageScripts, pageValue, ImageData } = require("./load-page-scripts");
const { createSpectrograph, skyIntensity, exposeSpectrum } = require("../../tools/gen-spectra");
const { activity } = require("../../tools/gen-night");
const { createRandom } = require("../../tools/gen-random");

const page = loadPageScripts(["fits.js", "slit.js", "dataset.js", "theme.js", "lines.js", "time-field.js", "overview.js", "export.js"], { console });
const EMISSIONS = pageValue(page, "OVERVIEW_EMISSIONS");
const ROWS = pageValue(page, "OVERVIEW_ROWS");
const BACKGROUND = pageValue(page, "OVERVIEW_BG_PIXEL");
const COLOURS = pageValue(page, "SPECTROGRAM_COLOURS");
const byId = (id) => EMISSIONS.find((emission) => emission.id === id);

// A spectrum on a 1 Å grid: a sloping continuum a + b·λ, and each line a
// box `amplitude` high over the five samples λ−2 … λ+2, so that its
// integrated intensity is 5 × amplitude × 1 Å.
function boxSpectrum({ from = 4000, to = 7000, a = 50, b = 0.01, lines = {} } = {}) {
  const n = to - from + 1;
  const wavelength = new Float64Array(n);
  const flux = new Float32Array(n);
  for (let i = 0; i < n; i++) {
    const w = from + i;
    wavelength[i] = w;
    flux[i] = a + b * w;
    for (const [centre, amplitude] of Object.entries(lines)) {
      if (Math.abs(w - Number(centre)) <= 2) flux[i] += amplitude;
    }
  }
  return { wavelength, flux };
}

const intensity = (spectrum, id) => page.lineIntensity(spectrum.wavelength, spectrum.flux, byId(id));

describe("line intensities", () => {
  // lines (centre → box height) → expected integrated intensity per emission, by hand
  const CASES = [
    ["four lines on a sloping continuum", { lines: { 5577: 40, 6300: 12, 4278: 7, 6563: 3 } },
      { oi5577: 200, oi6300: 60, n2p4278: 35, ha6563: 15 }],
    ["no lines: the continuum alone integrates to nothing", { a: 400, b: -0.03 },
      { oi5577: 0, oi6300: 0, n2p4278: 0, ha6563: 0 }],
    ["a flat continuum, one bright line", { a: 1000, b: 0, lines: { 5577: 2000 } },
      { oi5577: 10000, oi6300: 0, n2p4278: 0, ha6563: 0 }],
    ["a spectrum that stops short of Hα and starts after 4278", { from: 4400, to: 6400, lines: { 5577: 8, 6300: 4 } },
      { oi5577: 40, oi6300: 20, n2p4278: NaN, ha6563: NaN }],
  ];
  for (const [name, spectrum, expected] of CASES) {
    it(name, () => {
      const made = boxSpectrum(spectrum);
      for (const [id, value] of Object.entries(expected)) {
        const got = intensity(made, id);
        if (Number.isNaN(value)) assert.ok(Number.isNaN(got), `${id}: ${got}`);
        else assert.ok(Math.abs(got - value) < 1e-3, `${id}: ${got} instead of ${value}`);
      }
    });
  }

  it("is the same whichever way the wavelengths run", () => {
    const made = boxSpectrum({ lines: { 6300: 9 } });
    const reversed = { wavelength: made.wavelength.slice().reverse(), flux: made.flux.slice().reverse() };
    assert.ok(Math.abs(intensity(reversed, "oi6300") - 45) < 1e-3);
  });

  it("integrates a Gaussian line to amplitude × σ × √(2π) on a half-ångström grid", () => {
    const wavelength = Float64Array.from({ length: 4001 }, (_, i) => 5000 + i / 2);
    const flux = wavelength.map((w) => 20 + 30 * Math.exp(-(((w - 5577) / 1.2) ** 2) / 2));
    const got = page.lineIntensity(wavelength, flux, byId("oi5577"));
    assert.ok(Math.abs(got - 30 * 1.2 * Math.sqrt(2 * Math.PI)) < 0.05, String(got));
  });

  it("passes over samples that are no finite number", () => {
    const made = boxSpectrum({ lines: { 5577: 40 } });
    made.flux[5577 - 4000] = Infinity;
    made.flux[5560 - 4000] = -Infinity;
    made.flux[5595 - 4000] = NaN;
    // The line's middle sample gone: four of its five samples remain.
    assert.ok(Math.abs(intensity(made, "oi5577") - 160) < 1e-3, String(intensity(made, "oi5577")));
  });

  it("gives the 6300/5577 ratio of each frame, and none without 5577", () => {
    const items = [boxSpectrum({ lines: { 5577: 40, 6300: 12 } }), boxSpectrum({ lines: { 6300: 12 } })]
      .map((spectrum, i) => ({ ...spectrum, time: Date.UTC(2026, 9, 5, 22, 0, 10 * i), spectro_name: `s${i}_1d.fits` }));
    const view = page.makeOverview(items);
    assert.ok(Math.abs(view.intensities[0].ratio - 0.3) < 1e-6);
    assert.ok(Number.isNaN(view.intensities[1].ratio));
  });
});

describe("the overview of a sequence", () => {
  const T0 = Date.UTC(2026, 9, 5, 22, 0, 0);
  // Frames 10 s apart, a pause of 10 minutes after the third, and an
  // undated frame last, as the sequence puts it.
  const TIMES = [0, 10, 20, 620, 630].map((s) => T0 + s * 1000);
  const items = [...TIMES, null].map((time, i) => ({
    ...boxSpectrum({ from: 4000, to: 7000, a: 10 * (i + 1), b: 0, lines: { 5577: 5 * i } }),
    time, spectro_name: `obs_${i}_1d.fits`,
  }));
  const view = page.makeOverview(items);

  it("places the dated frames in time, and keeps a pause in observing as a gap", () => {
    assert.deepEqual(Array.from(view.positions), [0, 1, 2, 3, 4]);
    assert.deepEqual(Array.from(view.spans), [10000, 10000, 15000, 10000, 10000]);
    assert.equal(view.end, TIMES[4] + 10000);
  });

  // seconds after the first frame → the frame whose column is under it
  const COLUMNS = [[-5, 0], [5, 0], [10, 1], [34, 2], [100, 2], [600, 3], [629, 3], [700, 4]];
  for (const [second, k] of COLUMNS) {
    it(`takes a click ${second} s into the night for dated frame ${k}`, () => {
      assert.equal(page.frameAtTime(view, T0 + second * 1000), k);
    });
  }

  it("holds in each column the brightest of that frame's samples in each wavelength bin", () => {
    const [low, high] = view.extent;
    assert.deepEqual([low, high], [4000, 7000]);
    const binWidth = (high - low) / ROWS;
    for (const k of [0, 3]) {
      const column = view.bins.subarray(k * ROWS, (k + 1) * ROWS);
      for (const row of [0, Math.floor((5577 - low) / binWidth), ROWS - 1]) {
        const inBin = [];
        items[k].wavelength.forEach((w, i) => {
          const at = Math.min(ROWS - 1, Math.floor((w - low) / binWidth));
          if (at === row) inBin.push(items[k].flux[i]);
        });
        assert.equal(column[row], Math.fround(Math.max(...inBin)), `frame ${k} row ${row}`);
      }
    }
  });

  it("computes every frame's intensities, the undated one included", () => {
    assert.deepEqual(view.intensities.map((values) => Math.round(values.oi5577)), [0, 25, 50, 75, 100, 125]);
  });
});

describe("Hα among the N₂ first positive bands", () => {
  // The generator's night through its substorm, its bands as bright as the
  // aurora makes them and no proton aurora: no Hα at all. Both of its
  // spectrographs (7 Å and 5 Å resolution).
  const FRACTIONS = Array.from({ length: 40 }, (_, i) => 0.36 + i * 0.002);
  for (const fwhm of [7, 5]) {
    it(`reads within its noise of zero at ${fwhm} Å resolution`, () => {
      const spectrograph = createSpectrograph({ samples: 4000, fwhm, seed: 11 });
      const random = createRandom(7);
      const ha = (flux) => page.lineIntensity(spectrograph.wavelength, flux, byId("ha6563"));
      const noisy = [];
      for (const f of FRACTIONS) {
        const level = { ...activity(f), proton: 0 };
        for (let n = 0; n < 5; n++) noisy.push(ha(exposeSpectrum(spectrograph, level, 18, random)));
      }
      const mean = noisy.reduce((sum, value) => sum + value, 0) / noisy.length;
      const noise = Math.sqrt(noisy.reduce((sum, value) => sum + (value - mean) ** 2, 0) / (noisy.length - 1));
      for (const f of FRACTIONS) {
        const bias = ha(skyIntensity(spectrograph, { ...activity(f), proton: 0 }));
        assert.ok(Math.abs(bias) < noise, `without noise ${bias.toFixed(2)} at ${f}, noise ${noise.toFixed(2)}`);
      }
      assert.ok(Math.abs(mean) < noise, `mean ${mean.toFixed(2)}, noise ${noise.toFixed(2)}`);
      // And a real Hα still reads as one.
      const level = { ...activity(0.38), proton: 1 };
      assert.ok(ha(skyIntensity(spectrograph, level)) > 10 * noise);
    });
  }
});

// The spectrogram painted into an image of `height` rows, plotWidth columns.
function paintedColumns(view, width, height) {
  const image = new ImageData(new Uint8ClampedArray(width * height * 4), width, height);
  page.paintSpectrogram(view, image, 0, width);
  const pixels = new Uint32Array(image.data.buffer);
  return (x) => Array.from({ length: height }, (_, y) => pixels[y * width + x]);
}

describe("the spectrogram on screen", () => {
  const T0 = Date.UTC(2026, 9, 5, 22, 0, 0);
  // Two frames on one axis of 4000 to 7000 Å: a faint sky with a line one
  // sample wide; the second frame stops at 6000 Å.
  const axis = Float64Array.from({ length: 3001 }, (_, i) => 4000 + i);
  const frame = (i, stop) => {
    const flux = new Float32Array(axis.length).fill(1);
    flux[5577 - 4000] = 50;
    if (stop) flux.fill(NaN, stop - 4000);
    return { wavelength: axis, flux, time: T0 + i * 10000, spectro_name: `s${i}_1d.fits` };
  };
  const view = page.makeOverview([frame(0), frame(1, 6000)]);
  const lineBin = Math.floor(((5577 - 4000) / 3000) * ROWS);

  // pixel rows → shown: the line's row in the brightest colour, in every case
  for (const height of [37, 90, 110, 157, 200, 333]) {
    it(`shows a line one sample wide in ${height} pixel rows, and a missing range as background`, () => {
      const column = paintedColumns(view, 20, height);
      const lineRow = column(2).findIndex((pixel) => pixel === COLOURS[255]);
      assert.ok(lineRow >= 0, "the line's row is drawn");
      const rows = page.rowBins(height);
      assert.ok(rows.first[lineRow] <= lineBin && lineBin < rows.end[lineRow]);
      // The second frame: the same line, then nothing above 6000 Å.
      const second = column(15);
      assert.equal(second[lineRow], COLOURS[255]);
      const above = Array.from({ length: height }, (_, y) => y).filter((y) => rows.first[y] > Math.ceil(((6000 - 4000) / 3000) * ROWS));
      assert.ok(above.length > 0 && above.every((y) => second[y] === BACKGROUND));
      assert.ok(second.filter((pixel) => pixel !== BACKGROUND).length > height / 3);
    });
  }

  it("reaches every bin: each pixel row covers bins, and together they cover all", () => {
    for (const height of [1, 37, 199, 200, 201, 640]) {
      const rows = page.rowBins(height);
      const covered = new Set();
      for (let y = 0; y < height; y++) for (let bin = rows.first[y]; bin < rows.end[y]; bin++) covered.add(bin);
      assert.equal(covered.size, ROWS, `height ${height}`);
    }
  });
});

describe("frames that must not spoil the overview", () => {
  const T0 = Date.UTC(2026, 9, 5, 22, 0, 0);
  const night = (count, change = () => {}) => Array.from({ length: count }, (_, i) => {
    const item = { ...boxSpectrum({ lines: { 5577: 10 + i, 6300: 5, 4278: 3, 6563: 1 } }), time: T0 + i * 10000, spectro_name: `f${i}_1d.fits` };
    change(item, i);
    return item;
  });
  // case → a check of the overview made of it
  const CASES = [
    ["one +Inf sample", night(30, (item, i) => { if (i === 12) item.flux[5577 - 4000] = Infinity; }), (view) => {
      const range = page.seriesRange(view, ["oi5577", "oi6300"]);
      assert.ok(Number.isFinite(range[1]) && range[1] > 150, String(range));
      assert.ok(view.intensities.every((values) => Object.values(values).every((value) => Number.isNaN(value) || Number.isFinite(value))));
    }],
    ["one NaN first wavelength", night(30, (item, i) => { if (i === 3) { item.wavelength = item.wavelength.slice(); item.wavelength[0] = NaN; } }), (view) => {
      assert.deepEqual(Array.from(view.extent), [4000, 7000]);
      assert.ok(view.levels.some((level) => level > 1));
    }],
    ["one frame dated year 1", night(30, (item, i) => { if (i === 0) item.time = Date.UTC(1, 0, 1) - 1900 * 365.25 * 86400000; }), (view) => {
      assert.deepEqual(Array.from(view.outliers), [0]);
      assert.equal(view.positions.length, 29);
      assert.equal(view.start, T0 + 10000);
    }],
    ["a frame a day later stays in the night", night(30, (item, i) => { if (i === 29) item.time += 86400000; }), (view) => {
      assert.equal(view.outliers.length, 0);
    }],
  ];
  for (const [name, items, check] of CASES) {
    it(name, () => {
      const view = page.makeOverview(items);
      check(view);
      const ticks = page.timeTicks(view, 900, (text) => 6 * text.length);
      assert.ok(ticks.length > 2 && ticks.length < 60, `${ticks.length} ticks`);
    });
  }
});

describe("ticks", () => {
  const isRound = (step) => {
    const unit = step / 10 ** Math.floor(Math.log10(step) + 1e-12);
    return [1, 2, 2.5, 5].some((round) => Math.abs(unit - round) < 1e-9);
  };
  // value range, ticks wanted → round steps covering the range
  const VALUE_CASES = [[-31.1, 353, 3], [0, 1, 4], [0.0012, 0.0067, 3], [-5e6, 2e7, 5], [161, 161.5, 2]];
  for (const [low, high, count] of VALUE_CASES) {
    it(`values ${low} to ${high}: round steps, the range within the ends`, () => {
      const { values, range } = page.valueTicks(low, high, count);
      const step = values[1] - values[0];
      assert.ok(isRound(step), `step ${step}`);
      assert.ok(range[0] <= low && range[1] >= high);
      assert.ok(values.every((value, i) => i === 0 || Math.abs(value - values[i - 1] - step) < step * 1e-6));
    });
  }

  const T0 = Date.UTC(2026, 9, 5, 22, 30, 15);
  const DAY = 86400000;
  // time range on a plot width → what the labels show
  const TIME_CASES = [
    ["a night over midnight, the end near the unit", T0, T0 + 5.5 * 3600000, 840, /^2026-10-06$/],
    ["a 20-minute substorm", T0, T0 + 20 * 60000, 840, /^22:\d\d$/],
    ["two minutes", T0, T0 + 120000, 840, /^22:3\d:\d\d$/],
    ["frames over three days", T0, T0 + 3 * DAY, 840, /^2026-10-0[678]$/],
    ["years", Date.UTC(1, 0, 1), T0, 840, /^\d{4}-\d\d-\d\d$/],
  ];
  for (const [name, start, end, width, dated] of TIME_CASES) {
    it(`times: ${name}`, () => {
      const view = { shown: { start, end } };
      const measure = (text) => 5.6 * text.length;
      const ticks = page.timeTicks(view, width, measure);
      const labelled = ticks.filter((tick) => tick.text !== "");
      assert.ok(labelled.length >= 2 && ticks.length < width / 10, `${labelled.length} of ${ticks.length}`);
      assert.ok(labelled.some((tick) => dated.test(tick.text)), labelled.map((tick) => tick.text).join(" "));
      const unitLeft = width - pageValue(page, "OVERVIEW_MARGIN.right");
      let right = -Infinity;
      for (const tick of labelled) {
        const half = measure(tick.text) / 2;
        assert.ok(tick.x - half > right && tick.x - half >= 0 && tick.x + half < unitLeft + 2, `${tick.text} overlaps`);
        right = tick.x + half;
      }
    });
  }
});

describe("marks and zoom on the time axis", () => {
  const T0 = Date.UTC(2026, 9, 5, 23, 50, 0);
  const items = Array.from({ length: 240 }, (_, i) => ({ ...boxSpectrum(), time: T0 + i * 10000, spectro_name: `z${i}_1d.fits` }));
  const WIDTH = 1000;

  it("puts a frame's mark at its own time, its column from there to the next frame", () => {
    const view = page.makeOverview(items);
    const k = 48;  // 23:58:00
    const box = page.frameBox(view, k, WIDTH);
    assert.equal(view.times[k], Date.UTC(2026, 9, 5, 23, 58, 0));
    assert.ok(Math.abs(page.xToTime(view, box.left, WIDTH) - view.times[k]) < 1);
    assert.ok(Math.abs(page.xToTime(view, box.left + box.width, WIDTH) - view.times[k + 1]) < 1);
  });

  it("zooms the frames, the spectrogram's columns and the ticks in step, and back to the whole night", () => {
    const view = page.makeOverview(items);
    const anchor = view.times[120];
    const before = page.timeToX(view, anchor, WIDTH);
    page.zoomOverview(view, anchor, 0.1);
    assert.ok(Math.abs(page.timeToX(view, anchor, WIDTH) - before) < 1e-6, "the time under the pointer stays");
    assert.ok(Math.abs(view.shown.end - view.shown.start - 0.1 * (view.end - view.start)) < 1);
    // Each frame now takes about four columns; the painted column under a
    // frame's middle belongs to that frame.
    const box = page.frameBox(view, 121, WIDTH);
    assert.ok(box.width > 3, String(box.width));
    assert.equal(page.frameAtTime(view, page.xToTime(view, box.left + box.width / 2, WIDTH)), 121);
    const ticks = page.timeTicks(view, WIDTH, (text) => 6 * text.length);
    assert.ok(ticks.every((tick) => tick.t >= view.shown.start && tick.t <= view.shown.end));
    // Never closer than a few cadences, never beyond the night.
    for (let i = 0; i < 20; i++) page.zoomOverview(view, anchor, 0.1);
    assert.ok(view.shown.end - view.shown.start >= pageValue(page, "OVERVIEW_MIN_FRAMES") * view.cadence - 1);
    for (let i = 0; i < 20; i++) page.zoomOverview(view, view.start, 3, 0.5);
    assert.deepEqual({ ...view.shown }, { start: view.start, end: view.end });
  });
});

// Minimal CSV reading: quoted fields with doubled quotes, CRLF lines.
function parseCsv(text) {
  const rows = [];
  // The byte-order mark and the lines of context are no records of the table.
  for (const line of text.replace(/^\ufeff/, "").split("\r\n").filter((row) => row !== "" && !row.startsWith("#"))) {
    const fields = [];
    const pattern = /("((?:[^"]|"")*)"|[^,]*)(,|$)/g;
    let match;
    while ((match = pattern.exec(line)) !== null) {
      fields.push(match[2] !== undefined ? match[2].replace(/""/g, '"') : match[1]);
      if (match[3] === "") break;
    }
    rows.push(fields);
  }
  return rows;
}

describe("CSV files", () => {
  it("writes the spectrum as wavelength and intensity, every sample", () => {
    const item = { ...boxSpectrum({ from: 5570, to: 5584, lines: { 5577: 40 } }), spectro_name: "obs, night_1d.fits" };
    const rows = parseCsv(page.spectrumCsv(item));
    assert.deepEqual(rows[0], ["wavelength (Å)", "intensity"]);
    assert.equal(rows.length, 1 + 15);
    // Each value read back as its array's type holds it.
    assert.deepEqual(rows.slice(1).map(([w, f]) => [Number(w), Math.fround(Number(f))]), Array.from(item.wavelength, (w, i) => [w, item.flux[i]]));
  });

  it("writes the overview's series with units and windows in the header, one row per frame", () => {
    const items = [
      { ...boxSpectrum({ lines: { 5577: 40, 6300: 12, 4278: 7, 6563: 3 } }), time: Date.UTC(2026, 9, 5, 23, 59, 59, 500), spectro_name: "a_1d.fits" },
      { ...boxSpectrum({ from: 4400, to: 6400 }), time: null, spectro_name: "b_1d.fits" },
    ];
    const rows = parseCsv(page.overviewCsv(page.makeOverview(items)));
    assert.deepEqual(rows[0].slice(0, 4), ["frame", "UTC time", "frame file", "exposure (s)"]);
    assert.equal(rows[0][4], "[O I] 5577 [intensity × Å; line 5572–5582 Å, continuum 5555–5565 Å and 5590–5600 Å]");
    assert.equal(rows[0].length, 9);
    assert.deepEqual(rows[1].slice(0, 3), ["1", "2026-10-05T23:59:59.500Z", "a_1d.fits"]);
    assert.deepEqual(rows[1].slice(4).map((value) => Math.round(Number(value) * 1000) / 1000), [200, 60, 35, 15, 0.3]);
    // Undated, without lines, not reaching 4278 and Hα: no time, zero [O I], empty cells.
    assert.deepEqual([rows[2][0], rows[2][1], rows[2][2], ...rows[2].slice(6)], ["2", "", "b_1d.fits", "", "", ""]);
    assert.ok(rows[2].slice(4, 6).every((value) => value !== "" && Math.abs(Number(value)) < 1e-6));
  });
});
