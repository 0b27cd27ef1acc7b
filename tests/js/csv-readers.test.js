// The CSV files as a researcher opens them: in LibreOffice Calc (converted
// headless and read back cell by cell) and in pandas and numpy, each value
// as exactly the Float32 or Float64 it was, the texts unmangled, and no cell
// taken for a formula.
"use strict";

const { describe, it, before, after } = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { execFileSync } = require("node:child_process");
const { loadPageScripts } = require("./load-page-scripts");

const page = loadPageScripts(["dataset.js", "theme.js", "lines.js", "time-field.js", "overview.js", "export.js"], { console });

// Debian's Python, where Debian's pandas is.
const PYTHON = "/usr/bin/python3";
const SOFFICE = "/usr/bin/soffice";
const hasPandas = fs.existsSync(PYTHON) && (() => {
  try {
    execFileSync(PYTHON, ["-c", "import pandas, numpy"], { stdio: "ignore" });
    return true;
  } catch {
    return false;
  }
})();

const SESSION = { name: "Tromsø 2026" };
const HOSTILE = '=HYPERLINK("http://example.org","x")_1d.fits';

function spectrum() {
  return {
    spectro_name: HOSTILE, date_obs: "2026-10-05T22:30:15.250", exptime: 10, time: Date.UTC(2026, 9, 5, 22, 30, 15, 250),
    wavelength: Float64Array.from({ length: 50 }, (_, i) => 3801.3 + i * 1.2000000000000002),
    flux: Float32Array.from({ length: 50 }, (_, i) => Math.sin(i) * 3.3 + 1e-7 * i),
  };
}

function night() {
  const items = [spectrum(), { ...spectrum(), spectro_name: "@cmd_1d.fits", exptime: 12.5, time: Date.UTC(2026, 9, 5, 22, 31) }];
  const intensities = [{ oi5577: 120.1, oi6300: 1 / 3, n2p4278: -2.5, ha6563: NaN, ratio: 0.1 + 0.2 }, { oi5577: 7, oi6300: 8 }];
  return { items, intensities };
}

let folder;
const files = {};
before(() => {
  folder = fs.mkdtempSync(path.join(os.tmpdir(), "quelmo-csv-"));
  files.spectrum = path.join(folder, "spectrum.csv");
  files.night = path.join(folder, "night.csv");
  fs.writeFileSync(files.spectrum, page.spectrumCsv(spectrum(), SESSION, "spectro"));
  fs.writeFileSync(files.night, page.overviewCsv(night(), SESSION, "spectro"));
});
after(() => fs.rmSync(folder, { recursive: true, force: true }));

// The cells of a flat OpenDocument spreadsheet, row by row: text, value
// type, value and formula of each.
function odsCells(xml) {
  const unescape = (text) => text.replace(/&apos;/g, "'").replace(/&quot;/g, '"').replace(/&lt;/g, "<").replace(/&gt;/g, ">").replace(/&amp;/g, "&");
  const rows = [];
  for (const [, row] of xml.matchAll(/<table:table-row[^>]*>([\s\S]*?)<\/table:table-row>/g)) {
    const cells = [];
    for (const [, attributes, body = ""] of row.matchAll(/<table:table-cell([^>]*?)(?:\/>|>([\s\S]*?)<\/table:table-cell>)/g)) {
      const attribute = (name) => (attributes.match(new RegExp(name + '="([^"]*)"')) || [])[1];
      const repeated = Number(attribute("table:number-columns-repeated") || 1);
      const text = [...body.matchAll(/<text:p>([^<]*)<\/text:p>/g)].map((match) => unescape(match[1])).join("\n");
      const cell = { text, type: attribute("office:value-type"), value: attribute("office:value"), formula: attribute("table:formula") };
      for (let i = 0; i < Math.min(repeated, 64); i++) cells.push(cell);
    }
    while (cells.length > 0 && cells.at(-1).type === undefined) cells.pop();
    if (cells.length > 0) rows.push(cells);
  }
  return rows;
}

describe("the CSV files in LibreOffice Calc", { skip: !fs.existsSync(SOFFICE) && "LibreOffice Calc (libreoffice-calc-nogui) is not installed" }, () => {
  let sheets;
  before(() => {
    // The import as Calc's text import dialog offers it for these files: it
    // takes the byte-order mark for UTF-8, with comma and double quote.
    // (Without options, the headless import assumes Windows-1252 instead.)
    execFileSync(SOFFICE, ["-env:UserInstallation=file://" + path.join(folder, "profile"), "--headless",
      "--infilter=CSV:44,34,76", "--convert-to", "fods", "--outdir", folder, files.spectrum, files.night], { stdio: "ignore", timeout: 120000 });
    sheets = {
      spectrum: odsCells(fs.readFileSync(path.join(folder, "spectrum.fods"), "utf8")),
      night: odsCells(fs.readFileSync(path.join(folder, "night.fods"), "utf8")),
    };
  });

  it("reads the texts whole, no cell as a formula, and every number as the value written", () => {
    const { spectrum: table, night: nightTable } = sheets;
    for (const rows of [table, nightTable]) {
      assert.deepEqual(rows.flat().filter((cell) => cell.formula), [], "no formula");
    }
    assert.deepEqual(table[0].map((cell) => cell.text), ["wavelength (Å)", "intensity"]);
    assert.deepEqual(table.slice(1, 4).map((row) => row.map((cell) => cell.text)),
      [["# file", "'" + HOSTILE], ["# session folder", "Tromsø 2026"], ["# spectra folder", "spectro"]]);
    const samples = table.slice(8);
    const written = spectrum();
    assert.equal(samples.length, written.wavelength.length);
    samples.forEach(([wavelength, flux], i) => {
      assert.deepEqual([wavelength.type, flux.type], ["float", "float"], `row ${i}`);
      // A spreadsheet's numbers hold 15 significant digits.
      assert.equal(Number(wavelength.value), Number(written.wavelength[i].toPrecision(15)), `wavelength ${i}`);
      assert.equal(Math.fround(Number(flux.value)), written.flux[i], `flux ${i}`);
    });
    assert.equal(nightTable[0][4].text, "[O I] 5577 [intensity × Å; line 5572–5582 Å, continuum 5555–5565 Å and 5590–5600 Å]");
    const frames = nightTable.slice(5);
    assert.deepEqual(frames.map((row) => row[2].text), ["'" + HOSTILE, "'@cmd_1d.fits"]);
    assert.deepEqual(frames.map((row) => [row[0].value, row[3].value]), [["1", "10"], ["2", "12.5"]]);
    assert.equal(Number(frames[0][5].value), Number((1 / 3).toPrecision(15)));
  });
});

describe("the CSV files in pandas and numpy", { skip: !hasPandas && "Debian's python3-pandas is not installed" }, () => {
  it("reads the headings, skips the context, and gives every value back exactly", () => {
    const script = `
import json, sys, numpy, pandas
spectrum = pandas.read_csv(sys.argv[1], comment="#", float_precision="round_trip")
night = pandas.read_csv(sys.argv[2], comment="#")
table = numpy.genfromtxt(sys.argv[1], delimiter=",", names=True, encoding="utf-8-sig")
print(json.dumps({
  "columns": list(spectrum.columns), "flux": [float(v) for v in spectrum["intensity"]],
  "wavelength": [float(v) for v in spectrum["wavelength (Å)"]],
  "night": list(night.columns[:4]), "files": list(night["frame file"]), "exposure": [float(v) for v in night["exposure (s)"]],
  "numpy": list(table.dtype.names), "numpyFlux": [float(v) for v in table["intensity"]],
  "numpyWavelength": [float(v) for v in table[table.dtype.names[0]]],
}))`;
    const read = JSON.parse(execFileSync(PYTHON, ["-c", script, files.spectrum, files.night], { encoding: "utf8" }));
    const written = spectrum();
    assert.deepEqual(read.columns, ["wavelength (Å)", "intensity"]);
    assert.deepEqual(read.wavelength, Array.from(written.wavelength));
    assert.deepEqual(read.flux.map(Math.fround), Array.from(written.flux));
    assert.deepEqual(read.numpyFlux.map(Math.fround), Array.from(written.flux));
    assert.deepEqual(read.numpyWavelength, Array.from(written.wavelength));
    assert.equal(read.numpy.length, 2);
    assert.deepEqual(read.night, ["frame", "UTC time", "frame file", "exposure (s)"]);
    assert.deepEqual(read.files, ["'" + HOSTILE, "'@cmd_1d.fits"]);
    assert.deepEqual(read.exposure, [10, 12.5]);
  });
});
