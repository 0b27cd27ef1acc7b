// Builders of small FITS files for the tests (cards, headers, units,
// big-endian data), a value-by-value binning, and assertion helpers for
// values made in the page's vm context.
"use strict";

const assert = require("node:assert/strict");
const vm = require("node:vm");

const BLOCK = 2880;

const writer = require("../../tools/fits-writer.js");

// One 80-character card, as the session generator writes it (text quoted,
// numbers right-aligned to column 30, true/false as T/F, value undefined for
// a card without value indicator); { raw: "..." } puts its text after "= ".
function card(keyword, value, comment) {
  if (value === null || typeof value !== "object") return writer.card(keyword, value, comment);
  return rawCard(keyword.padEnd(8) + "= " + value.raw + (comment === undefined ? "" : " / " + comment));
}

// A card given as its text, padded with spaces to 80 characters.
function rawCard(text) {
  if (text.length > 80) throw new Error("card longer than 80: " + text);
  return text.padEnd(80);
}

function textBytes(text) {
  const bytes = new Uint8Array(text.length);
  for (let i = 0; i < text.length; i++) bytes[i] = text.charCodeAt(i);
  return bytes;
}

// Header bytes: the cards, END, spaces up to a whole block.
function headerBytes(cards, { end = true } = {}) {
  const text = cards.concat(end ? [rawCard("END")] : []).join("");
  return textBytes(text.padEnd(Math.ceil(text.length / BLOCK) * BLOCK));
}

// Values as big-endian bytes of one element type.
const ELEMENTS = {
  u8: [1, (v, o, x) => v.setUint8(o, x)],
  i16: [2, (v, o, x) => v.setInt16(o, x)],
  i32: [4, (v, o, x) => v.setInt32(o, x)],
  i64: [8, (v, o, x) => v.setBigInt64(o, BigInt(x))],
  f32: [4, (v, o, x) => v.setFloat32(o, x)],
  f64: [8, (v, o, x) => v.setFloat64(o, x)],
};
const BITPIX_ELEMENTS = { 8: "u8", 16: "i16", 32: "i32", 64: "i64", [-32]: "f32", [-64]: "f64" };

function beBytes(type, values) {
  const [size, set] = ELEMENTS[type];
  const bytes = new Uint8Array(values.length * size);
  const view = new DataView(bytes.buffer);
  values.forEach((x, i) => set(view, i * size, x));
  return bytes;
}

function concatBytes(parts) {
  const bytes = new Uint8Array(parts.reduce((n, p) => n + p.length, 0));
  let offset = 0;
  for (const p of parts) {
    bytes.set(p, offset);
    offset += p.length;
  }
  return bytes;
}

// A whole file from units { cards, data = empty, pad = true }: each header,
// then its data, padded with zeros to a whole block unless pad is false.
function fitsFile(...units) {
  const parts = [];
  for (const { cards, data = new Uint8Array(0), pad = true } of units) {
    parts.push(headerBytes(cards), data);
    if (pad && data.length % BLOCK) parts.push(new Uint8Array(BLOCK - (data.length % BLOCK)));
  }
  return concatBytes(parts);
}

// An image unit: primary (SIMPLE) or IMAGE extension, with axes and values
// stored as BITPIX says; `cards` are added after the axes.
function imageUnit({ bitpix, axes, values = [], cards = [], extension = false, pad = true }) {
  const head = extension
    ? [card("XTENSION", "IMAGE"), card("BITPIX", bitpix), card("NAXIS", axes.length)]
    : [card("SIMPLE", true), card("BITPIX", bitpix), card("NAXIS", axes.length)];
  axes.forEach((n, i) => head.push(card("NAXIS" + (i + 1), n)));
  if (extension) head.push(card("PCOUNT", 0), card("GCOUNT", 1));
  return { cards: head.concat(cards), data: beBytes(BITPIX_ELEMENTS[bitpix], values), pad };
}

const PRIMARY_EMPTY = { cards: [card("SIMPLE", true), card("BITPIX", 8), card("NAXIS", 0)] };

// A binary-table unit. columns: { ttype, tform, type (an ELEMENTS key) and
// values (all rows' elements, row after row) or bytes (raw field bytes per
// row), cards (TSCALn...: written with the column's number) }.
function tableUnit({ rows, columns, cards = [], rowLength }) {
  const fields = columns.map((c) => {
    if (c.bytes) return { width: c.bytes[0].length, row: (r) => c.bytes[r] };
    const [size] = ELEMENTS[c.type];
    const per = c.values.length / rows;
    const all = beBytes(c.type, c.values);
    return { width: per * size, row: (r) => all.subarray(r * per * size, (r + 1) * per * size) };
  });
  const width = rowLength ?? fields.reduce((n, f) => n + f.width, 0);
  const data = new Uint8Array(width * rows);
  for (let r = 0; r < rows; r++) {
    let offset = r * width;
    for (const f of fields) {
      data.set(f.row(r), offset);
      offset += f.width;
    }
  }
  const head = [
    card("XTENSION", "BINTABLE"), card("BITPIX", 8), card("NAXIS", 2),
    card("NAXIS1", width), card("NAXIS2", rows), card("PCOUNT", 0), card("GCOUNT", 1),
    card("TFIELDS", columns.length),
  ];
  columns.forEach((c, i) => {
    const n = i + 1;
    if (c.ttype !== undefined) head.push(card("TTYPE" + n, c.ttype));
    if (c.tform !== undefined) head.push(card("TFORM" + n, c.tform));
    for (const [keyword, value] of Object.entries(c.cards ?? {})) head.push(card(keyword + n, value));
  });
  return { cards: head.concat(cards), data };
}

// Block means as the binning rules state them, value by value: stored values
// read with DataView, full-size sums and counts, the column table. For
// comparisons with the reader's result (data as a plain list).
function referenceBin(file, hdu, bin, cell = 1) {
  const h = hdu.header;
  const size = Math.abs(h.BITPIX) / 8;
  const view = new DataView(file.buffer, file.byteOffset, file.byteLength);
  const get = {
    8: (o) => view.getUint8(o), 16: (o) => view.getInt16(o), 32: (o) => view.getInt32(o),
    64: (o) => Number(view.getBigInt64(o)), [-32]: (o) => view.getFloat32(o), [-64]: (o) => view.getFloat64(o),
  }[h.BITPIX];
  const blank = h.BITPIX > 0 ? h.BLANK : undefined;
  const rows = h.NAXIS >= 2 ? h.NAXIS2 : 1;
  const width = Math.floor(h.NAXIS1 / bin);
  const height = Math.floor(rows / bin);
  const phases = cell * cell;
  const sums = new Float64Array(width * height * phases);
  const counts = new Uint32Array(width * height * phases);
  const columns = new Int32Array(width * bin);
  for (let x = 0; x < width * bin; x++) columns[x] = Math.floor(x / bin) * phases + (x % cell);
  for (let y = 0; y < height * bin; y++) {
    const base = Math.floor(y / bin) * width * phases + (y % cell) * cell;
    for (let x = 0; x < width * bin; x++) {
      const v = get(hdu.dataOffset + (y * h.NAXIS1 + x) * size);
      if (Number.isNaN(v) || v === blank) continue;
      sums[base + columns[x]] += v;
      counts[base + columns[x]] += 1;
    }
  }
  const scale = h.BSCALE ?? 1;
  const zero = h.BZERO ?? 0;
  const data = new Float32Array(sums.length);
  for (let k = 0; k < sums.length; k++) data[k] = counts[k] > 0 ? sums[k] / counts[k] * scale + zero : NaN;
  return { width, height, data: Array.from(data) };
}

// Values of the page's realm as plain lists, and the name of their type.
const list = (values) => Array.from(values);
const typeName = (values) => Object.prototype.toString.call(values).slice(8, -1);

// Runs fn and checks that it raises an Error (of any realm) with this message
// (a text, or a pattern the message matches).
function throwsMessage(fn, message) {
  let error;
  try {
    fn();
  } catch (e) {
    error = e;
  }
  assert.ok(error !== undefined, "expected the error " + String(message));
  assert.equal(Object.prototype.toString.call(error), "[object Error]");
  if (message instanceof RegExp) assert.match(error.message, message);
  else assert.equal(error.message, message);
}

// Calls the page's function `name` with `args` under a watchdog: a call that
// never ends (a loop over rows that the file's bytes do not hold) fails with
// "Script execution timed out" instead of stalling the test run. The limit is
// a generous bound on work of a few microseconds, not a speed goal.
const WATCHDOG_MS = 10000;

function callWithWatchdog(page, name, args) {
  page.watchdogArguments = args;
  try {
    return vm.runInContext(name + "(...watchdogArguments)", page, { timeout: WATCHDOG_MS });
  } finally {
    delete page.watchdogArguments;
  }
}

module.exports = {
  BLOCK, card, rawCard, textBytes, headerBytes, beBytes, concatBytes, fitsFile, imageUnit, tableUnit, PRIMARY_EMPTY,
  referenceBin, list, typeName, throwsMessage, callWithWatchdog,
};
