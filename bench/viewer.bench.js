// The viewer on a night: frame changes, playback at 10 fps and the PNG export
// of a frame in Chromium and in the host's window side by side, each frame
// change next to both plots drawn whole with the same traces (the export in
// the host until its file is written); in the host also the opening, the slit
// inset of 3840 x 2160 camera frames, the time from the program's start to
// its page painted on the display (cold and warm), and a spectrum of 10
// million points with the memory of the page's process, from an empty page
// and from a page that already shows a folder of ordinary spectra. On a
// machine without a GPU, WebGL is drawn in software: absolute times there say
// little, the ratios more.
//
//   node bench/viewer.bench.js
// QUELMO_BENCH_NIGHT names another night folder (a small one, say).
"use strict";

const fs = require("node:fs");
const path = require("node:path");
const { execFileSync } = require("node:child_process");
const { startViewer } = require("../tests/e2e/browser");
const { nightFolder } = require("./index.bench");
const { imageUnit } = require("../tools/fits-writer");

const ROOT = path.join(__dirname, "..");
const PROBE = path.join(__dirname, "viewer-probe.js");
const HEADLESS = path.join(ROOT, "tests/host/support/run-headless.sh");
const LARGE_FOLDER = path.join(ROOT, "build", "bench-large-spectrum");
const ORDINARY_FOLDER = path.join(ROOT, "build", "bench-ordinary-spectra");
const LARGE_POINTS = 10_000_000;
const ORDINARY_POINTS = 4000;
const START_RUNS = 3;

async function inChromium(night) {
  const viewer = await startViewer();
  try {
    const { page, close } = await viewer.openPage();
    await page.addScriptTag({ content: fs.readFileSync(PROBE, "utf8") });
    await page.setInputFiles("#dir-input", night);
    await page.waitForFunction(() => index.length > 0 && document.getElementById("timeline").value === "1", null, { timeout: 0 });
    const lines = await page.evaluate(() => benchFrameChanges(200));
    lines.push(...(await page.evaluate(() => benchPlayback(300))));
    lines.push(...(await page.evaluate(() => benchOverview(100))));
    lines.push(...(await page.evaluate(() => benchPaintParts(60))));
    lines.push(...(await page.evaluate(() => benchFigureExport(20))));
    await close();
    return lines;
  } finally {
    await viewer.close();
  }
}

// A 1D spectrum (BITPIX -32) of `count` points over 3800-9200 Å: a sky
// continuum with a few emission lines, stamped with its time.
function spectrumFile(count, stamp) {
  const flux = new Float32Array(count);
  const step = 5400 / count;
  for (let i = 0; i < count; i++) {
    const wavelength = 3800 + i * step;
    flux[i] = 3 + Math.sin(i * 0.37) + 40 * Math.exp(-(((wavelength - 5577) / 3) ** 2)) + 25 * Math.exp(-(((wavelength - 6300) / 3) ** 2));
  }
  return imageUnit({
    bitpix: -32, axes: [count], values: flux,
    cards: [["CRVAL1", 3800], ["CDELT1", step], ["CRPIX1", 1], ["DATE-OBS", `2026-10-05T${stamp}`], ["EXPTIME", 18]],
  });
}

// A folder of one spectrum of 10 million points between two ordinary ones.
function largeSpectrumFolder() {
  if (!fs.existsSync(LARGE_FOLDER)) {
    fs.mkdirSync(LARGE_FOLDER, { recursive: true });
    fs.writeFileSync(path.join(LARGE_FOLDER, "large_1d.fits"), spectrumFile(LARGE_POINTS, "22:30:15"));
    writeOrdinarySpectra(LARGE_FOLDER);
  }
  return LARGE_FOLDER;
}

// The two ordinary spectra alone: opened first, so that the memory the
// large spectrum takes is told apart from what the first drawing of any
// folder takes (the plots' WebGL contexts above all).
function ordinarySpectraFolder() {
  if (!fs.existsSync(ORDINARY_FOLDER)) {
    fs.mkdirSync(ORDINARY_FOLDER, { recursive: true });
    writeOrdinarySpectra(ORDINARY_FOLDER);
  }
  return ORDINARY_FOLDER;
}

function writeOrdinarySpectra(folder) {
  fs.writeFileSync(path.join(folder, "before_1d.fits"), spectrumFile(ORDINARY_POINTS, "22:29:15"));
  fs.writeFileSync(path.join(folder, "after_1d.fits"), spectrumFile(ORDINARY_POINTS, "22:31:15"));
}

function inHost(...args) {
  execFileSync(HEADLESS, args, { stdio: "inherit" });
}

async function main() {
  const night = nightFolder();
  console.log("== viewer: Chromium ==");
  for (const line of await inChromium(night)) console.log(line);
  console.log("== viewer: host ==");
  inHost(path.join(ROOT, "build/bench/viewer-bench"), PROBE, night);
  inHost(path.join(ROOT, "build/bench/start-bench"), path.join(ROOT, "build/src/quelmo-viewer"), String(START_RUNS),
    path.join(ROOT, "build/bench/empty-webview"));
  inHost(path.join(ROOT, "build/bench/viewer-bench"), PROBE, "--large", largeSpectrumFolder(), ordinarySpectraFolder());
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
