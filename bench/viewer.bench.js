// The viewer on a night: frame changes, playback at 10 fps, the PNG export
// of a frame and a movie of 300 frames in Chromium and in the host's window
// side by side, each frame change next to both plots drawn whole with the
// same traces (the exports in the host until their file is written, the
// movie with the page's memory meanwhile); in the host also the opening, the slit
// inset of 3840 x 2160 camera frames, the time from the program's start to
// its page painted on the display (cold and warm), and a spectrum of 10
// million points with the memory of the page's process, from an empty page
// and from a page that already shows a folder of ordinary spectra; in both
// the keogram built in the background on that night and on one of 600 sky
// images of 1920 x 1080, with frame changes during the build against the
// same frames without it (in the host also the memory it takes); a night of
// 20,000 spectra opened in the window and in Chromium with the memory they
// take; the frame change beside a matplotlib loop's redraw and the start
// beside an empty WebKitGTK window's. On a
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
const { nightFolder, loadAverage } = require("./index.bench");
const { generateSession } = require("../tools/gen-session");
const { imageUnit } = require("../tools/fits-writer");
const jpeg = require("jpeg-js");
const { createRandom } = require("../tools/gen-random");
const { fileStamp } = require("../tools/gen-night");

const ROOT = path.join(__dirname, "..");
const PROBE = path.join(__dirname, "viewer-probe.js");
const HEADLESS = path.join(ROOT, "tests/host/support/run-headless.sh");
const LARGE_FOLDER = path.join(ROOT, "build", "bench-large-spectrum");
const ORDINARY_FOLDER = path.join(ROOT, "build", "bench-ordinary-spectra");
const KEOGRAM_FOLDER = path.join(ROOT, "build", "bench-keogram-sky");
const KEOGRAM_SKY = { count: 600, width: 1920, height: 1080, variants: 24, start: Date.UTC(2026, 9, 5, 12, 0, 5) };
const KEOGRAM_SPECTRA = 300;  // one each two minutes beside the images
const LARGE_POINTS = 10_000_000;
const ORDINARY_POINTS = 4000;
const START_RUNS = 3;
const MANY_FOLDER = path.join(ROOT, "build", "bench-many");
const MANY_SPECTRA = 20000;
// How long a night is held open before its memory is read again.
const SETTLE_MS = 8000;
// Debian's Python, where python3-matplotlib installs (make bench installs it).
const PYTHON = "/usr/bin/python3";

// The keogram probes on `folder` in a page of its own.
async function keogramInChromium(viewer, folder) {
  const { page, close } = await viewer.openPage();
  try {
    await page.addScriptTag({ content: fs.readFileSync(PROBE, "utf8") });
    await page.evaluate(() => benchKeogramHold());
    await page.setInputFiles("#dir-input", folder);
    await page.waitForFunction(() => index.length > 0 && shownItem === index[0], null, { timeout: 0 });
    return [...(await page.evaluate(() => benchKeogramWithout(60))), ...(await page.evaluate(() => benchKeogramDuring(60)))];
  } finally {
    await close();
  }
}

// A grey, grainy sky field with a band across it, as a camera of that size
// saves it: the decoder's work is that of a real image.
function keogramSkyImage(random, band) {
  const { width, height } = KEOGRAM_SKY;
  const rgba = Buffer.alloc(width * height * 4);
  for (let y = 0; y < height; y++) {
    const glow = Math.abs(y - band) < 40 ? 120 : 0;
    for (let x = 0; x < width; x++) {
      const inField = Math.hypot(x - width / 2, y - height / 2) < height * 0.48;
      const value = inField ? 30 + 20 * random.uniform() : 0;
      const at = 4 * (y * width + x);
      rgba[at] = value;
      rgba[at + 1] = inField ? value + glow : 0;
      rgba[at + 2] = inField ? value + glow / 3 : 0;
      rgba[at + 3] = 255;
    }
  }
  return jpeg.encode({ data: rgba, width, height }, 85).data;
}

// 600 sky images, one a minute (a few variants written again under each
// minute's name), and spectra every two minutes over the same hours.
function keogramSkyFolder() {
  if (!fs.existsSync(KEOGRAM_FOLDER)) {
    const partial = KEOGRAM_FOLDER + ".part";
    fs.rmSync(partial, { recursive: true, force: true });
    fs.mkdirSync(partial, { recursive: true });
    const random = createRandom(1);
    const variants = Array.from({ length: KEOGRAM_SKY.variants }, (_, v) => keogramSkyImage(random, (v / KEOGRAM_SKY.variants) * KEOGRAM_SKY.height));
    for (let m = 0; m < KEOGRAM_SKY.count; m++) {
      fs.writeFileSync(path.join(partial, `sky_${fileStamp(KEOGRAM_SKY.start + m * 60000)}.jpg`), variants[m % variants.length]);
    }
    for (let s = 0; s < KEOGRAM_SPECTRA; s++) {
      const stamp = new Date(KEOGRAM_SKY.start + s * 120000).toISOString().slice(11, 19);
      fs.writeFileSync(path.join(partial, `obs_${fileStamp(KEOGRAM_SKY.start + s * 120000)}_1d.fits`), spectrumFile(ORDINARY_POINTS, stamp));
    }
    fs.renameSync(partial, KEOGRAM_FOLDER);
  }
  return KEOGRAM_FOLDER;
}

async function inChromium(night) {
  const viewer = await startViewer();
  try {
    for (const folder of [night, keogramSkyFolder()]) {
      for (const line of await keogramInChromium(viewer, folder)) console.log(line);
    }
    const { page, close } = await viewer.openPage();
    await page.addScriptTag({ content: fs.readFileSync(PROBE, "utf8") });
    await page.setInputFiles("#dir-input", night);
    await page.waitForFunction(() => index.length > 0 && document.getElementById("timeline").value === "1", null, { timeout: 0 });
    const lines = await page.evaluate(() => benchFrameChanges(200));
    lines.push(...(await page.evaluate(() => benchPlayback(300))));
    lines.push(...(await page.evaluate(() => benchOverview(100))));
    lines.push(...(await page.evaluate(() => benchPaintParts(60))));
    lines.push(...(await page.evaluate(() => benchFigureExport(20))));
    lines.push(...(await page.evaluate(() => benchMovie(300))));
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

// Runs a program under the virtual display; gives its output, also printed.
function inHost(...args) {
  const output = execFileSync(HEADLESS, args, { encoding: "utf8", stdio: ["ignore", "pipe", "ignore"] });
  process.stdout.write(output);
  return output;
}

// The night of MANY_SPECTRA spectra, generated once into build/.
function manyNight() {
  if (!fs.existsSync(MANY_FOLDER)) {
    console.log(`Generating ${MANY_SPECTRA} spectra into ${MANY_FOLDER} (once)...`);
    generateSession({ out: MANY_FOLDER, size: "many", seed: 1 });
  }
  return MANY_FOLDER;
}

// Chromium's page process: the renderer below this one holding the most.
function chromiumPageMiB() {
  const parentOf = (pid) => Number(fs.readFileSync(`/proc/${pid}/stat`, "utf8").split(") ")[1].split(" ")[1]);
  const descends = (pid) => {
    for (let up = pid; up > 1; up = parentOf(up)) if (up === process.pid) return true;
    return false;
  };
  let most = 0;
  for (const pid of fs.readdirSync("/proc").filter((name) => /^\d+$/.test(name))) {
    try {
      if (!fs.readFileSync(`/proc/${pid}/cmdline`, "utf8").includes("--type=renderer") || !descends(Number(pid))) continue;
      const rss = /VmRSS:\s+(\d+)/.exec(fs.readFileSync(`/proc/${pid}/status`, "utf8"));
      if (rss) most = Math.max(most, Number(rss[1]) / 1024);
    } catch {
      // a process that ended meanwhile
    }
  }
  return most;
}

// The night opened through the folder input, until frame 1 is on screen,
// with the memory of the page's process against what its spectra hold.
async function openingInChromium(folder, root = undefined) {
  const viewer = await startViewer(root ? { root } : {});
  try {
    const { page, close } = await viewer.openPage();
    await page.addScriptTag({ content: fs.readFileSync(PROBE, "utf8") });
    // The plots are made once the page is painted, as a user's click comes.
    await page.waitForFunction(() => PLOT_IDS.every(plotMade), null, { timeout: 5000 }).catch(() => {});
    const emptyMiB = chromiumPageMiB();
    // When the page is handed the picked files, on the same clock as the choice.
    await page.evaluate(() => document.getElementById("dir-input").addEventListener("change", () => {
      window.benchFilesHanded = performance.timeOrigin + performance.now();
    }, { capture: true, once: true }));
    const start = Date.now();
    await page.setInputFiles("#dir-input", folder);
    await page.waitForFunction(() => index.length > 0 && shownItem === index[0], null, { timeout: 0, polling: 50 });
    const seconds = (Date.now() - start) / 1000;
    const handedSeconds = ((await page.evaluate(() => benchFilesHanded)) - start) / 1000;
    const files = await page.evaluate(() => dataset.spectro.get(dataset.dirs[0]).length);
    const heldMiB = (await page.evaluate(() => benchHeldBytes())) / 2 ** 20;
    const openedMiB = chromiumPageMiB();
    // Held open a while, as the window's figure is too: the overview built,
    // what the index let go handed back.
    await page.waitForTimeout(SETTLE_MS);
    const settledMiB = chromiumPageMiB();
    await close();
    return [`opening ${folder} in Chromium through the folder input: frame 1 on screen ${seconds.toFixed(1)} s after the choice ` +
      `(goal 10 s; load average ${loadAverage()})`,
      `  the folder's files handed to the page ${handedSeconds.toFixed(1)} s after the choice (Chromium's own listing of ` +
      `the folder, which a user's pick waits for too), then ${files} spectrum files indexed and frame 1 on screen in ` +
      `${(seconds - handedSeconds).toFixed(1)} s`,
      `  the page's process: ${(openedMiB - emptyMiB).toFixed(0)} MiB more than the empty page, ` +
      `${((openedMiB - emptyMiB) / heldMiB).toFixed(2)}x the ${heldMiB.toFixed(0)} MiB its spectra hold (goal 1.5x); ` +
      `${SETTLE_MS / 1000} s later, the overview built: ${(settledMiB - emptyMiB).toFixed(0)} MiB more, ` +
      `${((settledMiB - emptyMiB) / heldMiB).toFixed(2)}x`];
  } finally {
    await viewer.close();
  }
}

// "p50 64.0 ms, p95 93.0 ms" of a probe's line.
function percentilesOf(output, label) {
  const line = output.split("\n").find((text) => text.includes(label));
  const match = line && /p50 ([\d.]+) ms, p95 ([\d.]+) ms/.exec(line);
  return match ? { p50: Number(match[1]), p95: Number(match[2]) } : null;
}

// The matplotlib loop's redraws over the night's first frames, or null
// without matplotlib.
function matplotlibRedraw(folder) {
  try {
    execFileSync(PYTHON, ["-c", "import matplotlib, astropy"], { stdio: "ignore" });
  } catch {
    return null;
  }
  const { ms } = JSON.parse(execFileSync(PYTHON, [path.join(__dirname, "redraw_matplotlib.py"), folder, "200"], { encoding: "utf8" }));
  const sorted = [...ms].sort((a, b) => a - b);
  return { p50: sorted[Math.floor(sorted.length / 2)], p95: sorted[Math.floor(0.95 * sorted.length)] };
}

function againstMatplotlib(label, frames, redraw) {
  if (!frames || !redraw) return;
  console.log(`${label}: p50 ${(frames.p50 / redraw.p50).toFixed(2)}x, p95 ${(frames.p95 / redraw.p95).toFixed(2)}x ` +
    `a matplotlib two-panel redraw (p50 ${redraw.p50.toFixed(1)} ms, p95 ${redraw.p95.toFixed(1)} ms)`);
}

async function main() {
  const night = nightFolder();
  console.log(`load average at the start: ${loadAverage()}`);
  const redraw = matplotlibRedraw(night);
  console.log("== viewer: Chromium ==");
  const chromiumLines = await inChromium(night);
  for (const line of chromiumLines) console.log(line);
  againstMatplotlib("  frame change in Chromium", percentilesOf(chromiumLines.join("\n"), "loadFrame to the frame on screen"), redraw);
  console.log("== viewer: host ==");
  const hostOutput = inHost(path.join(ROOT, "build/bench/viewer-bench"), PROBE, night);
  againstMatplotlib("  frame change in the window", percentilesOf(hostOutput, "loadFrame to the frame on screen"), redraw);
  const many = manyNight();
  console.log(`== ${MANY_SPECTRA} spectra (load average ${loadAverage()}) ==`);
  inHost(path.join(ROOT, "build/bench/viewer-bench"), PROBE, many, "none");
  for (const line of await openingInChromium(many)) console.log(line);
  console.log("== start ==");
  inHost(path.join(ROOT, "build/bench/start-bench"), path.join(ROOT, "build/src/quelmo-viewer"), String(START_RUNS),
    path.join(ROOT, "build/bench/empty-webview"));
  inHost(path.join(ROOT, "build/bench/viewer-bench"), PROBE, "--large", largeSpectrumFolder(), ordinarySpectraFolder());
  for (const folder of [night, keogramSkyFolder()]) inHost(path.join(ROOT, "build/bench/viewer-bench"), PROBE, "--keogram", folder);
  console.log(`load average at the end: ${loadAverage()}`);
}

if (require.main === module) {
  main().catch((error) => {
    console.error(error);
    process.exit(1);
  });
}

module.exports = { keogramSkyFolder, openingInChromium, matplotlibRedraw, manyNight };
