// A small FITS writer for the session generator: fixed-format header cards,
// primary and IMAGE units of any BITPIX, and binary tables of numeric
// columns, all big-endian and padded to whole 2880-byte blocks.
"use strict";

const FITS_BLOCK = 2880;
const FITS_CARD = 80;

const ELEMENT_BYTES = { 8: 1, 16: 2, 32: 4, "-32": 4, "-64": 8 };
const COLUMN_BYTES = { B: 1, I: 2, J: 4, E: 4, D: 8 };

function paddedLength(length) {
  return Math.ceil(length / FITS_BLOCK) * FITS_BLOCK;
}

function formatValue(value) {
  if (typeof value === "string") {
    const quoted = "'" + value.replace(/'/g, "''").padEnd(8) + "'";
    return quoted.padEnd(20);
  }
  if (typeof value === "boolean") return (value ? "T" : "F").padStart(20);
  if (Number.isInteger(value)) return String(value).padStart(20);
  return formatReal(value).padStart(20);
}

// Reals always carry a decimal point or an exponent, as FITS readers expect.
function formatReal(value) {
  const text = String(value);
  if (/[.eE]/.test(text)) return text.replace("e", "E");
  return text + ".";
}

function card(keyword, value, comment) {
  let text = keyword.padEnd(8);
  if (value !== undefined) text += "= " + formatValue(value);
  if (comment) text += (value !== undefined ? " / " : "  ") + comment;
  if (text.length > FITS_CARD) throw new Error(`FITS card too long: ${text}`);
  return text.padEnd(FITS_CARD);
}

// cards: [keyword, value, comment] triples; value undefined for commentary.
function headerBytes(cards) {
  const text = cards.map(([keyword, value, comment]) => card(keyword, value, comment)).join("") + "END".padEnd(FITS_CARD);
  const bytes = Buffer.alloc(paddedLength(text.length), " ");
  bytes.write(text, 0, "latin1");
  return bytes;
}

function writeElement(view, offset, bitpix, value) {
  switch (bitpix) {
    case 8: view.setUint8(offset, value); break;
    case 16: view.setInt16(offset, value, false); break;
    case 32: view.setInt32(offset, value, false); break;
    case -32: view.setFloat32(offset, value, false); break;
    case -64: view.setFloat64(offset, value, false); break;
    default: throw new Error(`Unsupported BITPIX ${bitpix}`);
  }
}

function dataBytes(bitpix, values) {
  const size = values.length * ELEMENT_BYTES[bitpix];
  const bytes = Buffer.alloc(paddedLength(size));
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  for (let i = 0; i < values.length; i++) writeElement(view, i * ELEMENT_BYTES[bitpix], bitpix, values[i]);
  return bytes;
}

// An image unit: the primary one when `extension` is false.
// axes: [NAXIS1, NAXIS2, ...]; values in storage order (first axis fastest).
function imageUnit({ bitpix, axes, values, cards = [], extension = false }) {
  const structure = extension
    ? [["XTENSION", "IMAGE", "Image extension"]]
    : [["SIMPLE", true, "file does conform to FITS standard"]];
  structure.push(["BITPIX", bitpix, "number of bits per data pixel"], ["NAXIS", axes.length, "number of data axes"]);
  axes.forEach((length, i) => structure.push([`NAXIS${i + 1}`, length, `length of data axis ${i + 1}`]));
  if (extension) structure.push(["PCOUNT", 0], ["GCOUNT", 1]);
  else structure.push(["EXTEND", true, "FITS dataset may contain extensions"]);
  const header = headerBytes(structure.concat(cards));
  return values && values.length > 0 ? Buffer.concat([header, dataBytes(bitpix, values)]) : header;
}

// A binary table of numeric columns, one value per row in each.
// columns: [{ name, format: "B"|"I"|"J"|"E"|"D", unit, values }].
function binaryTableUnit({ columns, cards = [], extname }) {
  const rows = columns.length > 0 ? columns[0].values.length : 0;
  const rowBytes = columns.reduce((sum, column) => sum + COLUMN_BYTES[column.format], 0);
  const structure = [
    ["XTENSION", "BINTABLE", "binary table extension"],
    ["BITPIX", 8, "array data type"],
    ["NAXIS", 2, "number of array dimensions"],
    ["NAXIS1", rowBytes, "length of dimension 1"],
    ["NAXIS2", rows, "length of dimension 2"],
    ["PCOUNT", 0, "number of group parameters"],
    ["GCOUNT", 1, "number of groups"],
    ["TFIELDS", columns.length, "number of table fields"],
  ];
  columns.forEach((column, i) => {
    structure.push([`TTYPE${i + 1}`, column.name], [`TFORM${i + 1}`, "1" + column.format]);
    if (column.unit) structure.push([`TUNIT${i + 1}`, column.unit]);
  });
  if (extname) structure.push(["EXTNAME", extname, "extension name"]);
  const header = headerBytes(structure.concat(cards));
  return Buffer.concat([header, tableBytes(columns, rows, rowBytes)]);
}

function tableBytes(columns, rows, rowBytes) {
  const bytes = Buffer.alloc(paddedLength(rows * rowBytes));
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const bitpixOf = { B: 8, I: 16, J: 32, E: -32, D: -64 };
  let columnOffset = 0;
  for (const column of columns) {
    const bitpix = bitpixOf[column.format];
    for (let row = 0; row < rows; row++) writeElement(view, row * rowBytes + columnOffset, bitpix, column.values[row]);
    columnOffset += COLUMN_BYTES[column.format];
  }
  return bytes;
}

// A copy of a unit whose first header card with this keyword has become a
// commentary card: the header lost that value, the rest stays in place.
function withoutCard(unit, keyword, comment) {
  const copy = Buffer.from(unit);
  const key = keyword.padEnd(8);
  for (let offset = 0; offset < copy.length; offset += FITS_CARD) {
    const text = copy.toString("latin1", offset, offset + FITS_CARD);
    if (text.startsWith("END ")) break;
    if (text.startsWith(key + "=")) {
      copy.write(card("COMMENT", undefined, comment), offset, "latin1");
      return copy;
    }
  }
  throw new Error(`no ${keyword} card to remove`);
}

module.exports = { FITS_BLOCK, card, headerBytes, imageUnit, binaryTableUnit, paddedLength, withoutCard };
