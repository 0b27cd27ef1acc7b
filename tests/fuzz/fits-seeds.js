// The files the FITS fuzz run mutates: a spread of what the session generator
// writes (spectra as images and tables, raw colour slit frames), small units
// of every pixel type and table column from the FITS writer, and the real
// files of the shared corpus when it is there.
"use strict";

const fs = require("node:fs");
const path = require("node:path");
const { headerBytes, imageUnit, binaryTableUnit } = require("../../tools/fits-writer.js");
const { mainSpectra, specintiSpectra } = require("../../tools/gen-spectra.js");
const { slitFrameMaker } = require("../../tools/gen-slit.js");
const { NIGHT_START, MINUTE, activity } = require("../../tools/gen-night.js");

const GENERATOR_SEED = 7;

// Of the generator's night: a dated float image, a table dated in its
// extension, an undated image, a table dated in its primary, a spectrum of
// three rows, and a specINTI double image with its reference pixel mid-way.
const MAIN_SPECTRA = [0, 4, 7, 13, 25];

// Colour frames [width, height, minutes into the night, activity], of widths
// that take bin 2 and bin 4; three hours in, after midnight, the camera's
// white balance is another.
const SLIT_FRAMES = [[64, 36, 10, 0.1], [200, 120, 180, 0.4], [1926, 8, 180, 0.8], [640, 360, 20, 0.38]];

function spectrumSeeds() {
  const night = mainSpectra("small", GENERATOR_SEED);
  const seeds = MAIN_SPECTRA.map((k) => ({ name: night[k].name, bytes: night[k].bytes }));
  const [specinti] = specintiSpectra("small", GENERATOR_SEED);
  return seeds.concat({ name: specinti.name, bytes: specinti.bytes });
}

function slitSeeds() {
  return SLIT_FRAMES.map(([width, height, minutes, fraction]) => {
    const time = NIGHT_START + minutes * MINUTE;
    const bytes = Buffer.from(slitFrameMaker(width, height, GENERATOR_SEED)(time, activity(fraction)));
    return { name: `slit_${width}x${height}.fits`, bytes };
  });
}

// Every pixel type of the writer with the scaling keywords, a cube, and a file
// of three units: an empty primary, an IMAGE extension and a table of every
// numeric column type with scaled and null values.
function writerSeeds() {
  const values = (count, f) => Array.from({ length: count }, (_, i) => f(i));
  const images = [
    [8, [24, 16], [["BLANK", 7]], (i) => (i * 37) % 256],
    [16, [24, 16], [["BZERO", 32768], ["BSCALE", 1], ["BAYERPAT", "RGGB"], ["WB_R", 52], ["WB_B", 95]], (i) => ((i * 997) % 60000) - 32768],
    [32, [20, 18], [["BLANK", -1], ["BSCALE", 0.5], ["BZERO", 10]], (i) => (i % 11 === 0 ? -1 : i * 1000)],
    [-32, [33, 17], [["BAYERPAT", "GBRG"], ["XBAYROFF", 1]], (i) => (i % 13 === 0 ? NaN : i / 3)],
    [-64, [18, 18], [["CRVAL1", 4000], ["CDELT1", 2.5], ["CRPIX1", 3]], (i) => Math.sin(i) * 1e5],
    [16, [16, 16, 2], [], (i) => i - 200],
  ].map(([bitpix, axes, cards, f]) => ({
    name: `writer_${bitpix}_${axes.join("x")}.fits`,
    bytes: imageUnit({ bitpix, axes, values: values(axes.reduce((a, b) => a * b), f), cards }),
  }));
  const table = binaryTableUnit({
    extname: "SPECTRUM",
    columns: [
      { name: "WAVELENGTH", format: "D", values: values(50, (i) => 4000 + i) },
      { name: "FLUX", format: "E", values: values(50, (i) => Math.cos(i) * 100) },
      { name: "QUALITY", format: "B", values: values(50, (i) => i % 3) },
      { name: "COUNTS", format: "I", values: values(50, (i) => i * 600 - 15000) },
      { name: "FRAME", format: "J", values: values(50, (i) => i * 70000) },
    ],
    cards: [["TSCAL3", 2], ["TZERO4", 32768], ["TNULL4", -15000], ["TNULL5", 0]],
  });
  const units = Buffer.concat([
    imageUnit({ bitpix: 8, axes: [], cards: [["DATE-OBS", "2026-10-05T22:30:15"]] }),
    imageUnit({ bitpix: -32, axes: [10, 6], values: values(60, (i) => i), extension: true }),
    table,
  ]);
  return images.concat({ name: "writer_units.fits", bytes: units });
}

// A table of rows 0 bytes wide with empty columns, as cut-down tables have.
function zeroWidthSeed() {
  const header = headerBytes([
    ["XTENSION", "BINTABLE"], ["BITPIX", 8], ["NAXIS", 2], ["NAXIS1", 0], ["NAXIS2", 1000],
    ["PCOUNT", 0], ["GCOUNT", 1], ["TFIELDS", 2],
    ["TTYPE1", "WAVELENGTH"], ["TFORM1", "0D"], ["TTYPE2", "FLUX"], ["TFORM2", "0E"],
  ]);
  return { name: "zero_width_table.fits", bytes: Buffer.concat([imageUnit({ bitpix: 8, axes: [] }), header]) };
}

function generatedSeeds() {
  return [...spectrumSeeds(), ...slitSeeds(), ...writerSeeds(), zeroWidthSeed()];
}

// The corpus's FITS files by name, or the reason why there are none.
function corpusSeeds(folder) {
  if (!fs.existsSync(folder)) return { seeds: [], skipped: `no corpus at ${folder}` };
  const names = fs.readdirSync(folder).filter((name) => /\.fits?$/i.test(name)).sort();
  if (names.length === 0) return { seeds: [], skipped: `no FITS file in ${folder}` };
  return { seeds: names.map((name) => ({ name, bytes: fs.readFileSync(path.join(folder, name)) })), skipped: null };
}

module.exports = { generatedSeeds, corpusSeeds };
