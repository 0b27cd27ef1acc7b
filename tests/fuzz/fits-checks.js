// One fuzz input through every reader of the page's FITS code, with the
// checks of the fuzz run: a failure must be one of the readers' own errors
// (the texts their sources throw), no call may allocate more than a fixed
// multiple of the input's bytes, and results must hold together.
//
// The page's scripts run in this realm, as they do in a page (globals looked
// up in a vm context are far slower). The typed-array constructors of this
// realm are replaced by metered ones: load this module only in a process or
// worker of its own.
"use strict";

const fs = require("node:fs");
const path = require("node:path");
const vm = require("node:vm");
const { SCRIPT_DIR, ImageData } = require("../js/load-page-scripts.js");
const { typeName } = require("../js/fits-fixtures.js");

// The FITS reader, the slit renderer, and the spectrum search of the index.
const PAGE_SCRIPTS = ["fits.js", "slit.js", "dataset.js"];

// A call may allocate up to this many bytes per input byte, plus the slack.
// The readers need about 40 at most (a 1-byte image read as 64-bit floats
// and binned; a slit preview's RGB and RGBA of a 1-row frame); what a header
// declares beyond the file's bytes exceeds it at once.
const ALLOCATION_PER_BYTE = 64;
const ALLOCATION_SLACK = 65536;

// Reading bounds of one input, so that an input of many units stays quick.
const MAX_HDUS = 16;
const MAX_COLUMNS = 8;
const SPECTRUM_COLUMNS = ["WAVELENGTH", "FLUX"];

// The bin and cell of the binning call, one pair per input by turns.
const BINNINGS = [[1, 1], [2, 2], [3, 1], [4, 2], [2, 1]];

// The reader calls, numbered for the watchdog.
const CALLS = ["readFitsHdus", "readFitsImage", "readFitsStoredImage", "binFitsImage", "readFitsColumn", "findSpectrum", "renderSlitPreview"];
const MAX_OUTCOMES = 40;

const COUNTED_ARRAYS = [
  "Uint8Array", "Uint8ClampedArray", "Int16Array", "Uint16Array", "Int32Array", "Uint32Array",
  "Float32Array", "Float64Array", "BigInt64Array",
];

class AllocationBeyondInput extends Error {}

// ------------------------------------------------------------ the readers' own errors

// The source text of the argument of a call whose "(" ends just before `start`.
function callArgument(source, start) {
  let depth = 0;
  for (let i = start; i < source.length; i++) {
    const c = source[i];
    if (c === '"' || c === "'" || c === "`") {
      i = source.indexOf(c, i + 1);
    } else if (c === "(") {
      depth++;
    } else if (c === ")") {
      if (depth === 0) return source.slice(start, i);
      depth--;
    }
  }
  throw new Error("unterminated new Error( in a reader script");
}

// The messages one `new Error(...)` makes: its string literals and text
// constants as they are, any other term (a header value, a count) as any
// text; null for a message made of no text of the script's own (a failure
// passed on).
function messagePattern(argument, constants) {
  let own = false;
  const pattern = argument.split(/("(?:[^"\\]|\\.)*")/).map((piece, i) => {
    const term = piece.replace(/[\s+]/g, "");
    const literal = i % 2 === 1 ? JSON.parse(piece) : constants.get(term);
    if (literal === undefined) return term === "" ? "" : ".*";
    own = true;
    return literal.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
  });
  return own ? new RegExp("^" + pattern.join("") + "$", "s") : null;
}

// Top-level text constants: const NAME = "text";
function textConstants(source) {
  return new Map(Array.from(source.matchAll(/^const ([A-Z_]+) = ("(?:[^"\\]|\\.)*");$/gm), (m) => [m[1], JSON.parse(m[2])]));
}

function readerErrorPatterns() {
  const patterns = [];
  for (const name of PAGE_SCRIPTS) {
    const source = fs.readFileSync(path.join(SCRIPT_DIR, name), "utf8");
    const constants = textConstants(source);
    for (const match of source.matchAll(/new Error\(/g)) {
      const pattern = messagePattern(callArgument(source, match.index + match[0].length), constants);
      if (pattern !== null) patterns.push(pattern);
    }
  }
  if (patterns.length === 0) throw new Error("no error texts found in the reader scripts");
  return patterns;
}

// ------------------------------------------------------------ the page and its meter

function loadPage() {
  globalThis.ImageData = ImageData;
  for (const name of PAGE_SCRIPTS) {
    const file = path.join(SCRIPT_DIR, name);
    vm.runInThisContext(fs.readFileSync(file, "utf8"), { filename: file });
  }
  return vm.runInThisContext("({ readFitsHdus, readFitsImage, readFitsStoredImage, binFitsImage, readFitsColumn, findSpectrum, renderSlitPreview })");
}

// Every typed array made with a length is charged to the meter while it runs.
// The constructors are wrapped, not subclassed: the arrays stay of the built-in
// kinds that the engine reads fastest. Copies made through a species (slice,
// map) are not charged; the readers make none beyond a slice of what they read.
function installMeter() {
  const meter = {
    used: 0,
    limit: Infinity,
    charge(bytes) {
      this.used += bytes;
      if (this.used > this.limit) {
        throw new AllocationBeyondInput(`allocated ${this.used} bytes, more than the ${this.limit} allowed`);
      }
    },
  };
  for (const name of COUNTED_ARRAYS) {
    const Base = globalThis[name];
    globalThis[name] = new Proxy(Base, {
      construct(target, args, newTarget) {
        if (typeof args[0] === "number") meter.charge(args[0] * Base.BYTES_PER_ELEMENT);
        return Reflect.construct(target, args, newTarget === globalThis[name] ? target : newTarget);
      },
    });
  }
  return meter;
}

// ------------------------------------------------------------ results that hold together

function walkProblem(hdus, length) {
  let end = 0;
  for (let i = 0; i < hdus.length; i++) {
    const { dataOffset, dataSize } = hdus[i];
    if (dataOffset % 2880 !== 0 || dataOffset < end) return `unit ${i} starts at ${dataOffset}, before ${end} or off a block`;
    if (!Number.isFinite(dataSize)) {
      if (i !== hdus.length - 1) return `unit ${i} without size is not the last`;
    } else if (dataSize < 0 || dataOffset + dataSize > length) {
      return `unit ${i} holds ${dataSize} bytes from ${dataOffset} in ${length}`;
    }
    end = dataOffset + (Number.isFinite(dataSize) ? dataSize : 0);
  }
  return null;
}

function imageProblem(values, hdu) {
  if (values === null) return null;
  const bytes = values.length * Math.abs(hdu.header.BITPIX) / 8;
  return bytes === hdu.dataSize ? null : `${values.length} values for ${hdu.dataSize} bytes`;
}

function binnedProblem(cell) {
  return (binned) => (binned === null || binned.data.length === binned.width * binned.height * cell * cell ? null
    : `${binned.data.length} values for ${binned.width} x ${binned.height}`);
}

function columnProblem(values) {
  return values === null || typeName(values) === "Float32Array" || typeName(values) === "Float64Array" ? null : `a ${typeName(values)}`;
}

function spectrumProblem(spectrum) {
  return spectrum === null || spectrum.wavelength.length === spectrum.flux.length ? null
    : `${spectrum.wavelength.length} wavelengths for ${spectrum.flux.length} values`;
}

function previewProblem(preview) {
  return preview.width >= 1 && preview.width <= 960 && preview.height >= 1 ? null : `a preview of ${preview.width} x ${preview.height}`;
}

function columnNames(header) {
  const names = new Set(SPECTRUM_COLUMNS);
  const fields = typeof header.TFIELDS === "number" ? Math.min(header.TFIELDS, MAX_COLUMNS) : 0;
  for (let c = 1; c <= fields; c++) names.add(String(header["TTYPE" + c] ?? "").toUpperCase());
  return [...names];
}

// ------------------------------------------------------------ the checker

// Numbers stand for any: outcomes and faults are counted by kind.
function outcomeKind(message) {
  return message.replace(/\d+(\.\d+)?(e[+-]?\d+)?/gi, "N").slice(0, 80);
}

function createChecker() {
  const page = loadPage();
  const patterns = readerErrorPatterns();
  const meter = installMeter();
  const outcomes = new Map(CALLS.map((name) => [name, new Map()]));
  const mostPerByte = new Map(CALLS.map((name) => [name, 0]));

  function count(name, outcome) {
    const kinds = outcomes.get(name);
    const key = kinds.has(outcome) || kinds.size < MAX_OUTCOMES ? outcome : "(other)";
    kinds.set(key, (kinds.get(key) ?? 0) + 1);
  }

  function isReaderError(error) {
    return error instanceof Error && error.constructor === Error && patterns.some((p) => p.test(error.message));
  }

  // Runs one reader call; returns its result, or null when it failed.
  function call(input, faults, onStep, name, run, problem) {
    onStep(CALLS.indexOf(name));
    meter.used = 0;
    meter.limit = ALLOCATION_PER_BYTE * input.length + ALLOCATION_SLACK;
    try {
      const result = run();
      const wrong = problem(result);
      if (wrong !== null) faults.push({ kind: "wrong result", call: name, message: wrong });
      count(name, result === null ? "null" : "ok");
      return result;
    } catch (error) {
      if (error instanceof AllocationBeyondInput) faults.push({ kind: "allocation", call: name, message: error.message });
      else if (isReaderError(error)) count(name, outcomeKind(error.message));
      else faults.push({ kind: "crash", call: name, message: `${error?.name}: ${error?.message}` });
      return null;
    } finally {
      meter.limit = Infinity;
      const perByte = meter.used / Math.max(1, input.length);
      if (perByte > mostPerByte.get(name)) mostPerByte.set(name, perByte);
    }
  }

  // The faults of one input; binnings: the [bin, cell] pairs to bin with.
  function check(input, binnings = BINNINGS, onStep = () => {}) {
    const faults = [];
    const run = (name, fn, problem) => call(input, faults, onStep, name, fn, problem);
    const hdus = run("readFitsHdus", () => page.readFitsHdus(input), (list) => walkProblem(list, input.length));
    for (const hdu of hdus === null ? [] : hdus.slice(0, MAX_HDUS)) {
      run("readFitsImage", () => page.readFitsImage(input, hdu), (v) => imageProblem(v, hdu));
      run("readFitsStoredImage", () => page.readFitsStoredImage(input, hdu), (v) => imageProblem(v, hdu));
      for (const [bin, cell] of binnings) run("binFitsImage", () => page.binFitsImage(input, hdu, bin, cell), binnedProblem(cell));
      for (const name of columnNames(hdu.header)) run("readFitsColumn", () => page.readFitsColumn(input, hdu, name), columnProblem);
    }
    // findSpectrum may take its buffer over (a large image is read in place):
    // it gets a copy, made outside its allocation count.
    if (hdus !== null) {
      const own = input.slice();
      run("findSpectrum", () => page.findSpectrum(own, hdus), spectrumProblem);
    }
    run("renderSlitPreview", () => page.renderSlitPreview(input), previewProblem);
    return faults;
  }

  return { check, outcomes, mostPerByte };
}

module.exports = { createChecker, outcomeKind, CALLS, BINNINGS, ALLOCATION_PER_BYTE };
