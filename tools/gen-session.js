#!/usr/bin/env node
// Writes a realistic observing session folder: the night's 1D spectra, a
// second spectra folder from specINTI, all-sky JPEGs and raw slit frames
// once a minute, and the odd files a real session holds that the viewer
// must pass over or report.
//
//   node tools/gen-session.js --out DIR --size small|night [--seed N]
//   node tools/gen-session.js --help    (the sizes and what they hold)
//
// The same size and seed give the same folder, byte for byte. The folder is
// written under a temporary name and renamed when complete, so an
// interrupted run never leaves a folder that looks finished.
"use strict";

const fs = require("node:fs");
const path = require("node:path");
const { FITS_BLOCK, imageUnit, withoutCard } = require("./fits-writer");
const { SIZES, NIGHT_START, MINUTE, fileStamp, imageTimes, activity, nightFraction } = require("./gen-night");
const { mainSpectra, specintiSpectra } = require("./gen-spectra");
const { skyImageMaker } = require("./gen-sky");
const { slitFrameMaker } = require("./gen-slit");

const SPECINTI_DIR = "specinti";
const CALIB_DIR = "calib";
const USAGE = `usage: node tools/gen-session.js --out DIR --size ${Object.keys(SIZES).join("|")} [--seed N]`;

// The usage with what each size holds, as --help prints it.
function help() {
  const sizes = Object.entries(SIZES).flatMap(([name, size]) => [
    `  --size ${name.padEnd(7)}${size.purpose}:`,
    `${" ".repeat(16)}${size.spectra} spectra, one each ${size.cadence / 1000} s (${duration(size.spectra * size.cadence)}), ` +
      `${size.specintiSpectra} from specINTI,`,
    `${" ".repeat(16)}a sky image (${size.skySize} px) and a slit frame (${size.slitWidth}x${size.slitHeight}) each minute`,
  ]);
  return [
    USAGE,
    "",
    "Writes a generated observing night into DIR, a new or empty folder.",
    ...sizes,
    "  --seed N      a whole number from 0 to 4294967295, 1 by default;",
    "                the same size and seed give the same folder",
  ].join("\n");
}

function duration(milliseconds) {
  const minutes = Math.round(milliseconds / MINUTE);
  return minutes < 120 ? `${minutes} minutes` : `${(minutes / 60).toFixed(1)} hours`;
}

function writeFile(folder, name, bytes) {
  fs.writeFileSync(path.join(folder, name), bytes);
}

function writeSpectra(folder, files) {
  for (const { name, bytes } of files) writeFile(folder, name, bytes);
  return files;
}

function writeImages(folder, size, times, prefix, extension, makeImage) {
  for (const time of times) {
    writeFile(folder, `${prefix}_${fileStamp(time)}.${extension}`, makeImage(time, activity(nightFraction(size, time))));
  }
  return times.length;
}

// Files a viewer meets in real sessions: spectra it cannot use (cut short,
// no spectrum in them, not FITS at all), a spectrum with no time at all
// (neither its header nor its name gives one, so no image matches it), a
// slit frame cut short while it was written, names it must not take for
// session files, images without a time, and folders it must not descend into.
function writeOddFiles(out, spectrum, makeSky, makeSlit) {
  const brokenSlitTime = NIGHT_START + 10 * MINUTE + 5000;
  const root = [
    [`obs_${fileStamp(NIGHT_START - 10 * MINUTE)}_1d.fits`, spectrum.subarray(0, 5000)],
    ["obs_manual_1d.fits", withoutCard(spectrum, "DATE-OBS", "date lost by the acquisition software")],
    [`slit_${fileStamp(brokenSlitTime)}.fits`, makeSlit(brokenSlitTime, activity(0)).subarray(0, 2 * FITS_BLOCK)],
    ["flat_1d.fits", imageUnit({ bitpix: 8, axes: [], cards: [["OBJECT", "Flat field", "no spectrum here"]] })],
    ["log_1d.fits", "Reduction log: flat and dark applied, wavelength calibration failed.\n"],
    ["README.txt", "Auroral spectroscopy session, Skibotn, night of 2026-10-05.\n"],
    [".DS_Store", Buffer.alloc(64)],
    ["sky_overview.jpeg", makeSky(NIGHT_START, activity(0))],
    ["sky_reference.jpg", makeSky(NIGHT_START, activity(0))],
  ];
  for (const [name, bytes] of root) writeFile(out, name, bytes);
  writeFile(path.join(out, SPECINTI_DIR), "@spectro-bad.fits", "specINTI run aborted: no spectrum.\n".repeat(100));
  const archive = path.join(out, SPECINTI_DIR, "archive");
  fs.mkdirSync(archive);
  writeFile(archive, "@spectro-old.fits", spectrum);
  const calib = path.join(out, CALIB_DIR);
  fs.mkdirSync(calib);
  writeFile(calib, `sky_${fileStamp(NIGHT_START)}.jpg`, makeSky(NIGHT_START, activity(0)));
  writeFile(calib, `slit_${fileStamp(NIGHT_START)}.fits`, makeSlit(NIGHT_START, activity(0)));
  return { unusable: { "": 3, [SPECINTI_DIR]: 1 }, undatedSpectra: 1, undatedSky: 1, brokenSlit: 1 };
}

// Writes the session into `out` and returns what it holds.
function generateSession({ out, size, seed = 1 }) {
  if (!Object.hasOwn(SIZES, size)) throw new Error(`unknown size "${size}" (${Object.keys(SIZES).join(" or ")})`);
  if (!Number.isInteger(seed) || seed < 0 || seed >= 2 ** 32) throw new Error(`the seed must be a whole number from 0 to 4294967295, not "${seed}"`);
  assertFreeTarget(out);
  // A run that was interrupted left this behind: the next run clears it.
  const partial = `${out}.partial`;
  fs.rmSync(partial, { recursive: true, force: true });
  fs.mkdirSync(path.join(partial, SPECINTI_DIR), { recursive: true });
  try {
    const summary = writeSession(partial, size, seed);
    fs.rmSync(out, { recursive: true, force: true });
    fs.renameSync(partial, out);
    return { out, size, seed, ...summary };
  } catch (error) {
    fs.rmSync(partial, { recursive: true, force: true });
    throw error;
  }
}

// Never write over someone's folder: only a missing or empty one is taken.
function assertFreeTarget(out) {
  if (fs.existsSync(out) && (!fs.statSync(out).isDirectory() || fs.readdirSync(out).length > 0)) {
    throw new Error(`${out} already exists and is not an empty folder; remove it or choose another`);
  }
}

function writeSession(folder, size, seed) {
  const { skySize, slitWidth, slitHeight } = SIZES[size];
  const makeSky = skyImageMaker(skySize, seed);
  const makeSlit = slitFrameMaker(slitWidth, slitHeight, seed);
  const spectra = writeSpectra(folder, mainSpectra(size, seed));
  const specinti = writeSpectra(path.join(folder, SPECINTI_DIR), specintiSpectra(size, seed));
  const sky = writeImages(folder, size, imageTimes(size, 5000), "sky", "jpg", makeSky);
  const slit = writeImages(folder, size, imageTimes(size, 35000), "slit", "fits", makeSlit);
  const odd = writeOddFiles(folder, spectra[0].bytes, makeSky, makeSlit);
  return {
    spectra: { "": spectra.length + odd.undatedSpectra, [SPECINTI_DIR]: specinti.length },
    unusable: odd.unusable,
    sky: sky + odd.undatedSky,
    slit: slit + odd.brokenSlit,
  };
}

// Seeds are 32-bit: larger ones would repeat smaller ones' sessions.
function parseSeed(text) {
  if (!/^\d+$/.test(text) || Number(text) >= 2 ** 32) throw new Error(`the seed must be a whole number from 0 to 4294967295, not "${text}"`);
  return Number(text);
}

function parseArguments(args) {
  const options = { seed: 1 };
  for (let i = 0; i < args.length; i += 2) {
    const [flag, value] = [args[i], args[i + 1]];
    if (value === undefined) throw new Error(`${flag} needs a value`);
    if (flag === "--out") options.out = value;
    else if (flag === "--size") options.size = value;
    else if (flag === "--seed") options.seed = parseSeed(value);
    else throw new Error(`unknown option ${flag}`);
  }
  if (!options.out || !options.size) throw new Error("--out and --size are required");
  return options;
}

function main() {
  const args = process.argv.slice(2);
  if (args.includes("--help") || args.includes("-h")) {
    console.log(help());
    return;
  }
  try {
    const started = Date.now();
    const summary = generateSession(parseArguments(args));
    console.log(JSON.stringify({ ...summary, seconds: (Date.now() - started) / 1000 }));
  } catch (error) {
    console.error(`gen-session: ${error.message}\n${USAGE}`);
    process.exit(2);
  }
}

if (require.main === module) main();

module.exports = { generateSession, SPECINTI_DIR };
