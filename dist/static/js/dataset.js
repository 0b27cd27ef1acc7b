// Session data: lists a picked session folder into entries, groups them into a
// dataset, and indexes its spectra folders into time-ordered sequences with
// the caches the sky and slit panels draw on. Needs fits.js and slit.js.
"use strict";

// ---- File classes and the depth rule ----

const SPECTRO_RE = /_1d.*\.fits$|^@spectro.*\.fits$/i;
const SKY_RE = /sky.*\.jpg$/i;
const SLIT_RE = /slit.*\.fits$/i;

// Spectra count in the picked folder and its direct subfolders; sky images
// and slit frames only in the picked folder itself.
function isRelevant(dir, name) {
  return SPECTRO_RE.test(name) || (dir === "" && (SKY_RE.test(name) || SLIT_RE.test(name)));
}

// getFile gives a blob (sky images become object URLs of it); getBytes
// gives the bytes themselves to the readers of spectra and slit frames. In
// the host's web view a round trip through a blob costs more than parsing
// the spectrum in it. folder: the host's path of the folder that listed the
// entry, whose spectra the host reads many to a call; null elsewhere.
function makeEntry(dir, name, getFile, getBytes = async () => (await getFile()).arrayBuffer(), folder = null) {
  return { dir, name, getFile, getBytes, folder };
}

// Hidden folders (".thumbs", ".git") are never entered by the sources that
// walk folders themselves.
function isEnterable(dir, name) {
  return dir === "" && !name.startsWith(".");
}

function appendAll(target, items) {
  for (const item of items) target.push(item);
}

// ---- Desktop host source ----

async function hostInvoke(command, args) {
  try {
    return await hostBridge.core.invoke(command, args);
  } catch (failure) {
    throw new Error(String(failure));
  }
}

async function listPathEntries(path, dir = "") {
  const items = await hostInvoke("read_dir", { path });
  const entries = [];
  for (const item of items) {
    if (item.is_dir) {
      if (isEnterable(dir, item.name)) appendAll(entries, await listPathEntries(item.path, item.name));
    } else if (isRelevant(dir, item.name)) {
      entries.push(makeEntry(dir, item.name, () => readPathFile(item.path), () => readPathBytes(item.path), path));
    }
  }
  return entries;
}

// An ArrayBuffer, whichever way the bridge carries the call.
function readPathBytes(path) {
  return hostInvoke("read_file", { path });
}

async function readPathFile(path) {
  return new Blob([await readPathBytes(path)]);
}

// The host's answer to read_files, per name in the order asked: its bytes
// (a view of the answer), its failure text, or apart: a member left for a
// read_file of its own. The answer ends with its manifest and the
// manifest's length.
function unpackBatch(answer) {
  const manifestLength = new DataView(answer).getUint32(answer.byteLength - 4, true);
  const manifestStart = answer.byteLength - 4 - manifestLength;
  const manifest = JSON.parse(new TextDecoder().decode(new Uint8Array(answer, manifestStart, manifestLength)));
  return manifest.map((record) => {
    if (typeof record.failure === "string") return { failure: record.failure };
    if (record.apart === true) return { apart: true };
    return { bytes: new Uint8Array(answer, record.offset, record.length) };
  });
}

// Each entry's bytes, else its failure, from one call for the entries of one
// listed folder; a failed call fails each of them with its text.
async function readPathBatch(entries) {
  let answers;
  try {
    answers = unpackBatch(await hostInvoke("read_files", { folder: entries[0].folder, names: entries.map((entry) => entry.name) }));
  } catch (error) {
    return entries.map(() => ({ failure: failureMessage(error) }));
  }
  return answers;
}

// ---- Browser sources ----

async function listHandleEntries(handle, dir = "") {
  const entries = [];
  for await (const member of handle.values()) {
    if (member.kind === "file") {
      if (isRelevant(dir, member.name)) entries.push(makeEntry(dir, member.name, () => member.getFile()));
    } else if (isEnterable(dir, member.name)) {
      appendAll(entries, await listHandleEntries(member, member.name));
    }
  }
  return entries;
}

// The folder input lists every level at once, each file with its path from
// the picked folder's parent ("night1/specinti/@spectro-3.fits").
function listFileListEntries(files) {
  const entries = [];
  for (const file of files) {
    // Files picked without their folder (a browser without folder input) lie in it.
    const pieces = file.webkitRelativePath ? file.webkitRelativePath.split("/").slice(1) : [file.name];
    const name = pieces.pop();
    if (name === undefined || pieces.length > 1) continue;
    const dir = pieces.join("/");
    if (isRelevant(dir, name)) entries.push(makeEntry(dir, name, async () => file));
  }
  return entries;
}

// ---- The dataset of a session ----

function createDataset(name, entries) {
  const spectro = new Map();
  const sky = [];
  const slit = [];
  for (const entry of entries) {
    if (SPECTRO_RE.test(entry.name)) {
      if (!spectro.has(entry.dir)) spectro.set(entry.dir, []);
      spectro.get(entry.dir).push(entry);
    } else if (SKY_RE.test(entry.name)) {
      sky.push(entry);
    } else {
      slit.push(entry);
    }
  }
  // The default sort compares UTF-16 code units, so the picked folder's
  // empty key comes first.
  const dirs = [...spectro.keys()].sort();
  return { name, dirs, spectro, sky, slit, indexes: new Map(), skyUrls: new Map(), slitPreviews: new Map(), keogram: null };
}

// skyUrls holds pending URLs, so a URL still being made when the session is
// released is revoked as soon as it exists.
function releaseDataset(dataset) {
  for (const pendingUrl of dataset.skyUrls.values()) {
    pendingUrl.then((url) => URL.revokeObjectURL(url), () => {});
  }
  dataset.skyUrls.clear();
  dataset.slitPreviews.clear();
  // A keogram still being built stops at its next image.
  if (dataset.keogram) dataset.keogram.released = true;
  dataset.keogram = null;
}

function dirLabel(dataset, dir) {
  return dir === "" ? dataset.name : dir;
}

// ---- Paths, in the host's form on either system ----

function pathName(path) {
  const pieces = path.split(/[\\/]/).filter((piece) => piece !== "");
  return pieces.length > 0 ? pieces[pieces.length - 1] : path;
}

const PATH_PARENT_RE = /^([\s\S]*[\\/])[^\\/]+[\\/]?$/;

function pathParent(path) {
  const match = PATH_PARENT_RE.exec(path);
  return match ? match[1] : path;
}

// ---- Remembered folder ----

const LAST_PATH_KEY = "quelmo-viewer.last-folder";
const HANDLE_DB = "quelmo-viewer";
const HANDLE_STORE = "handles";
const REMEMBER_WARNING = "Could not remember folder:";

function saveLastPath(path) {
  try {
    localStorage.setItem(LAST_PATH_KEY, path);
  } catch (error) {
    console.warn(REMEMBER_WARNING, error);
  }
}

function loadLastPath() {
  try {
    return localStorage.getItem(LAST_PATH_KEY);
  } catch {
    return null;
  }
}

function handleStore(mode, action) {
  return new Promise((resolve, reject) => {
    const opening = indexedDB.open(HANDLE_DB, 1);
    opening.onupgradeneeded = () => opening.result.createObjectStore(HANDLE_STORE);
    opening.onerror = () => reject(opening.error);
    opening.onsuccess = () => {
      // A throw inside an event handler would leave the promise pending for ever.
      try {
        const store = opening.result.transaction(HANDLE_STORE, mode).objectStore(HANDLE_STORE);
        const request = action(store);
        request.onsuccess = () => resolve(request.result);
        request.onerror = () => reject(request.error);
      } catch (error) {
        reject(error);
      }
    };
  });
}

async function saveLastHandle(handle) {
  try {
    await handleStore("readwrite", (store) => store.put(handle, "last"));
  } catch (error) {
    console.warn(REMEMBER_WARNING, error);
  }
}

async function loadLastHandle() {
  try {
    return (await handleStore("readonly", (store) => store.get("last"))) ?? null;
  } catch {
    return null;
  }
}

// ---- Spectrum index: times ----

// Spectrum files read at once while a folder is indexed. A read waits on the
// host's round trip or the disk, the parsing on the page's one thread: a few
// reads in flight keep the next files' bytes coming while one is parsed;
// more would only hold more files in memory, waiting for that thread.
const READ_CONCURRENCY = 8;
// Where workers parse (the spectrum readers below), the browser's own
// handling of each read sets the pace, and more reads in flight keep it
// busy: up to WIDE_READ_CONCURRENCY, once the spectra read so far are
// small, so that the files held at once stay a few megabytes.
const WIDE_READ_CONCURRENCY = 32;
const SMALL_SPECTRUM_BYTES = 2 ** 20;
// In the host, the spectra of a listed folder come many to a call: a round
// trip and a fresh buffer for each file cost more than parsing it. A few
// calls out at once, so that the host reads while the page parses.
const BATCH_FILES = 64;
const BATCHES_IN_FLIGHT = 4;
const SLIT_CACHE_SIZE = 8;
const NAME_ORDER = new Intl.Collator(undefined, { numeric: true });

const FILENAME_TIME_RE = /(\d{4})(\d{2})(\d{2})_(\d{2})(\d{2})(\d{2})/;
const DATE_OBS_RE = /^(\d{4})-(\d{2})-(\d{2})(?:[T ](\d{2}):(\d{2})(?::(\d{2}(?:\.\d+)?))?)?/;
const DATE_ONLY_RE = /^\d{4}-\d{2}-\d{2}$/;
// "11:04:33.4", "3:12:45": the hour, then the rest as DATE-OBS writes it.
const TIME_OF_DAY_RE = /^\s*(\d{1,2}):(\d{2}(?::\d{2}(?:\.\d+)?)?)\s*$/;
const TIME_OF_DAY_KEYWORDS = ["TIME-OBS", "UT", "UTSTART"];

// Out-of-range parts carry over into the next unit. Date.UTC would read the
// years 0 to 99 as 1900 to 1999, hence setUTCFullYear. Seconds are added
// outside the date, which keeps a fraction of a millisecond.
function utcTime(year, month, day, hour, minute, seconds) {
  const date = new Date(0);
  date.setUTCFullYear(year, month - 1, day);
  date.setUTCHours(hour, minute, 0, 0);
  return date.getTime() + seconds * 1000;
}

function timeFromFilename(name) {
  const match = FILENAME_TIME_RE.exec(name);
  if (!match) return null;
  const [, year, month, day, hour, minute, second] = match.map(Number);
  return utcTime(year, month, day, hour, minute, second);
}

// Zone suffixes are ignored: file names carry none, and both must compare.
function timeFromDateObs(value) {
  const match = DATE_OBS_RE.exec(String(value));
  if (!match) return null;
  const [, year, month, day, hour, minute, seconds] = match;
  return utcTime(Number(year), Number(month), Number(day), Number(hour ?? 0), Number(minute ?? 0), Number(seconds ?? 0));
}

function compareCodeUnits(a, b) {
  return a < b ? -1 : a > b ? 1 : 0;
}

function timedImages(entries) {
  const dated = [];
  for (const entry of entries) {
    const time = timeFromFilename(entry.name);
    if (time !== null) dated.push({ entry, time });
  }
  return dated.sort((a, b) => a.time - b.time || compareCodeUnits(a.entry.name, b.entry.name));
}

// Only a strictly closer image replaces the one kept: ties go to the earlier.
function closestImage(dated, time) {
  let closest = null;
  let closestDistance = Infinity;
  for (const image of dated) {
    const distance = Math.abs(image.time - time);
    if (distance < closestDistance) {
      closest = image.entry;
      closestDistance = distance;
    }
  }
  return closest;
}

// ---- Spectrum index: reading one spectrum ----

const NO_SPECTRUM_MESSAGE = "No 1D spectrum (primary image or WAVELENGTH/FLUX table)";
const NO_HDU_MESSAGE = "Not a FITS file (shorter than one 2880-byte block)";
const UNPAIRED_COLUMNS_MESSAGE = "WAVELENGTH and FLUX columns differ in length";
// The most points a spectrum may have. Its wavelengths and fluxes, 64-bit
// numbers at most, then take up to 256 MiB, the largest file the host hands
// over; and a folder's index holds every spectrum of the folder.
const MAX_SPECTRUM_POINTS = 2 ** 24;

// Checked before the values are read, so that none is held for nothing.
function checkSpectrumPoints(count) {
  if (count > MAX_SPECTRUM_POINTS) {
    throw new Error("Spectrum of " + count + " points, more than the " + MAX_SPECTRUM_POINTS + " the viewer can hold");
  }
}

// A value without a number (absent, null) falls back; a number written as
// text still counts as that number.
function wavelengthKeyword(header, keyword, fallback) {
  const value = header[keyword];
  return value === undefined || value === null ? fallback : Number(value);
}

// The spectra of one spectrograph share their wavelength axis: the last axis
// made is handed out again for the same keywords and length, which spares a
// night's index tens of megabytes. Nothing writes into these arrays. Only
// the spectra hold an axis: once they are dropped with their session, the
// axis of a spectrum of millions of points does not stay for the next one.
let lastAxis = null;

// Å per unit of CUNIT1, as FITS and the instruments of the field write it.
// An unknown or missing unit keeps the values as they are.
const WAVELENGTH_UNITS = new Map([
  ["angstrom", 1], ["angstroms", 1], ["nm", 10], ["um", 1e4], ["µm", 1e4], ["μm", 1e4], ["micron", 1e4], ["m", 1e10],
]);
// Above this, a WAVE-LOG reference value is a wavelength (the FITS WCS
// form), below it the decimal logarithm of one (as IRAF writes).
const LOG_AXIS_MAX = 10;

function unitScale(unit) {
  return typeof unit === "string" ? WAVELENGTH_UNITS.get(unit.trim().toLowerCase()) ?? 1 : 1;
}

function wavelengthScale(header) {
  return unitScale(header.CUNIT1);
}

// A table's WAVELENGTH column in Å, by the unit its TUNITn names.
function columnInAngstrom(hdu, name, values) {
  let scale = 1;
  for (let c = 1; c <= (hdu.header.TFIELDS ?? 0); c++) {
    if (String(hdu.header["TTYPE" + c] ?? "").toUpperCase() === name) scale = unitScale(hdu.header["TUNIT" + c]);
  }
  return scale === 1 ? values : Float64Array.from(values, (value) => value * scale);
}

// The axis runs on in the logarithm of the wavelength: DC-FLAG = 1 (IRAF,
// decimal logarithm) or CTYPE1 = 'WAVE-LOG' (FITS WCS).
function logarithmicAxis(header) {
  if (Number(header["DC-FLAG"]) === 1) return "log10";
  return typeof header.CTYPE1 === "string" && header.CTYPE1.trim().toUpperCase() === "WAVE-LOG" ? "wave-log" : null;
}

// The axis value x at pixel offset w = (i − (CRPIX1 − 1)) × CDELT1, in the
// file's unit: linear x = CRVAL1 + w; IRAF's 10^(CRVAL1 + w); the WCS
// logarithm CRVAL1 × e^(w / CRVAL1), unless CRVAL1 is itself a logarithm.
function axisValue(kind, crval, offset) {
  if (kind === "log10" || (kind === "wave-log" && Math.abs(crval) < LOG_AXIS_MAX)) return 10 ** (crval + offset);
  if (kind === "wave-log") return crval * Math.exp(offset / crval);
  return crval + offset;
}

// The keywords that make a linear or logarithmic axis of count values: a
// record small enough to be sent from a reader's worker in place of the
// axis itself.
function linearAxis(header, count) {
  return {
    crval: wavelengthKeyword(header, "CRVAL1", 0),
    cdelt: wavelengthKeyword(header, "CDELT1", 1),
    crpix: wavelengthKeyword(header, "CRPIX1", 1),
    count,
    scale: wavelengthScale(header),
    kind: logarithmicAxis(header),
  };
}

function sameAxis(a, b) {
  return a.crval === b.crval && a.cdelt === b.cdelt && a.crpix === b.crpix && a.count === b.count && a.scale === b.scale && a.kind === b.kind;
}

function axisWavelengths(axis) {
  const held = lastAxis && sameAxis(lastAxis, axis) ? lastAxis.wavelength.deref() : undefined;
  if (held) return held;
  const { crval, cdelt, crpix, count, scale, kind } = axis;
  const wavelength = new Float64Array(count);
  if (kind === null && scale === 1) {
    // The common axis, computed exactly as it always was.
    for (let i = 0; i < count; i++) wavelength[i] = crval + (i - (crpix - 1)) * cdelt;
  } else {
    for (let i = 0; i < count; i++) wavelength[i] = axisValue(kind, crval, (i - (crpix - 1)) * cdelt) * scale;
  }
  lastAxis = { ...axis, wavelength: new WeakRef(wavelength) };
  return wavelength;
}

function imageSpectrum(buffer, hdu) {
  if (hdu.dataSize > 0) checkSpectrumPoints(hdu.header.NAXIS1);
  // Nothing reads the file's bytes after its image: the image may take them over.
  const image = takeFitsImage(buffer, hdu);
  if (!image) return null;
  const count = Math.min(image.length, hdu.header.NAXIS1);
  // slice, not subarray: a 2D image's other rows must not stay in memory.
  const flux = count === image.length ? image : image.slice(0, count);
  return { hdu, axis: linearAxis(hdu.header, count), wavelength: null, flux };
}

// Each flux value needs its own wavelength: columns of different repeat
// counts make no spectrum to plot.
function tableSpectrum(buffer, hdu) {
  const wavelength = readFitsColumn(buffer, hdu, "WAVELENGTH");
  if (!wavelength) return null;
  checkSpectrumPoints(wavelength.length);
  const flux = readFitsColumn(buffer, hdu, "FLUX");
  if (!flux) return null;
  if (flux.length !== wavelength.length) {
    throw new Error(UNPAIRED_COLUMNS_MESSAGE + " (" + wavelength.length + " and " + flux.length + " values)");
  }
  return { hdu, axis: null, wavelength: columnInAngstrom(hdu, "WAVELENGTH", wavelength), flux };
}

// The buffer is handed over: the spectrum may keep the file's bytes as its values.
function findSpectrum(buffer, hdus) {
  if (hdus.length === 0) return null;
  const fromImage = imageSpectrum(buffer, hdus[0]);
  if (fromImage) return fromImage;
  for (let i = 1; i < hdus.length; i++) {
    const fromTable = tableSpectrum(buffer, hdus[i]);
    if (fromTable) return fromTable;
  }
  return null;
}

// The primary header wins; a keyword missing there or without value is
// taken from the spectrum's own header.
function spectrumKeyword(primaryHeader, spectrumHeader, keyword) {
  const value = primaryHeader[keyword];
  return value === undefined || value === null ? spectrumHeader[keyword] : value;
}

// NaN is never greater, so it never counts; nothing counted gives 0.
function largestValue(values) {
  let largest = -Infinity;
  let found = false;
  for (let i = 0; i < values.length; i++) {
    if (values[i] >= largest) {
      largest = values[i];
      found = true;
    }
  }
  return found ? largest : 0;
}

async function readSpectrum(entry) {
  return spectrumItem(entry.name, await readSpectrumBytes(entry));
}

// A browser's read of a spectrum file, whoever parses it.
function readSpectrumBytes(entry) {
  return entry.getBytes();
}

// The item of a file's bytes (a buffer, or a view of one); fails for an
// unusable file.
function spectrumItem(name, buffer) {
  return itemOfRecord(spectrumRecord(name, buffer));
}

// The item's fields, with the keywords of its wavelength axis (axis) where
// they make it, else its wavelengths.
function spectrumRecord(name, buffer) {
  const hdus = readFitsHdus(buffer);
  if (hdus.length === 0) throw new Error(NO_HDU_MESSAGE);
  const spectrum = findSpectrum(buffer, hdus);
  if (!spectrum) throw new Error(NO_SPECTRUM_MESSAGE);
  const keyword = (name) => spectrumKeyword(hdus[0].header, spectrum.hdu.header, name);
  return {
    spectro_name: name,
    date_obs: keyword("DATE-OBS") || "",
    time_obs: TIME_OF_DAY_KEYWORDS.map(keyword).find((value) => typeof value === "string" && TIME_OF_DAY_RE.test(value)) ?? null,
    exptime: keyword("EXPTIME") ?? null,
    max_flux: largestValue(spectrum.flux),
    axis: spectrum.axis,
    wavelength: spectrum.wavelength,
    flux: spectrum.flux,
  };
}

function itemOfRecord({ axis, ...item }) {
  if (item.wavelength === null) item.wavelength = axisWavelengths(axis);
  return item;
}

// ---- Spectrum index: readers beside the page ----

// In a browser, spectra are parsed in workers that run this very script:
// the page's thread reads the files and hands their bytes over, and gets
// back each spectrum's record with its arrays; the shared wavelength axes
// are made here. The workers of a build end with it, and their memory too.
const SPECTRUM_WORKER = "static/js/dataset.js";
const SPECTRUM_WORKERS = 4;
const SPECTRUM_READER_STOPPED = "The spectrum reader stopped";

// The readers, or null where no worker starts (a page opened from disk,
// say): then the page parses for itself.
async function openSpectrumReaders(count) {
  if (typeof Worker !== "function") return null;
  const workers = await Promise.all(Array.from({ length: count }, () => startWorker(SPECTRUM_WORKER)));
  if (workers.includes(null)) {
    for (const worker of workers) worker?.terminate();
    return null;
  }
  return spectrumReaderSet(workers.map(spectrumWorkerReader));
}

// The worker of a script once it says it runs ({ ready: true } its first
// message), null when it does not start. The keogram's decoder starts its
// worker so too.
function startWorker(url) {
  return new Promise((resolve) => {
    let worker;
    try {
      worker = new Worker(url);
    } catch {
      resolve(null);
      return;
    }
    worker.onerror = (event) => {
      event.preventDefault();
      worker.terminate();
      resolve(null);
    };
    worker.onmessage = ({ data }) => {
      if (data.ready) resolve(worker);
    };
  });
}

// One worker's jobs, answered by id. The files that come in one turn of the
// page's event loop go in one message, and their answers come back in one:
// a message costs the page's thread more than a spectrum's bytes. A worker
// that stops fails the jobs it held and those that come after.
function spectrumWorkerReader(worker) {
  const pending = new Map();
  let outgoing = [];
  let nextId = 0;
  // A task of its own, after the reads already done: no timer, which a
  // page's clock may hold.
  const turn = new MessageChannel();
  turn.port1.onmessage = () => {
    const jobs = outgoing;
    outgoing = [];
    try {
      worker.postMessage({ jobs }, jobs.map((job) => job.bytes));
    } catch (error) {
      failJobs(jobs.map((job) => job.id), error);
    }
  };
  const failJobs = (ids, error) => {
    for (const id of ids) {
      pending.get(id).reject(error);
      pending.delete(id);
    }
  };
  worker.onmessage = ({ data }) => {
    for (const answer of data.answers) {
      const job = pending.get(answer.id);
      pending.delete(answer.id);
      if (answer.error !== undefined) job.reject(new Error(answer.error));
      else job.resolve(answer.record);
    }
  };
  let stopped = null;
  worker.onerror = (event) => {
    event.preventDefault();
    worker.terminate();
    stopped = event.message || SPECTRUM_READER_STOPPED;
    failJobs([...pending.keys()], new Error(stopped));
  };
  return {
    pending,
    read: (name, bytes) => new Promise((resolve, reject) => {
      if (stopped !== null) {
        reject(new Error(stopped));
        return;
      }
      const id = nextId++;
      pending.set(id, { resolve, reject });
      if (outgoing.length === 0) turn.port2.postMessage(null);
      outgoing.push({ id, name, bytes });
    }),
    close: () => {
      turn.port1.close();
      worker.terminate();
    },
  };
}

// Each file goes to the reader with the fewest files in hand.
function spectrumReaderSet(readers) {
  return {
    read: (name, bytes) => {
      let least = readers[0];
      for (const reader of readers) if (reader.pending.size < least.pending.size) least = reader;
      return least.read(name, bytes);
    },
    close: () => readers.forEach((reader) => reader.close()),
  };
}

function spectrumAnswer({ id, name, bytes }) {
  try {
    return { id, record: spectrumRecord(name, bytes) };
  } catch (error) {
    return { id, error: failureMessage(error) };
  }
}

// The buffers of a record's arrays, each once, to be handed over.
function recordBuffers(record) {
  return [...new Set([record.flux.buffer, record.wavelength?.buffer].filter((buffer) => buffer !== undefined))];
}

// As a worker: each message { jobs: [{ id, name, bytes }] } is answered
// { answers: [{ id, record } or { id, error }] }; the first message out says
// the worker runs.
function serveSpectra() {
  importScripts("fits.js");
  self.onmessage = ({ data: { jobs } }) => {
    const answers = jobs.map(spectrumAnswer);
    self.postMessage({ answers }, answers.flatMap((answer) => (answer.record ? recordBuffers(answer.record) : [])));
  };
  self.postMessage({ ready: true });
}

// ---- Spectrum index: the sequence ----

// Dated spectra by time, undated ones last; equal times by name, numbers by value.
function compareSpectra(a, b) {
  if (a.time !== b.time) {
    if (a.time === null) return 1;
    if (b.time === null) return -1;
    return a.time - b.time;
  }
  return NAME_ORDER.compare(a.spectro_name, b.spectro_name);
}

// Read by shape, not instanceof: a thrown value may come from another realm.
function failureMessage(error) {
  return error !== null && typeof error === "object" && typeof error.message === "string" ? error.message : String(error);
}

// Lanes claim files in listing order: one at a time, or a run of up to
// BATCH_FILES of one listed host folder, read in one call and parsed in
// order. Steps between two waits run alone on the page's thread, so the
// counters need no lock. A browser's files are parsed by spectrum readers
// where they start: a lane reads its next file while the readers parse its
// last, and more lanes run once the spectra are known to be small.
async function readAllSpectra(entries, onProgress) {
  const slots = new Array(entries.length);
  const failed = [];
  const batched = entries.length > 0 && entries[0].folder !== null;
  const readers = batched || entries.length === 0 ? null : await openSpectrumReaders(Math.min(SPECTRUM_WORKERS, entries.length));
  let next = 0;
  let done = 0;
  let largest = 0;
  const lanesWanted = () => {
    if (batched) return BATCHES_IN_FLIGHT;
    return readers !== null && largest > 0 && largest <= SMALL_SPECTRUM_BYTES ? WIDE_READ_CONCURRENCY : READ_CONCURRENCY;
  };
  const lanes = [];
  let running = 0;
  const addLanes = () => {
    while (running < lanesWanted() && next < entries.length) {
      running += 1;
      lanes.push(lane());
    }
  };
  const finish = (i, read) => {
    if (read.item) {
      slots[i] = read.item;
      largest = Math.max(largest, read.item.flux.byteLength);
    } else {
      failed.push(entries[i].name + ": " + failureMessage(read.error));
    }
    done += 1;
    if (onProgress) onProgress(done, entries.length);
    addLanes();
  };
  const parseAway = async (i, bytes) => finish(i, await settledRead(async () => itemOfRecord(await readers.read(entries[i].name, bytes))));
  async function lane() {
    // The lane's last file while the readers parse it: one at most.
    let parsing = null;
    while (next < entries.length && running <= lanesWanted()) {
      const from = next;
      next = runEnd(entries, from);
      if (entries[from].folder !== null) {
        await readBatchedRun(entries.slice(from, next), (k, read) => finish(from + k, read));
      } else if (readers === null) {
        finish(from, await settledRead(() => readSpectrum(entries[from])));
      } else {
        let bytes;
        try {
          bytes = await readSpectrumBytes(entries[from]);
        } catch (error) {
          finish(from, { error });
          continue;
        }
        await parsing;
        parsing = parseAway(from, bytes);
      }
    }
    await parsing;
    running -= 1;
  }
  try {
    addLanes();
    // Lanes added meanwhile are waited for too.
    for (let k = 0; k < lanes.length; k++) await lanes[k];
  } finally {
    readers?.close();
  }
  return { items: slots.filter((item) => item !== undefined), failed };
}

// The end of the run that starts at `from`: the entries after it of the same
// listed host folder, up to BATCH_FILES; a browser's entry alone.
function runEnd(entries, from) {
  const folder = entries[from].folder;
  let end = from + 1;
  if (folder === null) return end;
  while (end < entries.length && end - from < BATCH_FILES && entries[end].folder === folder) end += 1;
  return end;
}

async function settledRead(read) {
  try {
    return { item: await read() };
  } catch (error) {
    return { error };
  }
}

// A member the host left apart is read on its own, in its turn.
async function readBatchedRun(run, finish) {
  const answers = await readPathBatch(run);
  for (let k = 0; k < run.length; k++) {
    const answer = answers[k];
    finish(k, await settledRead(async () => {
      if (answer.failure !== undefined) throw new Error(answer.failure);
      return spectrumItem(run[k].name, answer.apart ? await run[k].getBytes() : answer.bytes);
    }));
  }
}

// A DATE-OBS of the date alone takes its time of day from TIME-OBS, UT or
// UTSTART, as older instruments write them; any other DATE-OBS stands as it is.
function observationTime(item) {
  const date = String(item.date_obs).trim();
  const time = TIME_OF_DAY_RE.exec(item.time_obs ?? "");
  if (DATE_ONLY_RE.test(date) && time) return timeFromDateObs(date + "T" + time[1].padStart(2, "0") + ":" + time[2]);
  return timeFromDateObs(item.date_obs);
}

function matchImages(item, datedSky, datedSlit) {
  item.time = observationTime(item) ?? timeFromFilename(item.spectro_name);
  item.sky = item.time === null ? null : closestImage(datedSky, item.time);
  item.sky_name = item.sky ? item.sky.name : null;
  item.slit = item.time === null ? null : closestImage(datedSlit, item.time);
  item.slit_name = item.slit ? item.slit.name : null;
}

async function buildIndex(dataset, dir, onProgress) {
  const entries = dataset.spectro.get(dir) ?? [];
  const datedSky = timedImages(dataset.sky);
  const datedSlit = timedImages(dataset.slit);
  const { items, failed } = await readAllSpectra(entries, onProgress);
  for (const item of items) matchImages(item, datedSky, datedSlit);
  items.sort(compareSpectra);
  const global_max_flux = largestValue(items.map((item) => item.max_flux));
  return { spectra: items, failed, global_max_flux };
}

// Nothing marks a running build: a second request starts its own, and the
// last to end is the one kept.
async function getIndex(dataset, dir, onProgress) {
  const held = dataset.indexes.get(dir);
  if (held) return held;
  const index = await buildIndex(dataset, dir, onProgress);
  dataset.indexes.set(dir, index);
  return index;
}

// ---- Sky image size ----

// Decoded, a sky image costs 4 bytes a pixel whatever its file's size: one
// whose header declares more pixels than this is not decoded.
const SKY_MAX_PIXELS = 100_000_000;
const SKY_TOO_LARGE = "SkyImageTooLarge";
const JPEG_SOI = 0xd8;
const JPEG_EOI = 0xd9;
const JPEG_SOS = 0xda;

// Markers of a frame header (SOF0 to SOF15, less DHT, JPG and DAC).
function isJpegFrameHeader(marker) {
  return marker >= 0xc0 && marker <= 0xcf && marker !== 0xc4 && marker !== 0xc8 && marker !== 0xcc;
}

// Markers that stand alone, without a length: TEM and RST0 to RST7.
function isJpegLoneMarker(marker) {
  return marker === 0x01 || (marker >= 0xd0 && marker <= 0xd7);
}

// Width and height as a JPEG's frame header declares them, read from its
// segments before anything is decoded; null when the bytes are no JPEG or
// hold no frame header before the image data.
function jpegSize(bytes) {
  if (bytes.length < 2 || bytes[0] !== 0xff || bytes[1] !== JPEG_SOI) return null;
  let at = 2;
  while (at + 4 <= bytes.length && bytes[at] === 0xff) {
    const marker = bytes[at + 1];
    if (marker === 0xff || isJpegLoneMarker(marker)) {
      at += marker === 0xff ? 1 : 2;  // a fill byte, or a marker alone
    } else if (marker === JPEG_SOS || marker === JPEG_EOI) {
      return null;
    } else if (isJpegFrameHeader(marker)) {
      if (at + 9 > bytes.length) return null;
      return { height: (bytes[at + 5] << 8) | bytes[at + 6], width: (bytes[at + 7] << 8) | bytes[at + 8] };
    } else {
      at += 2 + ((bytes[at + 2] << 8) | bytes[at + 3]);
    }
  }
  return null;
}

function checkSkyImageBytes(bytes) {
  const size = jpegSize(bytes);
  if (size && size.width * size.height > SKY_MAX_PIXELS) {
    const error = new Error("not shown: " + size.width + " × " + size.height +
      " pixels, more than the limit of " + SKY_MAX_PIXELS / 1e6 + " million");
    error.name = SKY_TOO_LARGE;
    throw error;
  }
}

async function checkSkyImageSize(file) {
  checkSkyImageBytes(new Uint8Array(await file.arrayBuffer()));
  return file;
}

// ---- Per-session caches ----

// One URL per sky entry: the pending URL is stored at once, so concurrent
// requests share it; a failed read is forgotten so the next request retries.
function getSkyUrl(dataset, entry) {
  const held = dataset.skyUrls.get(entry);
  if (held) return held;
  const pending = entry.getFile().then(checkSkyImageSize).then((file) => URL.createObjectURL(file));
  dataset.skyUrls.set(entry, pending);
  pending.catch(() => forgetPending(dataset.skyUrls, entry, pending));
  return pending;
}

function forgetPending(cache, entry, pending) {
  if (cache.get(entry) === pending) cache.delete(entry);
}

async function renderSlitEntry(entry) {
  return renderSlitPreview(await entry.getBytes());
}

// The map's insertion order is the order of use: least recently used first.
function getSlitPreview(dataset, entry) {
  const cache = dataset.slitPreviews;
  const held = cache.get(entry);
  if (held) {
    cache.delete(entry);
    cache.set(entry, held);
    return held;
  }
  const pending = renderSlitEntry(entry);
  cache.set(entry, pending);
  pending.catch(() => forgetPending(cache, entry, pending));
  if (cache.size > SLIT_CACHE_SIZE) cache.delete(cache.keys().next().value);
  return pending;
}

if (typeof WorkerGlobalScope === "function" && self instanceof WorkerGlobalScope) serveSpectra();
