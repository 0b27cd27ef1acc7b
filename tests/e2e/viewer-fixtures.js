// Sessions for the viewer's browser tests, made by the project's generator,
// and the page-side probes the tests read the viewer through.
"use strict";

const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { before, after } = require("node:test");
const { generateSession } = require("../../tools/gen-session");
const { jpegHeadDeclaring } = require("../../tools/gen-sky");
const { startViewer } = require("./browser");

// One generated night and small folders cut from it, each showing one case:
//   night:      the demo night (61 spectra, a specINTI folder, sky and slit)
//   one:        a single spectrum
//   unreadable: spectra files of which none can be read
//   empty:      no spectrum at all
//   noslit:     spectra and sky images, no slit frame
//   hugesky:    a spectrum whose sky image declares 16000 × 16000 pixels
//   renamed:    one folder per file name of HOSTILE_NAMES, holding one
//               spectrum under that name
//   guessed:    the sky images and two spectra, frame 1 without a time in
//               its name: the earliest time in a name is frame 2's, whose
//               sky image is not frame 1's
function makeSessions() {
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), "quelmo-viewer-"));
  const night = path.join(scratch, "night");
  generateSession({ out: night, size: "small", seed: 1 });
  const names = fs.readdirSync(night);
  const spectra = names.filter((name) => /^obs_\d{8}_\d{6}_1d\.fits$/.test(name)).sort().slice(1);
  const sky = names.filter((name) => /^sky_\d{8}_\d{6}\.jpg$/.test(name)).sort();
  const cut = (name, files) => {
    const folder = path.join(scratch, name);
    fs.mkdirSync(folder);
    for (const file of files) fs.copyFileSync(path.join(night, file), path.join(folder, file));
    return folder;
  };
  const renamed = Object.fromEntries(HOSTILE_NAMES.map(([, name], i) => {
    const folder = cut("renamed-" + i, []);
    fs.copyFileSync(path.join(night, spectra[0]), path.join(folder, name));
    return [name, folder];
  }));
  const hugesky = cut("hugesky", spectra.slice(0, 1));
  const guessed = cut("guessed", [spectra[20], ...sky]);
  fs.copyFileSync(path.join(night, spectra[0]), path.join(guessed, "first_1d.fits"));
  fs.writeFileSync(path.join(hugesky, sky[0]), jpegHeadDeclaring({ width: 16000, height: 16000 }));
  return {
    scratch,
    night,
    renamed,
    hugesky,
    guessed,
    one: cut("one", spectra.slice(0, 1)),
    unreadable: cut("unreadable", ["flat_1d.fits", "log_1d.fits"]),
    empty: cut("empty", ["README.txt"]),
    noslit: cut("noslit", [...spectra.slice(0, 6), ...sky.slice(0, 3)]),
    remove: () => fs.rmSync(scratch, { recursive: true, force: true }),
  };
}

// Names whose direction marks must not reach the text around them.
const HOSTILE_NAMES = [
  ["a right-to-left override", "\u202Eobs_20261005_223015_1d.fits"],
  ["an override behind a closing isolate mark", "obs_20261005\u2069\u202E_223015_1d.fits"],
];

// A name as the page shows it inside its texts: isolated from them.
function isolated(name) {
  return "\u2068" + name + "\u2069";
}

// The browser and the sessions of a test file, made before its tests and
// removed after them.
function useViewerOnSessions() {
  const shared = {};
  before(async () => {
    shared.sessions = makeSessions();
    shared.viewer = await startViewer();
  });
  after(async () => {
    await shared.viewer.close();
    shared.sessions.remove();
  });
  return shared;
}

// Picks a folder through the folder input, as the browser's own dialog does.
async function openThroughInput(page, folder) {
  await page.setInputFiles("#dir-input", folder);
}

// Frame n (from 1) of the sequence is on screen: its name leads the info
// line and the timeline stands on it.
function waitForFrame(page, n) {
  return page.waitForFunction((n) => {
    const item = index[n - 1];
    return item !== undefined && document.getElementById("timeline").value === String(n) &&
      document.getElementById("info").textContent.startsWith("\u2068" + item.spectro_name + "\u2069  |  ");
  }, n);
}

// Goes to frame n as the user does: G, the number, Enter.
async function goToFrame(page, n) {
  await page.keyboard.press("g");
  await page.keyboard.type(String(n));
  await page.keyboard.press("Enter");
  await waitForFrame(page, n);
}

// A real directory handle holding a copy of a folder's files, made in the
// page's private file system, is what the page's directory picker answers.
async function pickerGives(page, folder, name) {
  const files = Object.fromEntries(fs.readdirSync(folder).map((file) => [file, [...fs.readFileSync(path.join(folder, file))]]));
  await page.evaluate(async ({ name, files }) => {
    const root = await navigator.storage.getDirectory();
    const picked = await root.getDirectoryHandle(name, { create: true });
    for (const [file, bytes] of Object.entries(files)) {
      const writable = await (await picked.getFileHandle(file, { create: true })).createWritable();
      await writable.write(new Uint8Array(bytes));
      await writable.close();
    }
    window.showDirectoryPicker = async () => picked;
  }, { name, files });
}

async function openNight(page, folder) {
  await openThroughInput(page, folder);
  await waitForFrame(page, 1);
}

// The night overview follows frame 1 on screen: built for the folder shown.
function waitForOverview(page) {
  return page.waitForFunction(() => overview !== null && overview.items === index);
}

// A fresh page with a night open (options.folder, else the demo night),
// closed after `body`.
async function withNightOpen(shared, body, options = {}) {
  const opened = await shared.viewer.openPage(options);
  try {
    await openNight(opened.page, options.folder ?? shared.sessions.night);
    await body(opened.page, opened);
  } finally {
    await opened.close();
  }
}

// Records, in the page, every frame that reaches the screen (by its
// position from 1 in the sequence shown, 0 when not in it, and by its file
// name) and every frame request that settles.
function recordFrames(page) {
  return page.evaluate(() => {
    window.shownFrames = [];
    window.shownNames = [];
    window.settledFrames = [];
    const info = document.getElementById("info");
    new MutationObserver(() => {
      if (!info.textContent.includes("  |  ")) return;
      const name = info.textContent.split("  |  ")[0].replace(/^\u2068|\u2069$/g, "");
      shownFrames.push(index.findIndex((item) => item.spectro_name === name) + 1);
      shownNames.push(name);
    }).observe(info, { childList: true, characterData: true, subtree: true });
    const load = loadFrame;
    window.loadFrame = (idx) => {
      const request = load(idx);
      request.then(() => settledFrames.push(idx + 1));
      return request;
    };
  });
}

// Holds every sky image request until the test releases it, so that the
// order in which frames become ready is the test's.
function holdSkyImages(page) {
  return page.evaluate(() => {
    window.skyRequests = [];
    const real = getSkyUrl;
    window.getSkyUrl = (openDataset, entry) => new Promise((resolve) => {
      skyRequests.push(() => resolve(real(openDataset, entry)));
    });
  });
}

// Stops the page's clock before anything is scheduled on it: from then on
// its timers (playback steps, the slit inset's delay) fire only when the test
// runs the clock on, however slowly the machine goes meanwhile.
async function holdTime(page) {
  const now = Date.now();
  await page.clock.install({ time: now });
  await page.clock.pauseAt(now + 1000);
}

// Runs the held clock one playback period on and waits until the frame that
// the step asked for has settled, by when the next step is scheduled.
async function playOneStep(page, period) {
  const settled = await page.evaluate("settledFrames.length");
  await page.clock.runFor(period);
  await page.waitForFunction((n) => settledFrames.length > n, settled);
}

// The browser's save picker stood in for: each file saved lands in
// window.picked with its suggested name and bytes.
function catchSavedFiles(page) {
  return page.evaluate(() => {
    window.picked = [];
    window.showSaveFilePicker = async (options) => ({
      name: options.suggestedName,
      createWritable: async () => ({
        write: async (blob) => picked.push({ name: options.suggestedName, bytes: Array.from(new Uint8Array(await blob.arrayBuffer())) }),
        close: async () => {},
      }),
    });
  });
}

function plotState(page, id) {
  return page.evaluate((id) => {
    const plot = document.getElementById(id);
    const { xaxis, yaxis, shapes, annotations } = plot.layout;
    return {
      type: plot.data[0].type,
      points: plot.data[0].x.length,
      x: { range: xaxis.range?.slice(), autorange: xaxis.autorange },
      y: { range: yaxis.range.slice(), autorange: yaxis.autorange },
      shapes: shapes ?? [],
      annotations: annotations ?? [],
    };
  }, id);
}

// The pixels of a box of the page as the screen shows it, decoded by the
// page itself: { width, height, data } with four bytes (RGBA) per pixel.
async function screenPixels(page, box) {
  const clip = { x: Math.floor(box.x), y: Math.floor(box.y), width: Math.ceil(box.width), height: Math.ceil(box.height) };
  const png = await page.screenshot({ clip });
  return page.evaluate(async (bytes) => {
    const image = await createImageBitmap(new Blob([new Uint8Array(bytes)], { type: "image/png" }));
    const canvas = new OffscreenCanvas(image.width, image.height);
    const context = canvas.getContext("2d");
    context.drawImage(image, 0, 0);
    return { width: image.width, height: image.height, data: [...context.getImageData(0, 0, image.width, image.height).data] };
  }, [...png]);
}

module.exports = {
  screenPixels,
  HOSTILE_NAMES, isolated, makeSessions, useViewerOnSessions, openThroughInput, pickerGives, waitForFrame, goToFrame,
  openNight, waitForOverview, withNightOpen, recordFrames, holdSkyImages, holdTime, playOneStep, plotState, catchSavedFiles,
};
