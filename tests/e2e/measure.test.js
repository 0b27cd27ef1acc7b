// Measuring a line in Chromium, on spectra made for it: a Gaussian line of
// known area, centre and width over a known straight continuum, measured by
// a Shift-drag across a plot as the user does, then tracked through the
// night as a series of the overview.
"use strict";

const { describe, it, before, after } = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { imageUnit } = require("../../tools/fits-writer");
const { startViewer } = require("./browser");
const { openNight, waitForOverview, waitForFrame } = require("./viewer-fixtures");

// The line: centre and width (Å), one amplitude per frame; the continuum
// 2 + 0.002 × (λ − 5000); 0.5 Å samples from 5000 to 6000 Å.
const CENTRE = 5577.3;
const SIGMA = 2;
const AMPLITUDES = [40, 20, 10];
const FIRST = 5000;
const STEP = 0.5;
const SAMPLES = 2001;
const continuum = (wavelength) => 2 + 0.002 * (wavelength - FIRST);

// By hand: the area of a Gaussian, its centre, its FWHM; the highest sample
// is the one nearest the centre, at 5577.5 Å.
function handValues(amplitude) {
  const peakAt = 5577.5;
  return {
    integral: amplitude * SIGMA * Math.sqrt(2 * Math.PI),
    centroid: CENTRE,
    fwhm: 2 * Math.sqrt(2 * Math.LN2) * SIGMA,
    peak: amplitude * Math.exp(-((peakAt - CENTRE) ** 2) / (2 * SIGMA ** 2)) + continuum(peakAt),
    peakWavelength: peakAt,
  };
}

function spectrumFile(amplitude, second) {
  const flux = Array.from({ length: SAMPLES }, (value, i) => {
    const wavelength = FIRST + i * STEP;
    return continuum(wavelength) + amplitude * Math.exp(-((wavelength - CENTRE) ** 2) / (2 * SIGMA ** 2));
  });
  return imageUnit({
    bitpix: -32, axes: [SAMPLES], values: flux,
    cards: [["CRVAL1", FIRST], ["CDELT1", STEP], ["CRPIX1", 1], ["DATE-OBS", `2026-10-05T22:00:${second}.000`], ["EXPTIME", 20]],
  });
}

let viewer;
let folder;
before(async () => {
  folder = fs.mkdtempSync(path.join(os.tmpdir(), "quelmo-measure-"));
  AMPLITUDES.forEach((amplitude, k) => {
    const second = String(20 * k).padStart(2, "0");
    fs.writeFileSync(path.join(folder, `obs_20261005_2200${second}_1d.fits`), spectrumFile(amplitude, second));
  });
  viewer = await startViewer();
});
after(async () => {
  await viewer.close();
  fs.rmSync(folder, { recursive: true, force: true });
});

async function withLines(body) {
  const opened = await viewer.openPage();
  try {
    await opened.page.context().grantPermissions(["clipboard-read", "clipboard-write"]);
    await openNight(opened.page, folder);
    await waitForOverview(opened.page);
    await body(opened.page, opened);
  } finally {
    await opened.close();
  }
}

// Shift and a drag across the full plot from one wavelength to another.
async function shiftDrag(page, from, to) {
  const [x0, x1, y] = await page.evaluate(([from, to]) => {
    const area = plotArea("spectrum-full");
    return [area.left + area.toPx(from), area.left + area.toPx(to), area.top + area.height / 2];
  }, [from, to]);
  await page.keyboard.down("Shift");
  await page.mouse.move(x0, y);
  await page.mouse.down();
  await page.mouse.move(x1, y, { steps: 6 });
  await page.mouse.up();
  await page.keyboard.up("Shift");
}

// The readout as the user reads it: its rows, name → text.
function readout(page) {
  return page.$$eval("#measure-values tr", (rows) => Object.fromEntries(rows.map((row) =>
    [row.cells[0] ? row.querySelector("th").textContent : "", row.querySelector("td").textContent])));
}

function readoutNumbers(rows) {
  const number = (text) => Number(text.match(/-?\d+(\.\d+)?/)[0]);
  const [peak, peakWavelength] = rows.Peak.match(/-?\d+(\.\d+)?/g).map(Number);
  return { integral: number(rows.Integral), centroid: number(rows.Centroid), fwhm: number(rows.FWHM), peak, peakWavelength };
}

// The fields of a CSV line, quoted ones unquoted.
function csvFields(line) {
  return [...line.matchAll(/(?:^|,)("(?:[^"]|"")*"|[^,]*)/g)].map(([, field]) =>
    field.startsWith('"') ? field.slice(1, -1).replaceAll('""', '"') : field);
}

function assertWithin(actual, expected, share, what) {
  assert.ok(Math.abs(actual - expected) <= share * Math.abs(expected), `${what}: ${actual} instead of ${expected}`);
}

function assertHandValues(measured, amplitude, what) {
  const expected = handValues(amplitude);
  for (const name of ["integral", "centroid", "fwhm", "peak", "peakWavelength"]) {
    assertWithin(measured[name], expected[name], 0.01, `${what} ${name}`);
  }
}

describe("measuring a line", () => {
  it("gives the integral, centroid, peak and FWHM computed by hand, and follows the frames", async () => {
    await withLines(async (page, { errors }) => {
      await shiftDrag(page, 5555, 5600);
      await page.waitForSelector("#measure:not([hidden])");
      assert.deepEqual(await page.evaluate(() => document.getElementById("spectrum-full").layout.xaxis.autorange), true,
        "Shift-drag neither zooms nor pans");
      const rows = await readout(page);
      assert.match(rows.Range, /^555\d\.\d\d–5[56]\d\d\.\d\d Å$/);
      assert.equal(rows.Frame, "obs_20261005_220000_1d.fits");
      assertHandValues(readoutNumbers(rows), AMPLITUDES[0], "frame 1");

      await page.keyboard.press("ArrowRight");
      await waitForFrame(page, 2);
      assertHandValues(readoutNumbers(await readout(page)), AMPLITUDES[1], "frame 2");

      await page.click("#measure-copy");
      await page.waitForFunction(() => document.getElementById("measure-copy").textContent === "Copied");
      const copied = await page.evaluate(() => navigator.clipboard.readText());
      const lines = copied.trim().split("\n");
      assert.equal(lines[0], "Frame: obs_20261005_220020_1d.fits");
      assertHandValues(readoutNumbers(Object.fromEntries(lines.map((line) => line.split(": ")))), AMPLITUDES[1], "copied");

      await page.keyboard.press("Escape");
      assert.equal(await page.isHidden("#measure"), true);
      assert.deepEqual(await page.evaluate(() => document.getElementById("spectrum-full").layout.shapes.length), 0);
      assert.deepEqual(errors, []);
    });
  });

  it("tracks the range as an overview series with the same values, in the night CSV and after a reload", async () => {
    await withLines(async (page) => {
      await shiftDrag(page, 5555, 5600);
      await page.click("#measure-track");
      assert.equal(await page.textContent("#measure-track"), "Tracked");
      const series = await page.evaluate(() => {
        const tracked = OVERVIEW_SERIES.at(-1);
        return { id: tracked.id, label: tracked.label, values: overview.intensities.map((values) => values[tracked.id]) };
      });
      series.values.forEach((value, k) => assertWithin(value, handValues(AMPLITUDES[k]).integral, 0.01, `frame ${k + 1}`));
      assert.equal(await page.isChecked(`#overview-switches input[data-series="${series.id}"]`), true);

      await page.evaluate(() => delete window.showSaveFilePicker);
      const [download] = await Promise.all([page.waitForEvent("download"), page.click(".export-buttons button:nth-of-type(3)")]);
      const csv = fs.readFileSync(await download.path(), "utf8").replace(/^\ufeff/, "").trim().split("\r\n")
        .filter((line) => !line.startsWith("#")).map(csvFields);
      const column = csv[0].findIndex((heading) => heading.startsWith(`${series.label} [intensity × Å`));
      assert.ok(column > 0, csv[0].join());
      csv.slice(1).forEach((row, k) => assertWithin(Number(row[column]), handValues(AMPLITUDES[k]).integral, 0.01, `CSV row ${k + 1}`));

      await page.reload();
      await openNight(page, folder);
      assert.equal(await page.evaluate(() => OVERVIEW_SERIES.at(-1).id), series.id);
      await page.click(`#overview-switches button.untrack`);
      assert.deepEqual(await page.evaluate(() => [OVERVIEW_SERIES.some((one) => one.id.startsWith("range-")),
        localStorage.getItem("quelmo-tracked-ranges")]), [false, "[]"]);
    });
  });
});
