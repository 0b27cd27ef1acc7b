// QUELMO Viewer: the keogram. A strip of the night overview, over its
// spectrogram and on its time axis, that stacks each sky image's pixels
// along the slit (or along the north–south line through the image's
// centre) by the image's time, so that what the slit saw of the sky and
// what the spectrograph recorded line up in one column. Built once per
// session in the background, after its first frame is on screen: the
// images are decoded at reduced size in a worker (sky-line.js) where the
// engine allows one, two at a time, so the frame path keeps the page's
// thread. viewer.js calls in through keogramFrameShown, keogramLevelChanged
// and setupKeogram, overview.js through drawKeogram; the session's record is
// the Dataset's `keogram`, released with it.
"use strict";

// ---- Constants ----

const KEOGRAM_MERIDIAN_KEY = "quelmo-keogram-meridian";
const KEOGRAM_LUMINANCE_KEY = "quelmo-keogram-luminance";
const KEOGRAM_WORKER = "static/js/sky-line.js";
const KEOGRAM_LANES = 2;               // images read and decoded at once, each lane with its decoder
const KEOGRAM_REDRAW_INTERVAL = 1000;  // ms between redraws while it builds
const LUMINANCE_WEIGHTS = [0.2126, 0.7152, 0.0722];  // Rec. 709, of the stored values

// ---- State ----

let keogramMeridian = false;   // the north–south line instead of the slit
let keogramLuminance = false;  // the sky's luminance instead of its colours
let keogramRedraw = 0;

// ---- The keogram of a session ----

// Every dated sky image in time order, each covering the time up to the
// next (a pause stays a gap, as the spectra's do), with one RGBA column per
// image and line; a column not (yet) decoded is transparent.
function makeKeogram(opened) {
  const images = timedImages(opened.sky);
  const times = images.map((image) => image.time);
  const size = images.length * SKY_LINE_ROWS * 4;
  return {
    images, times,
    spans: frameSpans(times, usualCadence(times)),
    columns: Object.fromEntries(Object.keys(SKY_LINES).map((name) => [name, new Uint8ClampedArray(size)])),
    unreadable: new Uint8Array(images.length),
    failed: [],
    done: 0,
    started: false,
    released: false,
  };
}

function keogramOf(opened) {
  if (!opened.keogram) opened.keogram = makeKeogram(opened);
  return opened.keogram;
}

// The lines of the session's sky images that could not be decoded, as the
// skipped-files list shows them.
function keogramFailures(opened) {
  return opened.keogram ? opened.keogram.failed : [];
}

// ---- Decoding ----

// A worker that turns sky images into their columns, or the page itself
// where no worker starts (a page opened from disk, say).
async function openSkyDecoder() {
  const worker = await startWorker(KEOGRAM_WORKER);
  return worker ? workerSkyDecoder(worker) : pageSkyDecoder();
}

function pageSkyDecoder() {
  return { decode: skyLineColumns, close: () => {} };
}

function workerSkyDecoder(worker) {
  const pending = new Map();
  let nextId = 0;
  worker.onmessage = ({ data }) => {
    const job = pending.get(data.id);
    pending.delete(data.id);
    if (data.error !== undefined) job.reject(new Error(data.error));
    else job.resolve(data.columns);
  };
  worker.onerror = (event) => {
    event.preventDefault();
    for (const job of pending.values()) job.reject(new Error(event.message || "The image decoder stopped"));
    pending.clear();
  };
  // The bytes are copied, not handed over: the host's bridge gives buffers
  // that the engine will not transfer.
  return {
    decode: (bytes) => new Promise((resolve, reject) => {
      const id = nextId++;
      pending.set(id, { resolve, reject });
      worker.postMessage({ id, bytes });
    }),
    close: () => worker.terminate(),
  };
}

// ---- Building ----

// Lanes claim the images in time order; between two waits each step runs
// alone on the page's thread, so the counter needs no lock. A worker
// decodes one image at a time: each lane has its own.
async function buildKeogram(keogram) {
  const decoders = await Promise.all(Array.from({ length: KEOGRAM_LANES }, openSkyDecoder));
  let next = 0;
  const lane = async (decoder) => {
    while (next < keogram.images.length && !keogram.released) {
      const k = next++;
      await readKeogramColumn(keogram, decoder, k);
      keogram.done += 1;
      keogramProgressed(keogram);
    }
  };
  try {
    await Promise.all(decoders.map(lane));
  } finally {
    for (const decoder of decoders) decoder.close();
  }
}

async function readKeogramColumn(keogram, decoder, k) {
  const { entry } = keogram.images[k];
  try {
    const bytes = await entry.getBytes();
    checkSkyImageBytes(new Uint8Array(bytes));
    const columns = await decoder.decode(bytes);
    for (const [name, column] of Object.entries(columns)) keogram.columns[name].set(column, k * SKY_LINE_ROWS * 4);
  } catch (error) {
    const line = entry.name + ": " + failureMessage(error);
    keogram.unreadable[k] = 1;
    keogram.failed.push(line);
    if (!keogram.released) addSkippedFile(line);
  }
}

// Progress in the overview's header and the strip redrawn now and then
// while it builds (each repaints the page, which with the plots on screen
// costs more than decoding an image), and at once when it is complete.
function keogramProgressed(keogram) {
  if (keogram.released) return;
  if (keogram.done === keogram.images.length) {
    clearTimeout(keogramRedraw);
    keogramRedraw = 0;
    byId("keogram-progress").textContent = "";
    redrawKeogram();
  } else if (!keogramRedraw) {
    keogramRedraw = setTimeout(() => {
      keogramRedraw = 0;
      if (keogram.released) return;
      byId("keogram-progress").textContent = "Sky " + keogram.done + " / " + keogram.images.length;
      redrawKeogram();
    }, KEOGRAM_REDRAW_INTERVAL);
  }
}

function redrawKeogram() {
  if (overviewShown()) drawKeogram(overview);
}

// ---- Drawing ----

// The image whose span holds time t, or -1 in a gap and beyond either end.
function imageAtTime(keogram, t) {
  const { times, spans } = keogram;
  const k = firstWhere(times.length, (i) => times[i] > t) - 1;
  return k >= 0 && t < times[k] + spans[k] ? k : -1;
}

// Column by column through the overview's time mapping: the image whose
// span holds the column's middle, its samples from the line's first end at
// the top, through the sky's white level.
function paintKeogram(view, keogram, image, ratio, cssWidth) {
  const { width, height, data } = image;
  new Uint32Array(data.buffer).fill(OVERVIEW_BG_PIXEL);
  const column = keogram.columns[keogramMeridian ? "meridian" : "slit"];
  const level = skyLevelTable(skyHigh);
  const rows = new Int32Array(height);
  for (let y = 0; y < height; y++) rows[y] = 4 * Math.min(SKY_LINE_ROWS - 1, Math.floor((y / height) * SKY_LINE_ROWS));
  const [wr, wg, wb] = LUMINANCE_WEIGHTS;
  const plotEnd = width - Math.round(OVERVIEW_MARGIN.right * ratio);
  for (let x = Math.round(OVERVIEW_MARGIN.left * ratio); x < plotEnd; x++) {
    const k = imageAtTime(keogram, xToTime(view, (x + 0.5) / ratio, cssWidth));
    if (k < 0) continue;
    const base = k * SKY_LINE_ROWS * 4;
    for (let y = 0; y < height; y++) {
      const at = base + rows[y];
      if (column[at + 3] === 0) continue;
      const o = 4 * (y * width + x);
      if (keogramLuminance) {
        const grey = level[Math.round(wr * column[at] + wg * column[at + 1] + wb * column[at + 2])];
        data[o] = data[o + 1] = data[o + 2] = grey;
      } else {
        data[o] = level[column[at]];
        data[o + 1] = level[column[at + 1]];
        data[o + 2] = level[column[at + 2]];
      }
    }
  }
}

function drawKeogram(view) {
  const canvas = byId("overview-keogram");
  const keogram = dataset ? keogramOf(dataset) : null;
  const shown = keogram !== null && keogram.images.length > 0;
  canvas.hidden = !shown;
  byId("keogram-switches").hidden = !shown;
  if (!shown) return;
  canvas.setAttribute("aria-busy", String(keogram.done < keogram.images.length));
  // A session released while its keogram was building left its count.
  if (!keogram.started) byId("keogram-progress").textContent = "";
  const { context, ratio, width, height } = fitCanvas(canvas);
  const image = context.createImageData(canvas.width, canvas.height);
  paintKeogram(view, keogram, image, ratio, width);
  context.putImageData(image, 0, 0);
  drawKeogramEnds(context, height);
}

// Which way the strip runs: N at the top and S at the bottom for the
// north–south line; for the slit, its own extent on the line it lies on.
function drawKeogramEnds(context, height) {
  const x = OVERVIEW_MARGIN.left - 6;
  context.font = OVERVIEW_FONT;
  context.fillStyle = OVERVIEW_TEXT;
  context.textAlign = "right";
  if (keogramMeridian) {
    context.textBaseline = "top";
    context.fillText("N", x, 2);
    context.textBaseline = "bottom";
    context.fillText("S", x, height - 2);
    return;
  }
  const slit = slitOnSkyImage(1, 1);
  const extent = Math.max(3, (slit.length / slit.diameter) * height);
  context.fillRect(OVERVIEW_MARGIN.left - 3, (height - extent) / 2, 2, extent);
  context.textBaseline = "middle";
  context.fillText("slit", x, height / 2);
}

// ---- Pointer ----

function keogramImageUnderPointer(event) {
  const canvas = byId("overview-keogram");
  const x = event.clientX - canvas.getBoundingClientRect().left;
  const t = xToTime(overview, x, canvas.clientWidth);
  return { k: imageAtTime(dataset.keogram, t), t };
}

// The dated frame nearest in time to t (the earlier of two as near), -1
// when there is none.
function frameNearestTime(view, t) {
  const after = firstWhere(view.times.length, (i) => view.times[i] > t);
  if (after === 0) return view.times.length > 0 ? 0 : -1;
  if (after === view.times.length) return after - 1;
  return t - view.times[after - 1] <= view.times[after] - t ? after - 1 : after;
}

// The pointer over the strip names the image under it; a drag begun on the
// other canvases goes on over it as theirs.
function hoverKeogram(event) {
  if (overviewDragging || !overview || !dataset?.keogram) return;
  event.stopPropagation();
  const { k } = keogramImageUnderPointer(event);
  const keogram = dataset.keogram;
  const text = k < 0 ? "" : clockTime(keogram.times[k]) + " UTC · " + isolated(keogram.images[k].entry.name) +
    (keogram.unreadable[k] ? " · unreadable" : "");
  showReadout(text);
  byId("overview-keogram").title = text;
}

// A click goes to the spectrum nearest the image's time (in a gap, the
// pointer's).
function clickKeogram(event) {
  if (event.button !== 0 || !overview || !dataset?.keogram) return;
  event.stopPropagation();
  event.preventDefault();
  const { k, t } = keogramImageUnderPointer(event);
  const frame = frameNearestTime(overview, k < 0 ? t : dataset.keogram.times[k]);
  if (frame >= 0 && overview.positions[frame] !== current) loadFrame(overview.positions[frame]);
}

// ---- Switches ----

function setKeogramSwitch(key, on) {
  if (key === KEOGRAM_MERIDIAN_KEY) keogramMeridian = on;
  else keogramLuminance = on;
  storeValue(key, String(on));
  redrawKeogram();
}

function buildKeogramSwitches() {
  const switches = [
    [KEOGRAM_MERIDIAN_KEY, keogramMeridian, "N–S", "The north–south line through the image's centre instead of the slit"],
    [KEOGRAM_LUMINANCE_KEY, keogramLuminance, "Lum", "The sky's luminance instead of its colours"],
  ];
  byId("keogram-lines").replaceChildren(...switches.map(([key, on, text, title]) => {
    const box = document.createElement("input");
    box.type = "checkbox";
    box.dataset.keogram = key;
    box.checked = on;
    box.addEventListener("change", () => setKeogramSwitch(key, box.checked));
    const label = document.createElement("label");
    label.title = title;
    label.append(box, text);
    return label;
  }));
}

// ---- Hooks from the viewer ----

// Once the session's first frame is on screen, and after it is painted, the
// keogram starts; later frames find it started.
function keogramFrameShown() {
  const keogram = keogramOf(dataset);
  if (keogram.started) return;
  keogram.started = true;
  if (keogram.images.length === 0) return;
  byId("keogram-progress").textContent = "Sky 0 / " + keogram.images.length;
  requestAnimationFrame(() => setTimeout(() => buildKeogram(keogram).catch((error) => console.error(error))));
}

let keogramLevelRedraw = 0;

function keogramLevelChanged() {
  cancelAnimationFrame(keogramLevelRedraw);
  keogramLevelRedraw = requestAnimationFrame(redrawKeogram);
}

function setupKeogram() {
  keogramMeridian = loadStoredFlag(KEOGRAM_MERIDIAN_KEY, false);
  keogramLuminance = loadStoredFlag(KEOGRAM_LUMINANCE_KEY, false);
  buildKeogramSwitches();
  const canvas = byId("overview-keogram");
  canvas.addEventListener("pointermove", hoverKeogram);
  canvas.addEventListener("pointerdown", clickKeogram);
}
