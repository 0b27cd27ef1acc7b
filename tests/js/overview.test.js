// The night overview's numbers: line intensities from spectra of known
// lines and continuum, the overview's columns, and the CSV files that carry
// them out.
"use strict";

const { describe, it } = require("node:test");
const assert = require("node:assert/strict");
const { loadPageScripts, pageValue } = require("./load-page-scripts");

const page = loadPageScripts(["fits.js", "slit.js", "dataset.js", "theme.js", "lines.js", "time-field.js", "overview.js", "export.js"], { console });
const EMISSIONS = pageValue(page, "OVERVIEW_EMISSIONS");
const ROWS = pageValue(page, "OVERVIEW_ROWS");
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
