// The line measurement's numbers on spectra whose answers are known by hand:
// how the stored order of the samples, gaps in them and too small or
// too wide ranges change what is measured.
"use strict";

const { describe, it } = require("node:test");
const assert = require("node:assert/strict");
const { loadPageScripts } = require("./load-page-scripts");

const page = loadPageScripts(["fits.js", "slit.js", "dataset.js", "theme.js", "lines.js", "time-field.js", "overview.js", "measure.js"], { console });

// A triangle 10 high and 4 Å wide at its foot over the continuum 1 + 0.01 λ,
// on a 1 Å grid from 100 to 200 Å: area 20 (intensity × Å), centre 150,
// FWHM 2, highest sample 10 + 2.5 at 150 Å.
function triangleSpectrum() {
  const wavelength = [];
  const flux = [];
  for (let w = 100; w <= 200; w++) {
    wavelength.push(w);
    flux.push(1 + 0.01 * w + Math.max(0, 10 - 5 * Math.abs(w - 150)));
  }
  return { wavelength, flux };
}

const BY_HAND = { integral: 20, centroid: 150, peak: 12.5, peakWavelength: 150, fwhm: 2 };

function measured(spectrum, low, high) {
  return { ...page.measureLine(spectrum.wavelength, spectrum.flux, { low, high, step: 1 }) };
}

function assertClose(actual, expected) {
  for (const [name, value] of Object.entries(expected)) {
    if (Number.isNaN(value)) assert.ok(Number.isNaN(actual[name]), `${name}: ${actual[name]} instead of NaN`);
    else assert.ok(Math.abs(actual[name] - value) < 1e-9, `${name}: ${actual[name]} instead of ${value}`);
  }
}

describe("measuring a line", () => {
  // how the spectrum is changed, range → what is measured
  const CASES = [
    ["as stored", (s) => s, [140, 160], BY_HAND],
    ["stored with falling wavelengths", (s) => ({ wavelength: s.wavelength.reverse(), flux: s.flux.reverse() }), [140, 160], BY_HAND],
    ["with a gap off the line", (s) => ({ ...s, flux: s.flux.map((v, i) => (i === 45 ? NaN : v)) }), [140, 160], BY_HAND],
    ["in a range whose edges are the line's feet", (s) => s, [148, 152], BY_HAND],
    // The continuum then runs from the peak down to 2.6 at 160 Å: the rest
    // lies under it, 4 at 151 Å and 160 − λ from 152 Å on.
    ["in a range starting at the peak, where nothing stands above the continuum", (s) => s, [150, 160],
      { integral: -40, peak: 12.5, peakWavelength: 150, fwhm: NaN }],
    ["in a range of two samples", (s) => s, [150, 151],
      { integral: NaN, centroid: NaN, peak: NaN, peakWavelength: NaN, fwhm: NaN }],
    ["outside the spectrum", (s) => s, [300, 320],
      { integral: NaN, centroid: NaN, peak: NaN, peakWavelength: NaN, fwhm: NaN }],
  ];
  for (const [name, change, [low, high], expected] of CASES) {
    it(`gives the hand values ${name}`, () => {
      assertClose(measured(change(triangleSpectrum()), low, high), expected);
    });
  }

  it("moves a dragged range's edges onto the samples inside it", () => {
    const item = triangleSpectrum();
    assert.deepEqual({ ...page.snappedRange(item, 160.4, 139.6) }, { low: 140, high: 160, step: 1 });
    assert.equal(page.snappedRange(item, 150.2, 151.8), null);
  });
});
