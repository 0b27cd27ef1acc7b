// FITS reader: the header-data units of one FITS file held whole in memory,
// their header maps, image arrays (scaled or as stored), block-averaged images
// that keep the phases of a colour mosaic apart, and numeric binary-table columns.
//
// Top to bottom in the order the data flows: bytes -> header cards -> HDUs ->
// values and their scaling -> images and their stored elements -> binning ->
// table columns, whose elements are read as an image's are. Every operation
// only reads the buffer and returns new arrays, but takeFitsImage, which
// puts an image's bytes in host order where they lie in a buffer its caller
// hands over; a failure is an Error with a plain English message.
//
// A header map is an object without prototype (keyword -> text, number,
// true/false or null), so that no keyword can collide with an inherited
// member: test a keyword with `in` or Object.hasOwn, read it with brackets.
"use strict";

const FITS_BLOCK = 2880;
const FITS_CARD = 80;

// Whether the host stores the low byte of a number first.
const LITTLE_ENDIAN = new Uint8Array(new Uint16Array([1]).buffer)[0] === 1;

// BITPIX -> typed array of the stored element type.
const IMAGE_ARRAYS = {
  8: Uint8Array,
  16: Int16Array,
  32: Int32Array,
  64: BigInt64Array,
  [-32]: Float32Array,
  [-64]: Float64Array,
};

// BITPIX -> reader of the stored values of such an array for the scaled read:
// read(i) is value i as a number (64-bit integers to the nearest double).
const IMAGE_GETTERS = {
  8: (stored) => (i) => stored[i],
  16: (stored) => (i) => stored[i],
  32: (stored) => (i) => stored[i],
  64: (stored) => (i) => Number(stored[i]),
  [-32]: (stored) => (i) => stored[i],
  [-64]: (stored) => (i) => stored[i],
};

// TFORMn type letter -> bytes per element and, for a number, the BITPIX of
// the same element type (null: not numeric).
const TABLE_TYPES = {
  L: { bytes: 1, bitpix: null },
  X: { bytes: 0, bitpix: null },
  A: { bytes: 1, bitpix: null },
  C: { bytes: 8, bitpix: null },
  M: { bytes: 16, bitpix: null },
  P: { bytes: 8, bitpix: null },
  Q: { bytes: 16, bitpix: null },
  B: { bytes: 1, bitpix: 8 },
  I: { bytes: 2, bitpix: 16 },
  J: { bytes: 4, bitpix: 32 },
  K: { bytes: 8, bitpix: 64 },
  E: { bytes: 4, bitpix: -32 },
  D: { bytes: 8, bitpix: -64 },
};

// The highest axis count whose NAXISn keywords fit in eight characters.
const FITS_MAX_AXES = 999;

// The file's bytes as a Uint8Array of this realm, without copying.
function fitsBytes(buffer) {
  if (ArrayBuffer.isView(buffer)) {
    return new Uint8Array(buffer.buffer, buffer.byteOffset, buffer.byteLength);
  }
  return new Uint8Array(buffer);
}

// ---------------------------------------------------------------- header

// Header text comes from the platform's decoder, many times faster than
// String.fromCharCode over the bytes. Its "latin1" is windows-1252 in a
// browser, which reads bytes 0x80 to 0x9F as other characters: text with
// one of them (no valid header has any) is read a character at a time.
const FITS_DECODER = new TextDecoder("latin1");
const BEYOND_LATIN1_RE = /[^\x00-\xff]/;

// One character per byte, its code the byte's value.
function fitsText(bytes) {
  const text = FITS_DECODER.decode(bytes);
  return BEYOND_LATIN1_RE.test(text) ? String.fromCharCode.apply(null, bytes) : text;
}

// Value of one card from its characters 11 to 80.
function parseFitsValue(text) {
  const s = text.trimStart();
  if (s.charCodeAt(0) === 39) { // '
    let out = "";
    let i = 1;
    for (;;) {
      const q = s.indexOf("'", i);
      if (q < 0) { out += s.slice(i); break; }
      out += s.slice(i, q);
      if (s.charCodeAt(q + 1) !== 39) break;
      out += "'";
      i = q + 2;
    }
    return out.trimEnd();
  }
  const slash = s.indexOf("/");
  const v = (slash < 0 ? s : s.slice(0, slash)).trim();
  if (v === "") return null;
  if (v === "T") return true;
  if (v === "F") return false;
  // A text that already reads as a number keeps its reading, so that the D of
  // a hexadecimal integer stays a digit; otherwise D is an exponent.
  let n = Number(v);
  if (n === n) return n;
  n = Number(v.replace(/[Dd]/, "E"));
  return n === n ? n : v;
}

// Header map of the unit that starts at byte `start`, and where its data begins.
function parseFitsHeader(bytes, start) {
  bytes = fitsBytes(bytes);
  const header = Object.create(null);
  for (let block = start; block + FITS_BLOCK <= bytes.length; block += FITS_BLOCK) {
    const text = fitsText(bytes.subarray(block, block + FITS_BLOCK));
    for (let card = 0; card < FITS_BLOCK; card += FITS_CARD) {
      const keyword = text.slice(card, card + 8).trim();
      if (keyword === "END") return { header, dataOffset: block + FITS_BLOCK };
      if (text.charCodeAt(card + 8) === 61 && text.charCodeAt(card + 9) === 32 && !(keyword in header)) {
        header[keyword] = parseFitsValue(text.slice(card + 10, card + FITS_CARD));
      }
    }
  }
  throw new Error("FITS header without END card");
}

// Value of a keyword when absent or null.
function fitsValueOr(header, keyword, fallback) {
  const v = header[keyword];
  return v === undefined || v === null ? fallback : v;
}

// Byte count of a unit's data, without padding; NaN when the header gives no
// computable size (NAXIS above 0 with BITPIX or an axis missing or not a whole
// number). Negative counts give the plain product, which the walk rejects.
function fitsDataSize(header) {
  const n = fitsValueOr(header, "NAXIS", 0);
  if (n === 0) return 0;
  if (!Number.isInteger(n) || n < 0 || n > FITS_MAX_AXES) return NaN;
  const bitpix = header.BITPIX;
  const groups = fitsValueOr(header, "GCOUNT", 1);
  const params = fitsValueOr(header, "PCOUNT", 0);
  if (typeof bitpix !== "number" || !Number.isInteger(groups) || !Number.isInteger(params)) return NaN;
  let product = 1;
  for (let i = 1; i <= n; i++) {
    const axis = header["NAXIS" + i];
    if (!Number.isInteger(axis)) return NaN;
    product *= axis;
  }
  return Math.abs(bitpix) / 8 * groups * (params + product);
}

// Whether an axis length, GCOUNT or PCOUNT of a sized header is negative.
function fitsHasNegativeCount(header) {
  const n = fitsValueOr(header, "NAXIS", 0);
  for (let i = 1; i <= n; i++) if (header["NAXIS" + i] < 0) return true;
  return fitsValueOr(header, "GCOUNT", 1) < 0 || fitsValueOr(header, "PCOUNT", 0) < 0;
}

// ---------------------------------------------------------------- HDU walk

// The header-data units of a file, primary first; a unit without computable
// data size is the last one listed.
function readFitsHdus(buffer) {
  const bytes = fitsBytes(buffer);
  const hdus = [];
  let offset = 0;
  while (offset + FITS_BLOCK <= bytes.length) {
    const tag = fitsText(bytes.subarray(offset, offset + 8));
    if (hdus.length === 0 && tag !== "SIMPLE  ") throw new Error("Not a FITS file");
    if (hdus.length > 0 && tag !== "XTENSION") break;
    const { header, dataOffset } = parseFitsHeader(bytes, offset);
    const dataSize = fitsDataSize(header);
    if (dataSize !== dataSize) { // no computable size: nothing after it can be found
      hdus.push({ header, dataOffset, dataSize });
      break;
    }
    if (dataSize < 0 || fitsHasNegativeCount(header)) throw new Error("Invalid FITS data size");
    if (dataOffset + dataSize > bytes.length) throw new Error("Truncated FITS data");
    hdus.push({ header, dataOffset, dataSize });
    offset = dataOffset + Math.ceil(dataSize / FITS_BLOCK) * FITS_BLOCK;
  }
  return hdus;
}

// Checks that an HDU's data is a known, whole byte range inside the buffer.
function fitsCheckData(bytes, hdu) {
  const { dataOffset, dataSize } = hdu;
  if (!Number.isSafeInteger(dataSize)) throw new Error("FITS data size unknown");
  if (!Number.isSafeInteger(dataOffset) || dataOffset < 0 || dataSize < 0 ||
      dataOffset + dataSize > bytes.length) {
    throw new Error("FITS data outside the buffer");
  }
}

// ---------------------------------------------------------------- values

// `count` values, value i from read(i): as read when nothing scales, else
// NaN for the blank value and v * scale + zero for the others.
function scaledValues(count, read, float32, scale = 1, zero = 0, blank = undefined) {
  const raw = scale === 1 && zero === 0 && blank === undefined;
  const out = raw && float32 ? new Float32Array(count) : new Float64Array(count);
  if (raw) {
    for (let i = 0; i < count; i++) out[i] = read(i);
  } else {
    for (let i = 0; i < count; i++) {
      const v = read(i);
      out[i] = v === blank ? NaN : v * scale + zero;
    }
  }
  return out;
}

// A scaling keyword's number (absent or null: the fallback).
function fitsScaling(header, keyword, fallback) {
  const v = fitsValueOr(header, keyword, fallback);
  if (typeof v !== "number") throw new Error("Unsupported " + keyword + " " + v);
  return v;
}

// ---------------------------------------------------------------- images

// The element type of an HDU's image after checking that its data is a whole
// number of elements inside the buffer; null when the HDU holds no image.
function fitsImageBitpix(bytes, hdu) {
  if (hdu.dataSize === 0 || ("XTENSION" in hdu.header && hdu.header.XTENSION !== "IMAGE")) return null;
  const bitpix = hdu.header.BITPIX;
  if (typeof bitpix !== "number" || !Object.hasOwn(IMAGE_ARRAYS, bitpix)) {
    throw new Error("Unsupported BITPIX " + bitpix);
  }
  fitsCheckData(bytes, hdu);
  if (hdu.dataSize % IMAGE_ARRAYS[bitpix].BYTES_PER_ELEMENT !== 0) throw new Error("FITS data size unknown");
  return bitpix;
}

// Every data value of an HDU's image, scaled (BSCALE, BZERO, BLANK of integer
// images); null when the HDU holds no image.
function readFitsImage(buffer, hdu) {
  const stored = readFitsStoredImage(buffer, hdu);
  if (stored === null) return null;
  const header = hdu.header;
  const bitpix = header.BITPIX;
  const scale = fitsScaling(header, "BSCALE", 1);
  const zero = fitsScaling(header, "BZERO", 0);
  // Floating-point values that nothing scales are already what a scaled
  // read makes; the copy made for their byte order is handed out instead of
  // a second one, which a spectrum of millions of values would feel.
  if (bitpix < 0 && scale === 1 && zero === 0) return stored;
  return scaledValues(stored.length, IMAGE_GETTERS[bitpix](stored), bitpix === -32, scale, zero,
    bitpix > 0 ? header.BLANK : undefined);
}

// The share of an image's own bytes that the rest of its file may reach for
// the image to be read where it lies (see takeFitsImage).
const FITS_IN_PLACE_REST = 1 / 16;

// What readFitsImage gives, but floating-point values that nothing scales
// are put in host byte order where they lie and viewed there, so that a
// spectrum of millions of values is not held twice while it is read. The
// caller hands the buffer over: its image bytes change, and it lives on as
// long as the values, so this is done only when the file's other bytes are
// few next to them and the file is the whole buffer (not one file of many
// read together); otherwise the values are copied as readFitsImage copies
// them.
function takeFitsImage(buffer, hdu) {
  const bytes = fitsBytes(buffer);
  const bitpix = fitsImageBitpix(bytes, hdu);
  if (bitpix === null) return null;
  const Type = IMAGE_ARRAYS[bitpix];
  const start = bytes.byteOffset + hdu.dataOffset;
  const unscaled = bitpix < 0 && fitsScaling(hdu.header, "BSCALE", 1) === 1 && fitsScaling(hdu.header, "BZERO", 0) === 0;
  const restIsSmall = bytes.length - hdu.dataSize <= hdu.dataSize * FITS_IN_PLACE_REST;
  const wholeBuffer = bytes.byteOffset === 0 && bytes.length === bytes.buffer.byteLength;
  if (!unscaled || !restIsSmall || !wholeBuffer || start % Type.BYTES_PER_ELEMENT !== 0) return readFitsImage(buffer, hdu);
  if (LITTLE_ENDIAN) fitsSwapBytes(new Uint8Array(bytes.buffer, start, hdu.dataSize), Type.BYTES_PER_ELEMENT);
  return new Type(bytes.buffer, start, hdu.dataSize / Type.BYTES_PER_ELEMENT);
}

// Reverses the bytes of every `size`-byte element of `bytes` in place.
// `bytes` starts on a multiple of 4 bytes in its buffer, so that its words
// are aligned.
function fitsSwapBytes(bytes, size) {
  const length = bytes.length;
  const words = new Uint32Array(bytes.buffer, bytes.byteOffset, length >>> 2);
  const n = words.length;
  if (size === 2) {
    for (let i = 0; i < n; i++) {
      const w = words[i];
      words[i] = ((w & 0x00ff00ff) << 8) | ((w >>> 8) & 0x00ff00ff);
    }
    if (length & 2) {
      const t = bytes[length - 2];
      bytes[length - 2] = bytes[length - 1];
      bytes[length - 1] = t;
    }
  } else if (size === 4) {
    for (let i = 0; i < n; i++) {
      const w = words[i];
      words[i] = (w << 24) | ((w & 0xff00) << 8) | ((w >>> 8) & 0xff00) | (w >>> 24);
    }
  } else if (size === 8) {
    for (let i = 0; i < n; i += 2) {
      const a = words[i];
      const b = words[i + 1];
      words[i] = (b << 24) | ((b & 0xff00) << 8) | ((b >>> 8) & 0xff00) | (b >>> 24);
      words[i + 1] = (a << 24) | ((a & 0xff00) << 8) | ((a >>> 8) & 0xff00) | (a >>> 24);
    }
  }
}

// Every data value of an HDU's image as stored, in host byte order; null when
// the HDU holds no image.
function readFitsStoredImage(buffer, hdu) {
  const bytes = fitsBytes(buffer);
  const bitpix = fitsImageBitpix(bytes, hdu);
  if (bitpix === null) return null;
  return fitsStoredElements(bytes, hdu.dataOffset, 1, 0, hdu.dataSize, bitpix);
}

// Stored elements of one type, in host order: `count` fields of `fieldBytes`
// bytes, `stride` bytes apart from `start` on, one after the other in a new
// array of the element type. A single field is copied in bulk and
// byte-swapped there in place; fields spread over rows are read where they
// lie, big-endian, a whole element or word at a time. Fields of no bytes
// hold nothing, however many a table declares: the rows are not visited.
function fitsStoredElements(bytes, start, count, stride, fieldBytes, bitpix) {
  const Type = IMAGE_ARRAYS[bitpix];
  if (count !== 1) return fitsStridedElements(bytes, start, count, stride, fieldBytes, Type);
  const copy = bytes.slice(start, start + fieldBytes);
  if (LITTLE_ENDIAN && Type.BYTES_PER_ELEMENT > 1) fitsSwapBytes(copy, Type.BYTES_PER_ELEMENT);
  return new Type(copy.buffer, 0, copy.length / Type.BYTES_PER_ELEMENT);
}

function fitsStridedElements(bytes, start, count, stride, fieldBytes, Type) {
  const out = new Type((count * fieldBytes) / Type.BYTES_PER_ELEMENT);
  if (fieldBytes === 0) return out;
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const size = Type.BYTES_PER_ELEMENT;
  const units = size === 1 ? new Uint8Array(out.buffer) : size === 2 ? new Uint16Array(out.buffer) : new Uint32Array(out.buffer);
  let k = 0;
  for (let r = 0, from = start; r < count; r++, from += stride) {
    const end = from + fieldBytes;
    if (size === 1) {
      for (let b = from; b < end; b++) units[k++] = bytes[b];
    } else if (size === 2) {
      for (let b = from; b < end; b += 2) units[k++] = view.getUint16(b);
    } else if (size === 4) {
      for (let b = from; b < end; b += 4) units[k++] = view.getUint32(b);
    } else if (LITTLE_ENDIAN) {
      // An 8-byte element's low word comes first in this host's memory.
      for (let b = from; b < end; b += 8) {
        units[k++] = view.getUint32(b + 4);
        units[k++] = view.getUint32(b);
      }
    } else {
      for (let b = from; b < end; b += 4) units[k++] = view.getUint32(b);
    }
  }
  return out;
}

// ---------------------------------------------------------------- binning

// Largest magnitude of a stored integer element, by BITPIX.
const FITS_INTEGER_LIMITS = { 8: 255, 16: 32768, 32: 2147483648 };

// Block means of the first image plane, one block row at a time: the stored
// rows of a block row are copied into one reused band buffer and byte-swapped
// there in place (the same reading as the stored image, without a copy of the
// whole frame), then summed into 64-bit sums of that output row only.
function binFitsImage(buffer, hdu, bin, cell = 1) {
  if (!Number.isSafeInteger(bin) || !Number.isSafeInteger(cell) || cell < 1 || bin < cell || bin % cell !== 0) {
    throw new Error("Invalid binning: bin " + bin + ", cell " + cell);
  }
  const bytes = fitsBytes(buffer);
  const bitpix = fitsImageBitpix(bytes, hdu);
  if (bitpix === null) return null;
  const header = hdu.header;
  const Type = IMAGE_ARRAYS[bitpix];
  const size = Type.BYTES_PER_ELEMENT;
  const blank = bitpix > 0 && typeof header.BLANK === "number" ? header.BLANK : NaN;
  const scale = fitsScaling(header, "BSCALE", 1);
  const zero = fitsScaling(header, "BZERO", 0);

  // Axes beyond NAXIS have length 1.
  const rowLength = header.NAXIS1;
  const rows = header.NAXIS >= 2 ? header.NAXIS2 : 1;
  if (!Number.isSafeInteger(rowLength) || !Number.isSafeInteger(rows) || rowLength < 0 || rows < 0 ||
      rowLength * rows * size > hdu.dataSize) {
    throw new Error("FITS image plane beyond its data");
  }
  const width = Math.floor(rowLength / bin);
  const height = Math.floor(rows / bin);
  const phases = cell * cell;
  const rowSpan = width * phases;
  if (rowSpan > 0x7fffffff) throw new Error("FITS image too wide to bin");
  const data = new Float32Array(rowSpan * height);
  if (data.length === 0) return { width, height, data };

  const bandLength = bin * rowLength;
  const band = new Uint8Array(bandLength * size);
  const stored = new Type(band.buffer);
  const values = bitpix === 64 ? new Float64Array(bandLength) : stored;
  const sums = new Float64Array(rowSpan);
  const counts = new Uint32Array(rowSpan);

  // Integers without a blank value: every value counts, and every partial sum
  // is a whole number below 2^53, so the sums are exact in any order.
  const perPhase = (bin / cell) * (bin / cell);
  const limit = FITS_INTEGER_LIMITS[bitpix];
  const whole = limit !== undefined && blank !== blank && limit * perPhase <= Number.MAX_SAFE_INTEGER;

  // Output offset of each input column within an output row, built once.
  const columns = new Int32Array(whole ? 0 : width * bin);
  for (let x = 0; x < columns.length; x++) columns[x] = Math.floor(x / bin) * phases + (x % cell);

  for (let outRow = 0; outRow < height; outRow++) {
    const start = hdu.dataOffset + outRow * band.length;
    band.set(bytes.subarray(start, start + band.length));
    if (LITTLE_ENDIAN && size > 1) fitsSwapBytes(band, size);
    if (bitpix === 64) for (let i = 0; i < bandLength; i++) values[i] = Number(stored[i]);
    sums.fill(0);
    if (whole) {
      fitsSumWholeBand(values, rowLength, width, bin, cell, sums);
      for (let k = 0, o = outRow * rowSpan; k < rowSpan; k++, o++) data[o] = sums[k] / perPhase * scale + zero;
    } else {
      counts.fill(0);
      fitsSumBand(values, rowLength, bin, cell, columns, blank, sums, counts);
      for (let k = 0, o = outRow * rowSpan; k < rowSpan; k++, o++) {
        data[o] = counts[k] > 0 ? sums[k] / counts[k] * scale + zero : NaN;
      }
    }
  }
  return { width, height, data };
}

// Sums and counts of one band of `bin` rows, NaN and blank left out, in pixel
// order; the output offset of each input column comes from `columns`.
function fitsSumBand(values, rowLength, bin, cell, columns, blank, sums, counts) {
  const usedColumns = columns.length;
  for (let y = 0; y < bin; y++) {
    const base = (y % cell) * cell;
    const start = y * rowLength;
    for (let x = 0; x < usedColumns; x++) {
      const v = values[start + x];
      if (v !== v || v === blank) continue;
      const k = base + columns[x];
      sums[k] += v;
      counts[k] += 1;
    }
  }
}

// Sums of one band of `bin` rows of whole numbers that all count: the values
// of one phase column of a block are summed first, then added to its sum.
function fitsSumWholeBand(values, rowLength, width, bin, cell, sums) {
  const phases = cell * cell;
  for (let y = 0; y < bin; y++) {
    const base = (y % cell) * cell;
    const start = y * rowLength;
    for (let c = 0; c < cell; c++) {
      for (let x = 0, k = base + c, i = start + c; x < width; x++, k += phases, i += bin) {
        let sum = 0;
        for (let j = 0; j < bin; j += cell) sum += values[i + j];
        sums[k] += sum;
      }
    }
  }
}

// ---------------------------------------------------------------- columns

// Every value of the binary-table column whose upper-cased TTYPEn is `name`,
// row after row, scaled (TSCALn, TZEROn, TNULLn); null without such a column.
function readFitsColumn(buffer, hdu, name) {
  const header = hdu.header;
  if (header.XTENSION !== "BINTABLE") return null;
  const fields = typeof header.TFIELDS === "number" ? header.TFIELDS : 0;
  let columnOffset = 0;
  for (let c = 1; c <= fields; c++) {
    const tform = header["TFORM" + c];
    const match = /^(\d*)([A-Z])/.exec(String(tform).trim());
    if (match === null || !Object.hasOwn(TABLE_TYPES, match[2])) {
      throw new Error("Unsupported TFORM " + tform);
    }
    const letter = match[2];
    const type = TABLE_TYPES[letter];
    const repeat = match[1] === "" ? 1 : Number(match[1]);
    if (String(fitsValueOr(header, "TTYPE" + c, "")).toUpperCase() === name) {
      if (type.bitpix === null) throw new Error("Column " + name + " is not numeric");
      return fitsColumnValues(buffer, hdu, c, columnOffset, repeat, type);
    }
    columnOffset += letter === "X" ? Math.ceil(repeat / 8) : repeat * type.bytes;
  }
  return null;
}

// The scaled values of column c, whose field starts `columnOffset` bytes into each row.
function fitsColumnValues(buffer, hdu, c, columnOffset, repeat, type) {
  const bytes = fitsBytes(buffer);
  const header = hdu.header;
  fitsCheckData(bytes, hdu);
  const rowLength = header.NAXIS1;
  const rows = header.NAXIS2;
  if (!Number.isSafeInteger(rowLength) || !Number.isSafeInteger(rows) || rowLength < 0 || rows < 0 ||
      rowLength * rows > hdu.dataSize) {
    throw new Error("FITS table rows beyond its data");
  }
  const fieldBytes = repeat * type.bytes;
  if (columnOffset + fieldBytes > rowLength) throw new Error("FITS column beyond its row");
  const stored = fitsStoredElements(bytes, hdu.dataOffset + columnOffset, rows, rowLength, fieldBytes, type.bitpix);
  const scale = fitsScaling(header, "TSCAL" + c, 1);
  const zero = fitsScaling(header, "TZERO" + c, 0);
  const blank = header["TNULL" + c];
  // As for an image: floating-point values that nothing scales or blanks
  // are handed out as read, not copied once more.
  if (type.bitpix < 0 && scale === 1 && zero === 0 && blank === undefined) return stored;
  return scaledValues(stored.length, IMAGE_GETTERS[type.bitpix](stored), type.bitpix === -32, scale, zero, blank);
}
