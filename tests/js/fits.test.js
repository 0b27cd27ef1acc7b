// FITS reader: header values and cards, the HDU walk, scaled and stored
// images, binning, binary-table columns, failures, and the real-file corpus.
"use strict";

const { test, describe } = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { loadPageScripts, pageValue } = require("./load-page-scripts.js");
const {
  BLOCK, card, rawCard, textBytes, headerBytes, beBytes, concatBytes, fitsFile, imageUnit, tableUnit, PRIMARY_EMPTY,
  referenceBin, list, typeName, throwsMessage, callWithWatchdog,
} = require("./fits-fixtures.js");

const page = loadPageScripts(["fits.js"]);
const CORPUS = path.join(__dirname, "..", "..", "..", "shared", "corpus");

const plain = (header) => ({ ...header });

function onlyHdu(file) {
  const hdus = page.readFitsHdus(file);
  assert.equal(hdus.length, 1);
  return hdus[0];
}

describe("constants", () => {
  test("block, byte order and the tables", () => {
    assert.equal(pageValue(page, "FITS_BLOCK"), 2880);
    assert.equal(pageValue(page, "LITTLE_ENDIAN"), new Uint8Array(new Uint16Array([1]).buffer)[0] === 1);
    const arrays = pageValue(page, "IMAGE_ARRAYS");
    const getters = pageValue(page, "IMAGE_GETTERS");
    assert.deepEqual(Object.keys(arrays).sort(), ["-32", "-64", "16", "32", "64", "8"]);
    assert.deepEqual(Object.keys(getters).sort(), Object.keys(arrays).sort());
    assert.deepEqual(
      [8, 16, 32, 64, -32, -64].map((b) => arrays[b].name),
      ["Uint8Array", "Int16Array", "Int32Array", "BigInt64Array", "Float32Array", "Float64Array"],
    );
    const read = getters[64](new BigInt64Array([2n ** 53n + 1n, -3n]));
    assert.deepEqual([read(0), read(1)], [2 ** 53, -3]);
    assert.equal(getters[-32](new Float32Array([1.5]))(0), 1.5);
    const types = pageValue(page, "TABLE_TYPES");
    const sizes = Object.fromEntries(Object.entries(types).map(([k, t]) => [k, [t.bytes, t.bitpix]]));
    assert.deepEqual(sizes, {
      L: [1, null], X: [0, null], A: [1, null], C: [8, null], M: [16, null], P: [8, null], Q: [16, null],
      B: [1, 8], I: [2, 16], J: [4, 32], K: [8, 64], E: [4, -32], D: [8, -64],
    });
  });
});

describe("parseFitsValue", () => {
  const cases = [
    // [characters 11 to 80, value]
    ["                   T / comment", true],
    ["F", false],
    ["'T'", "T"],
    ["'F       '", "F"],
    ["'42'", "42"],
    ["", null],
    ["                    ", null],
    ["          / only a comment", null],
    ["''", ""],
    ["'        '", ""],
    ["'  leading kept, trailing dropped   '", "  leading kept, trailing dropped"],
    ["'it''s'", "it's"],
    ["''''", "'"],
    ["'a/b' / comment", "a/b"],
    ["'J. O'Meara'                 / observer name", "J. O"],
    ["'unterminated   ", "unterminated"],
    ["   'after spaces'", "after spaces"],
    ["                 2400         / meters", 2400],
    ["-29.01423", -29.01423],
    ["1.5D3", 1500],
    ["1.0d-3", 0.001],
    ["-2.5E+2", -250],
    ["1e5", 100000],
    [".5", 0.5],
    ["5.", 5],
    ["+7", 7],
    ["6. / Total Exposure Time (s)", 6],
    ["0x1F", 31],
    ["0X1f", 31],
    ["0o17", 15],
    ["0O17", 15],
    ["0b101", 5],
    ["0B11", 3],
    ["0xD", 13], // the D of a hexadecimal number is a digit, not an exponent
    ["Infinity", Infinity],
    ["-Infinity", -Infinity],
    ["+Infinity", Infinity],
    ["INDEF", "INDEF"],
    ["(1.0, 2.0)", "(1.0, 2.0)"],
    ["1.5D3D", "1.5D3D"],
    ["NaN", "NaN"],
    ["-0x10", "-0x10"],
    ["1_000", "1_000"],
    [".", "."],
    ["e5", "e5"],
    ["1e", "1e"],
    ["D3", "D3"],
    ["T T", "T T"],
    ["t", "t"],
    ["1 2", "1 2"],
    ["Tx / x", "Tx"],
  ];
  for (const [text, value] of cases) {
    test(JSON.stringify(text) + " -> " + String(typeof value === "string" ? JSON.stringify(value) : value), () => {
      const got = page.parseFitsValue(text);
      if (typeof value === "number") assert.ok(Object.is(got, value), String(got));
      else assert.equal(got, value);
    });
  }
});

describe("parseFitsHeader", () => {
  test("keywords trimmed, case kept, first card with a value wins, other cards skipped", () => {
    const bytes = headerBytes([
      card("SIMPLE", true),
      card("OBJECT", "first"),
      card("OBJECT", "second"),
      rawCard("COMMENT = a commentary keyword with a value indicator"),
      card("HISTORY", undefined, " anything"),
      rawCard(""),
      rawCard("CONTINUE  'more&'"),
      rawCard("HIERARCH ESO DET CHIP = 5"),
      rawCard("lower   = 1"),
      rawCard("  PAD   = 2"),
      rawCard("NOSPACE =3"),
      card("COMMENT", undefined, "  no value indicator"),
      rawCard("NOEQUAL  3"),
      card("LONGSTR", { raw: "'start&'" }),
      rawCard("CONTINUE  'continued'"),
      card("EMPTY", { raw: "" }),
    ]);
    const { header, dataOffset } = page.parseFitsHeader(bytes, 0);
    assert.equal(Object.getPrototypeOf(header), null);
    assert.deepEqual(plain(header), {
      SIMPLE: true, OBJECT: "first", COMMENT: "a commentary keyword with a value indicator", lower: 1, PAD: 2,
      LONGSTR: "start&", EMPTY: null,
    });
    assert.equal(dataOffset, BLOCK);
  });

  test("every byte is one character of its own code, also where a browser's latin1 decoder reads windows-1252", () => {
    // Bytes 0x80 to 0x9F are the ones windows-1252 reads otherwise.
    const windows1252 = class {
      decode(bytes) {
        return Array.from(bytes, (b) => (b >= 0x80 && b <= 0x9f ? "\u20ac" : String.fromCharCode(b))).join("");
      }
    };
    const bytes = headerBytes([card("SIMPLE", true), card("OBJECT", "x"), card("PLAIN", "night")]);
    const object = bytes.indexOf(0x78); // the x of OBJECT's value
    const cases = [[0x41, "A"], [0x80, "\u0080"], [0x9f, "\u009f"], [0xe9, "\u00e9"], [0xff, "\u00ff"]];
    for (const decoder of [TextDecoder, windows1252]) {
      const reader = loadPageScripts(["fits.js"], { TextDecoder: decoder });
      for (const [byte, text] of cases) {
        bytes[object] = byte;
        const { header } = reader.parseFitsHeader(bytes, 0);
        assert.deepEqual([header.OBJECT, header.PLAIN], [text, "night"], decoder.name + " " + byte);
      }
    }
  });

  test("keywords named like inherited members are kept like any other", () => {
    const { header } = page.parseFitsHeader(headerBytes([
      card("toString", 1), card("valueOf", 2), card("toString", 3), card("__proto_", 4),
    ]), 0);
    assert.deepEqual(plain(header), { toString: 1, valueOf: 2, __proto_: 4 });
    assert.equal(header.constructor, undefined);
  });

  test("END in a later block; nothing after END is looked at; a start offset", () => {
    const cards = [card("SIMPLE", true)];
    for (let i = 0; i < 40; i++) cards.push(card("K" + i, i));
    const first = headerBytes(cards);
    assert.equal(first.length, 2 * BLOCK);
    const { header, dataOffset } = page.parseFitsHeader(first, 0);
    assert.equal(header.K39, 39);
    assert.equal(dataOffset, 2 * BLOCK);

    const afterEnd = headerBytes([card("A", 1), rawCard("END"), card("B", 2)], { end: false });
    assert.deepEqual(plain(page.parseFitsHeader(afterEnd, 0).header), { A: 1 });

    const two = concatBytes([headerBytes([card("A", 1)]), headerBytes([card("B", 2)])]);
    const second = page.parseFitsHeader(two, BLOCK);
    assert.deepEqual(plain(second.header), { B: 2 });
    assert.equal(second.dataOffset, 2 * BLOCK);
  });

  test("no END in the whole blocks", () => {
    throwsMessage(() => page.parseFitsHeader(headerBytes([card("A", 1)], { end: false }), 0),
      "FITS header without END card");
    // An END card in a final partial block is never examined.
    const partial = concatBytes([headerBytes([card("A", 1)], { end: false }), textBytes(rawCard("END"))]);
    throwsMessage(() => page.parseFitsHeader(partial, 0), "FITS header without END card");
  });
});

describe("fitsDataSize", () => {
  const cases = [
    [{}, 0],
    [{ NAXIS: null }, 0],
    [{ NAXIS: 0, BITPIX: 16 }, 0],
    [{ NAXIS: 2, BITPIX: 16, NAXIS1: 10, NAXIS2: 7 }, 140],
    [{ NAXIS: 2, BITPIX: -64, NAXIS1: 10, NAXIS2: 7 }, 560],
    [{ NAXIS: 3, BITPIX: 32, NAXIS1: 11, NAXIS2: 10, NAXIS3: 7 }, 3080],
    [{ NAXIS: 2, BITPIX: 8, NAXIS1: 61, NAXIS2: 20, PCOUNT: 100, GCOUNT: 1 }, 1320],
    [{ NAXIS: 2, BITPIX: 8, NAXIS1: 61, NAXIS2: 20, PCOUNT: null, GCOUNT: null }, 1220],
    [{ NAXIS: 3, BITPIX: -32, NAXIS1: 0, NAXIS2: 3, NAXIS3: 1, PCOUNT: 5, GCOUNT: 2 }, 40],
    [{ NAXIS: 2, BITPIX: 8, NAXIS1: 777777701, NAXIS2: 0 }, 0],
    [{ NAXIS: 2, BITPIX: 16, NAXIS1: -10, NAXIS2: 7 }, -140],
  ];
  for (const [header, size] of cases) {
    test(JSON.stringify(header) + " -> " + size, () => {
      assert.equal(page.fitsDataSize(Object.assign(Object.create(null), header)), size);
    });
  }
  test("no computable size: NaN", () => {
    for (const header of [
      { NAXIS: 2, NAXIS1: 10, NAXIS2: 7 },
      { NAXIS: 2, BITPIX: 16, NAXIS1: 10 },
      { NAXIS: 2, BITPIX: 16, NAXIS1: 10, NAXIS2: "7" },
      { NAXIS: 1, BITPIX: 16, NAXIS1: 2.5 },
      { NAXIS: 1, BITPIX: 16, NAXIS1: 10, GCOUNT: "x" },
      { NAXIS: "1", BITPIX: 16, NAXIS1: 10 },
      { NAXIS: 1000, BITPIX: 16 },
      { NAXIS: -1, BITPIX: 16 },
    ]) {
      assert.ok(Number.isNaN(page.fitsDataSize(header)), JSON.stringify(header));
    }
  });
});

describe("readFitsHdus", () => {
  test("a buffer shorter than a block gives no HDU", () => {
    assert.deepEqual(list(page.readFitsHdus(new Uint8Array(2879))), []);
    assert.deepEqual(list(page.readFitsHdus(textBytes("SIMPLE  = T"))), []);
  });

  test("not a FITS file", () => {
    throwsMessage(() => page.readFitsHdus(new Uint8Array(BLOCK)), "Not a FITS file");
    throwsMessage(() => page.readFitsHdus(headerBytes([rawCard("SIMPLE = T")])), "Not a FITS file");
    throwsMessage(() => page.readFitsHdus(headerBytes([card("XTENSION", "IMAGE")])), "Not a FITS file");
  });

  test("SIMPLE = F is read like any other; ArrayBuffer and views at an offset", () => {
    const file = fitsFile(imageUnit({ bitpix: 16, axes: [2], values: [1, 2], cards: [] }));
    file.set(textBytes(card("SIMPLE", false)), 0);
    const [hdu] = page.readFitsHdus(file);
    assert.equal(hdu.header.SIMPLE, false);
    assert.deepEqual({ dataOffset: hdu.dataOffset, dataSize: hdu.dataSize }, { dataOffset: BLOCK, dataSize: 4 });
    assert.equal(page.readFitsHdus(file.buffer).length, 1);
    const shifted = new Uint8Array(file.length + 3);
    shifted.set(file, 3);
    const view = shifted.subarray(3);
    assert.deepEqual(list(page.readFitsImage(view, page.readFitsHdus(view)[0])), [1, 2]);
    assert.deepEqual(list(page.readFitsStoredImage(view, page.readFitsHdus(view)[0])), [1, 2]);
  });

  test("units in order; the primary without data; extensions of any type", () => {
    const file = fitsFile(
      PRIMARY_EMPTY,
      imageUnit({ bitpix: -32, axes: [3, 2], values: [1, 2, 3, 4, 5, 6], extension: true }),
      { cards: [card("XTENSION", "TABLE"), card("BITPIX", 8), card("NAXIS", 2), card("NAXIS1", 10),
        card("NAXIS2", 3), card("PCOUNT", 0), card("GCOUNT", 1), card("TFIELDS", 0)], data: new Uint8Array(30) },
      { cards: [card("XTENSION", "FOREIGN"), card("BITPIX", 8), card("NAXIS", 1), card("NAXIS1", 5000)],
        data: new Uint8Array(5000) },
    );
    const hdus = page.readFitsHdus(file);
    assert.deepEqual(list(hdus).map((h) => [h.header.XTENSION, h.dataOffset, h.dataSize]),
      [[undefined, BLOCK, 0], ["IMAGE", 2 * BLOCK, 24], ["TABLE", 4 * BLOCK, 30], ["FOREIGN", 6 * BLOCK, 5000]]);
  });

  test("trailing bytes that are no extension, and a final partial block, end the walk", () => {
    const one = fitsFile(imageUnit({ bitpix: 8, axes: [4], values: [1, 2, 3, 4] }));
    const junk = concatBytes([one, textBytes("JUNK".padEnd(BLOCK)), headerBytes([card("XTENSION", "IMAGE")])]);
    assert.equal(page.readFitsHdus(junk).length, 1);
    const partial = concatBytes([one, textBytes(card("XTENSION", "IMAGE"))]);
    assert.equal(page.readFitsHdus(partial).length, 1);
  });

  test("unpadded last data is read; one byte short is truncated", () => {
    const unpadded = fitsFile(imageUnit({ bitpix: 16, axes: [3], values: [7, 8, 9], pad: false }));
    assert.equal(unpadded.length, BLOCK + 6);
    assert.deepEqual(list(page.readFitsImage(unpadded, onlyHdu(unpadded))), [7, 8, 9]);
    throwsMessage(() => page.readFitsHdus(unpadded.subarray(0, BLOCK + 5)), "Truncated FITS data");
    // A huge declared size fails before anything is read or allocated.
    const huge = fitsFile({ cards: [card("SIMPLE", true), card("BITPIX", 8), card("NAXIS", 2),
      card("NAXIS1", 1e12), card("NAXIS2", 1e12)] });
    throwsMessage(() => page.readFitsHdus(huge), "Truncated FITS data");
    const infinite = fitsFile({ cards: [card("SIMPLE", true), card("BITPIX", 8), card("NAXIS", 2),
      card("NAXIS1", { raw: "1E300" }), card("NAXIS2", { raw: "1E300" })] });
    throwsMessage(() => page.readFitsHdus(infinite), "Truncated FITS data");
  });

  test("a failed walk gives the error alone", () => {
    const file = fitsFile(imageUnit({ bitpix: 8, axes: [1], values: [1] }),
      { cards: [card("XTENSION", "IMAGE"), card("BITPIX", 8), card("NAXIS", 1), card("NAXIS1", 99999)] });
    throwsMessage(() => page.readFitsHdus(file), "Truncated FITS data");
    const noEnd = concatBytes([fitsFile(PRIMARY_EMPTY), headerBytes([card("XTENSION", "IMAGE")], { end: false })]);
    throwsMessage(() => page.readFitsHdus(noEnd), "FITS header without END card");
  });

  test("negative counts are rejected: the walk never moves backwards", () => {
    for (const cards of [
      [card("NAXIS", 1), card("NAXIS1", -2880)],
      [card("NAXIS", 2), card("NAXIS1", -10), card("NAXIS2", -10)],
      [card("NAXIS", 1), card("NAXIS1", 10), card("PCOUNT", -5)],
      [card("NAXIS", 1), card("NAXIS1", 10), card("GCOUNT", -1)],
    ]) {
      const file = concatBytes([fitsFile(PRIMARY_EMPTY),
        headerBytes([card("XTENSION", "IMAGE"), card("BITPIX", 8)].concat(cards)), new Uint8Array(BLOCK)]);
      throwsMessage(() => page.readFitsHdus(file), "Invalid FITS data size");
    }
  });

  test("a unit without computable size is listed and ends the walk", () => {
    const file = concatBytes([
      headerBytes([card("SIMPLE", true), card("NAXIS", 2), card("NAXIS1", 4), card("NAXIS2", 2)]),
      new Uint8Array(BLOCK),
      fitsFile(imageUnit({ bitpix: 8, axes: [1], values: [1], extension: true })),
    ]);
    const hdus = page.readFitsHdus(file);
    assert.equal(hdus.length, 1);
    assert.ok(Number.isNaN(hdus[0].dataSize));
    throwsMessage(() => page.readFitsImage(file, hdus[0]), "Unsupported BITPIX undefined");
    const noAxis = fitsFile({ cards: [card("SIMPLE", true), card("BITPIX", 16), card("NAXIS", 2), card("NAXIS1", 4)] });
    const [hdu] = page.readFitsHdus(noAxis);
    throwsMessage(() => page.readFitsImage(noAxis, hdu), "FITS data size unknown");
    throwsMessage(() => page.readFitsStoredImage(noAxis, hdu), "FITS data size unknown");
    throwsMessage(() => page.binFitsImage(noAxis, hdu, 1), "FITS data size unknown");
  });

  test("random groups: sized by GCOUNT and PCOUNT, walked past", () => {
    const file = fitsFile(
      { cards: [card("SIMPLE", true), card("BITPIX", -32), card("NAXIS", 3), card("NAXIS1", 0), card("NAXIS2", 2),
        card("NAXIS3", 1), card("GROUPS", true), card("PCOUNT", 3), card("GCOUNT", 4)], data: new Uint8Array(80) },
      imageUnit({ bitpix: 8, axes: [2], values: [5, 6], extension: true }),
    );
    const hdus = page.readFitsHdus(file);
    assert.deepEqual(list(hdus).map((h) => h.dataSize), [4 * 4 * (3 + 0), 2]);
    assert.equal(page.readFitsImage(file, hdus[0]).length, 12);
  });
});

describe("takeFitsImage", () => {
  test("views unscaled floats where they lie when the file's other bytes are few, else copies them as readFitsImage does", () => {
    // Sixteen blocks of values: the header block is the rest of the file.
    const floats = Array.from({ length: 16 * BLOCK / 4 }, (_, i) => i * 0.5 - 7);
    const doubles = floats.slice(0, floats.length / 2);
    const cases = [
      ["32-bit floats", fitsFile(imageUnit({ bitpix: -32, axes: [floats.length], values: floats })), true],
      ["64-bit floats", fitsFile(imageUnit({ bitpix: -64, axes: [doubles.length], values: doubles })), true],
      ["scaled floats", fitsFile(imageUnit({ bitpix: -32, axes: [floats.length], values: floats, cards: [card("BSCALE", 2)] })), false],
      ["16-bit integers", fitsFile(imageUnit({ bitpix: 16, axes: [floats.length], values: floats.map(Math.round) })), false],
      ["a short image", fitsFile(imageUnit({ bitpix: -32, axes: [3], values: [1, 2, 3] })), false],
      ["an image before an extension", fitsFile(imageUnit({ bitpix: -32, axes: [floats.length], values: floats }),
        imageUnit({ bitpix: -32, axes: [floats.length], values: floats, extension: true })), false],
    ];
    for (const [name, file, inPlace] of cases) {
      const hdu = page.readFitsHdus(file)[0];
      const expected = page.readFitsImage(file, hdu);
      const taken = page.takeFitsImage(file, hdu);
      assert.equal(typeName(taken), typeName(expected), name);
      assert.deepEqual(list(taken), list(expected), name);
      assert.equal(taken.buffer === file.buffer, inPlace, name);
    }
  });

  // Off their alignment, the values cannot be viewed; a file read together
  // with others must not keep all of them.
  test("a file whose values lie off their element alignment, or that shares its buffer, is copied", () => {
    const values = Array.from({ length: 16 * BLOCK / 4 }, (_, i) => i);
    const file = fitsFile(imageUnit({ bitpix: -32, axes: [values.length], values }));
    for (const [name, offset, spare] of [["off its alignment", 1, 0], ["one of several", 8, 64]]) {
      const placed = new Uint8Array(offset + file.length + spare).subarray(offset, offset + file.length);
      placed.set(file);
      const taken = page.takeFitsImage(placed, page.readFitsHdus(placed)[0]);
      assert.notEqual(taken.buffer, placed.buffer, name);
      assert.deepEqual(list(taken), values, name);
    }
  });
});

describe("readFitsImage", () => {
  test("16-bit with BZERO 32768 reads 0 to 65535 as 64-bit floats", () => {
    const file = fitsFile(imageUnit({ bitpix: 16, axes: [4], values: [-32768, -1, 0, 32767], cards: [card("BZERO", 32768)] }));
    const values = page.readFitsImage(file, onlyHdu(file));
    assert.equal(typeName(values), "Float64Array");
    assert.deepEqual(list(values), [0, 32767, 32768, 65535]);
  });

  test("32-bit floats without scaling stay 32-bit floats; with scaling 64-bit", () => {
    const samples = [1.5, -0.1, 3.4e38, NaN, -Infinity];
    const raw = fitsFile(imageUnit({ bitpix: -32, axes: [5], values: samples }));
    const values = page.readFitsImage(raw, onlyHdu(raw));
    assert.equal(typeName(values), "Float32Array");
    assert.deepEqual(list(values), list(new Float32Array(samples)));
    const scaled = fitsFile(imageUnit({ bitpix: -32, axes: [2], values: [1.5, 2], cards: [card("BSCALE", 2), card("BZERO", 1)] }));
    const s = page.readFitsImage(scaled, onlyHdu(scaled));
    assert.equal(typeName(s), "Float64Array");
    assert.deepEqual(list(s), [4, 5]);
    const nulls = fitsFile(imageUnit({ bitpix: -32, axes: [1], values: [2], cards: [card("BSCALE", { raw: "" }), card("BZERO", { raw: "" })] }));
    assert.equal(typeName(page.readFitsImage(nulls, onlyHdu(nulls))), "Float32Array");
  });

  test("every element type, big-endian, scaled", () => {
    const cases = [
      [8, [0, 1, 255], [0, 1, 255]],
      [16, [-32768, 2, 32767], [-32768, 2, 32767]],
      [32, [-2147483648, 3, 2147483647], [-2147483648, 3, 2147483647]],
      [64, [-(2n ** 63n), 2n ** 53n + 1n, 2n ** 63n - 1n], [-(2 ** 63), 2 ** 53, 2 ** 63]],
      [-64, [0.1, -1e300, 5e-324], [0.1, -1e300, 5e-324]],
    ];
    for (const [bitpix, stored, expected] of cases) {
      const file = fitsFile(imageUnit({ bitpix, axes: [3], values: stored }));
      const values = page.readFitsImage(file, onlyHdu(file));
      assert.equal(typeName(values), "Float64Array", String(bitpix));
      assert.deepEqual(list(values), expected, String(bitpix));
    }
    const scaled = fitsFile(imageUnit({ bitpix: 8, axes: [2], values: [10, 20], cards: [card("BSCALE", 0.5), card("BZERO", -3)] }));
    assert.deepEqual(list(page.readFitsImage(scaled, onlyHdu(scaled))), [2, 7]);
  });

  test("BLANK: NaN for integer images, tested before scaling; no effect on floats", () => {
    const ints = fitsFile(imageUnit({ bitpix: 16, axes: [3], values: [-1, 5, -1], cards: [card("BLANK", -1), card("BZERO", 100)] }));
    assert.deepEqual(list(page.readFitsImage(ints, onlyHdu(ints))), [NaN, 105, NaN]);
    const floats = fitsFile(imageUnit({ bitpix: -32, axes: [3], values: [-1, 5, NaN], cards: [card("BLANK", -1)] }));
    const f = page.readFitsImage(floats, onlyHdu(floats));
    assert.equal(typeName(f), "Float32Array");
    assert.deepEqual(list(f), [-1, 5, NaN]);
  });

  test("all values of all axes in storage order", () => {
    const values = Array.from({ length: 24 }, (_, i) => i);
    const file = fitsFile(imageUnit({ bitpix: 16, axes: [4, 3, 2], values }));
    assert.deepEqual(list(page.readFitsImage(file, onlyHdu(file))), values);
  });

  test("no image: no data, NAXIS 0, a table or an extension without the text IMAGE", () => {
    const file = fitsFile(
      PRIMARY_EMPTY,
      tableUnit({ rows: 1, columns: [{ ttype: "A", tform: "1J", type: "i32", values: [1] }] }),
      { cards: [card("XTENSION", { raw: "" }), card("BITPIX", 8), card("NAXIS", 1), card("NAXIS1", 1)], data: new Uint8Array(1) },
    );
    const hdus = page.readFitsHdus(file);
    assert.equal(hdus.length, 3);
    for (const hdu of hdus) {
      assert.equal(page.readFitsImage(file, hdu), null);
      assert.equal(page.readFitsStoredImage(file, hdu), null);
      assert.equal(page.binFitsImage(file, hdu, 1), null);
    }
  });

  test("unsupported BITPIX, with the value written as text", () => {
    const cases = [
      [{ raw: "12" }, "Unsupported BITPIX 12"],
      [{ raw: "-16" }, "Unsupported BITPIX -16"],
      [{ raw: "'16'" }, "Unsupported BITPIX 16"],
      [{ raw: "T" }, "Unsupported BITPIX true"],
      [{ raw: "1.5" }, "Unsupported BITPIX 1.5"],
    ];
    for (const [value, message] of cases) {
      const file = fitsFile({ cards: [card("SIMPLE", true), card("BITPIX", value), card("NAXIS", 1), card("NAXIS1", 2)], data: new Uint8Array(4) });
      const hdus = page.readFitsHdus(file);
      throwsMessage(() => page.readFitsImage(file, hdus[0]), message);
      throwsMessage(() => page.readFitsStoredImage(file, hdus[0]), message);
      throwsMessage(() => page.binFitsImage(file, hdus[0], 1), message);
    }
    const floatKey = fitsFile({ cards: [card("SIMPLE", true), card("BITPIX", { raw: "-32.0" }), card("NAXIS", 1),
      card("NAXIS1", 1)], data: beBytes("f32", [2.5]) });
    assert.deepEqual(list(page.readFitsImage(floatKey, onlyHdu(floatKey))), [2.5]);
  });

  test("a scaling keyword that is no number is an error, not a silent value", () => {
    const file = fitsFile(imageUnit({ bitpix: 16, axes: [1], values: [1], cards: [card("BZERO", "32768")] }));
    throwsMessage(() => page.readFitsImage(file, onlyHdu(file)), "Unsupported BZERO 32768");
    throwsMessage(() => page.binFitsImage(file, onlyHdu(file), 1), "Unsupported BZERO 32768");
    const scale = fitsFile(imageUnit({ bitpix: 16, axes: [1], values: [1], cards: [card("BSCALE", true)] }));
    throwsMessage(() => page.readFitsImage(scale, onlyHdu(scale)), "Unsupported BSCALE true");
  });

  test("an HDU that does not fit the buffer is never read", () => {
    const file = fitsFile(imageUnit({ bitpix: 16, axes: [2], values: [1, 2] }));
    const hdu = onlyHdu(file);
    for (const bad of [
      { ...hdu, dataOffset: file.length - 2 },
      { ...hdu, dataOffset: -2 },
      { ...hdu, dataOffset: 1.5 },
      { ...hdu, dataSize: file.length },
    ]) {
      throwsMessage(() => page.readFitsImage(file, bad), "FITS data outside the buffer");
      throwsMessage(() => page.readFitsStoredImage(file, bad), "FITS data outside the buffer");
    }
    throwsMessage(() => page.readFitsImage(file, { ...hdu, dataSize: 3 }), "FITS data size unknown");
  });
});

describe("scaledValues", () => {
  test("raw, scaled and blank", () => {
    const read = (i) => [1.5, 2, NaN, 7][i];
    const raw32 = page.scaledValues(4, read, true);
    assert.equal(typeName(raw32), "Float32Array");
    assert.deepEqual(list(raw32), [1.5, 2, NaN, 7]);
    assert.equal(typeName(page.scaledValues(4, read, false)), "Float64Array");
    const scaled = page.scaledValues(4, read, true, 2, 1, 7);
    assert.equal(typeName(scaled), "Float64Array");
    assert.deepEqual(list(scaled), [4, 5, NaN, NaN]);
    assert.equal(typeName(page.scaledValues(1, read, true, 1, 0, null)), "Float64Array");
  });
});

describe("readFitsStoredImage", () => {
  test("the stored element type in host order, not scaled, BLANK kept", () => {
    const cases = [
      [8, [0, 200], "Uint8Array", [0, 200]],
      [16, [-32768, 258, 32767], "Int16Array", [-32768, 258, 32767]],
      [32, [-2147483648, 16909060, 2147483647], "Int32Array", [-2147483648, 16909060, 2147483647]],
      [64, [-(2n ** 63n), 72623859790382856n], "BigInt64Array", [-(2n ** 63n), 72623859790382856n]],
      [-32, [1.5, NaN, -3.4e38], "Float32Array", list(new Float32Array([1.5, NaN, -3.4e38]))],
      [-64, [0.1, -1e300], "Float64Array", [0.1, -1e300]],
    ];
    for (const [bitpix, stored, type, expected] of cases) {
      const file = fitsFile(imageUnit({ bitpix, axes: [stored.length], values: stored,
        cards: [card("BZERO", 5), card("BSCALE", 3), card("BLANK", 0)] }));
      const values = page.readFitsStoredImage(file, onlyHdu(file));
      assert.equal(typeName(values), type);
      assert.deepEqual(list(values), expected, String(bitpix));
    }
  });

  test("the result is a copy: neither the buffer nor the result sees later changes of the other", () => {
    const file = fitsFile(imageUnit({ bitpix: 16, axes: [3], values: [1, 2, 3], pad: false }));
    const copy = Uint8Array.from(file);
    const values = page.readFitsStoredImage(file, onlyHdu(file));
    assert.deepEqual(file, copy);
    file[BLOCK + 1] = 9;
    assert.deepEqual(list(values), [1, 2, 3]);
    values[0] = 100;
    assert.equal(file[BLOCK + 1], 9);
  });
});

function binned(file, hdu, bin, cell) {
  const b = page.binFitsImage(file, hdu, bin, cell);
  return { width: b.width, height: b.height, data: list(b.data) };
}

describe("binFitsImage", () => {
  test("10 x 7 by 4: 2 x 1, partial blocks dropped", () => {
    const values = Array.from({ length: 70 }, (_, i) => i);
    const file = fitsFile(imageUnit({ bitpix: 16, axes: [10, 7], values }));
    const b = page.binFitsImage(file, onlyHdu(file), 4);
    assert.equal(typeName(b.data), "Float32Array");
    const mean = (x0) => [0, 1, 2, 3].flatMap((y) => [0, 1, 2, 3].map((x) => (y * 10 + x0 + x))).reduce((a, c) => a + c) / 16;
    assert.deepEqual({ width: b.width, height: b.height, data: list(b.data) }, { width: 2, height: 1, data: [mean(0), mean(4)] });
  });

  test("a bin larger than the image gives an empty image", () => {
    const file = fitsFile(imageUnit({ bitpix: 16, axes: [10, 7], values: new Array(70).fill(1) }));
    assert.deepEqual(binned(file, onlyHdu(file), 8), { width: 1, height: 0, data: [] });
    assert.deepEqual(binned(file, onlyHdu(file), 11), { width: 0, height: 0, data: [] });
  });

  test("a plane of no columns bins to an empty image without visiting its rows", () => {
    // Random-groups sizing: the data holds the 2 parameters, NAXIS2 declares 10^12 rows of none.
    const file = fitsFile({ cards: [card("SIMPLE", true), card("BITPIX", 16), card("NAXIS", 2), card("NAXIS1", 0),
      card("NAXIS2", 1e12), card("GCOUNT", 1), card("PCOUNT", 2)], data: new Uint8Array(4) });
    const hdu = onlyHdu(file);
    assert.equal(hdu.dataSize, 4);
    for (const [bin, cell] of [[1, 1], [2, 2]]) {
      const b = callWithWatchdog(page, "binFitsImage", [file, hdu, bin, cell]);
      assert.deepEqual({ width: b.width, height: b.height, data: list(b.data) }, { width: 0, height: 1e12 / bin, data: [] });
    }
  });

  test("cell 2 keeps the four Bayer phases apart, a phase without valid value is NaN alone", () => {
    // 4 x 4 frame, bin 4, cell 2: one output pixel with four phases.
    const values = [
      10, 20, 11, 21,
      30, -1, 31, -1,
      12, 22, 13, 23,
      32, -1, 33, -1,
    ];
    const file = fitsFile(imageUnit({ bitpix: 16, axes: [4, 4], values, cards: [card("BLANK", -1), card("BZERO", 1000)] }));
    const b = binned(file, onlyHdu(file), 4, 2);
    assert.deepEqual(b, { width: 1, height: 1, data: [1011.5, 1021.5, 1031.5, NaN] });
    assert.deepEqual(b, referenceBin(file, onlyHdu(file), 4, 2));
  });

  test("NaN values of float images are left out; BLANK has no effect on them", () => {
    const file = fitsFile(imageUnit({ bitpix: -32, axes: [2, 2], values: [1, NaN, 3, -1], cards: [card("BLANK", -1)] }));
    assert.deepEqual(binned(file, onlyHdu(file), 2), { width: 1, height: 1, data: [1] });
    const all = fitsFile(imageUnit({ bitpix: -64, axes: [2, 1], values: [NaN, NaN] }));
    assert.deepEqual(binned(all, onlyHdu(all), 1), { width: 2, height: 1, data: [NaN, NaN] });
  });

  test("only the first plane of a cube; a one-axis image has one row", () => {
    const values = Array.from({ length: 24 }, (_, i) => i);
    const cube = fitsFile(imageUnit({ bitpix: 8, axes: [4, 3, 2], values }));
    assert.deepEqual(binned(cube, onlyHdu(cube), 1), { width: 4, height: 3, data: values.slice(0, 12) });
    const line = fitsFile(imageUnit({ bitpix: 8, axes: [4], values: [1, 2, 3, 4] }));
    assert.deepEqual(binned(line, onlyHdu(line), 1), { width: 4, height: 1, data: [1, 2, 3, 4] });
    assert.deepEqual(binned(line, onlyHdu(line), 2), { width: 2, height: 0, data: [] });
  });

  test("equals the value-by-value rules for every type, bin and cell", () => {
    let seed = 7;
    const random = () => (seed = (seed * 1103515245 + 12345) >>> 0) / 2 ** 32;
    const kinds = [
      [8, () => Math.floor(random() * 256), []],
      [16, () => Math.floor(random() * 65536) - 32768, [card("BZERO", 32768)]],
      [16, () => (random() < 0.1 ? -7 : Math.floor(random() * 4000)), [card("BLANK", -7), card("BSCALE", 0.25)]],
      [32, () => Math.floor(random() * 2 ** 32) - 2 ** 31, [card("BZERO", 0.5)]],
      [32, () => (random() < 0.2 ? 99 : Math.floor(random() * 2 ** 31)), [card("BLANK", 99)]],
      [64, () => BigInt(Math.floor(random() * 2 ** 52)) * 4099n, [card("BSCALE", 3)]],
      [-32, () => (random() < 0.1 ? NaN : random() * 1e6 - 5e5), [card("BSCALE", 1.7), card("BZERO", -4)]],
      [-64, () => (random() < 0.1 ? NaN : (random() - 0.5) * 1e300), []],
      [-64, () => random() * 0.3 + 1e17, []],
    ];
    for (const [bitpix, value, cards] of kinds) {
      const axes = [23, 17];
      const file = fitsFile(imageUnit({ bitpix, axes, values: Array.from({ length: 23 * 17 }, value), cards }));
      const hdu = onlyHdu(file);
      for (const [bin, cell] of [[1, 1], [2, 1], [3, 1], [2, 2], [4, 2], [6, 2], [3, 3], [6, 3], [17, 1]]) {
        assert.deepEqual(binned(file, hdu, bin, cell), referenceBin(file, hdu, bin, cell), `${bitpix} ${bin} ${cell}`);
      }
    }
  });

  test("bin and cell must be whole numbers, cell at least 1, bin a multiple of cell", () => {
    const file = fitsFile(imageUnit({ bitpix: 8, axes: [4, 4], values: new Array(16).fill(1) }));
    for (const [bin, cell] of [[0, 1], [-2, 1], [1.5, 1], [NaN, 1], [2, 0], [3, 2], [1, 2], [Infinity, 1]]) {
      throwsMessage(() => page.binFitsImage(file, onlyHdu(file), bin, cell), /^Invalid binning/);
    }
  });

  test("an image plane larger than the data is an error", () => {
    const file = fitsFile(imageUnit({ bitpix: 8, axes: [4, 4], values: new Array(16).fill(1) }));
    const hdu = onlyHdu(file);
    const header = Object.assign(Object.create(null), hdu.header, { NAXIS2: 5 });
    throwsMessage(() => page.binFitsImage(file, { ...hdu, header }, 1), "FITS image plane beyond its data");
  });
});

describe("readFitsColumn", () => {
  const rows = 3;
  const table = () => fitsFile(PRIMARY_EMPTY, tableUnit({
    rows,
    columns: [
      { ttype: "label", tform: "4A", bytes: [textBytes("abcd"), textBytes("efgh"), textBytes("ijkl")] },
      { ttype: "flags", tform: "12X", bytes: [new Uint8Array(2), new Uint8Array(2), new Uint8Array(2)] },
      { ttype: "wavelength", tform: "2D", type: "f64", values: [4000.5, 4001, 4001.5, 4002, 4002.5, 4003] },
      { ttype: "FLUX", tform: "2E", type: "f32", values: [0.1, 0.2, 0.3, 0.4, 0.5, 0.6] },
      { ttype: "COUNTS", tform: "1I", type: "i16", values: [-1, 5, 6], cards: { TNULL: -1, TZERO: 32768 } },
      { ttype: "EMPTY", tform: "0E", type: "f32", values: [] },
      { ttype: "BIG", tform: "1K", type: "i64", values: [2n ** 53n + 1n, -5n, 7n], cards: { TNULL: 7 } },
      { ttype: "BYTE", tform: "1B", type: "u8", values: [1, 255, 3], cards: { TSCAL: 2 } },
      { ttype: "LONG", tform: "1J", type: "i32", values: [-2147483648, 0, 9], cards: { TNULL: 0 } },
      { ttype: "SCALED", tform: "1E", type: "f32", values: [1, 2, NaN], cards: { TSCAL: 0.5, TZERO: 1 } },
      { ttype: "FNULL", tform: "1D", type: "f64", values: [1, -999, 3], cards: { TNULL: -999 } },
      { ttype: "ENULL", tform: "1E", type: "f32", values: [1, 2, 3], cards: { TNULL: 2 } },
    ],
  }));

  test("found by the upper-cased TTYPE; vector cells row after row", () => {
    const file = table();
    const [, hdu] = page.readFitsHdus(file);
    const wave = page.readFitsColumn(file, hdu, "WAVELENGTH");
    assert.equal(typeName(wave), "Float64Array");
    assert.deepEqual(list(wave), [4000.5, 4001, 4001.5, 4002, 4002.5, 4003]);
    const flux = page.readFitsColumn(file, hdu, "FLUX");
    assert.equal(typeName(flux), "Float32Array");
    assert.deepEqual(list(flux), list(new Float32Array([0.1, 0.2, 0.3, 0.4, 0.5, 0.6])));
    assert.equal(page.readFitsColumn(file, hdu, "wavelength"), null);
    assert.equal(page.readFitsColumn(file, hdu, "MISSING"), null);
  });

  test("TNULL for every numeric type, TSCAL and TZERO, 64-bit integers to the nearest double", () => {
    const file = table();
    const [, hdu] = page.readFitsHdus(file);
    const read = (name) => list(page.readFitsColumn(file, hdu, name));
    assert.deepEqual(read("COUNTS"), [NaN, 32773, 32774]);
    assert.deepEqual(read("BIG"), [2 ** 53, -5, NaN]);
    assert.deepEqual(read("BYTE"), [2, 510, 6]);
    assert.deepEqual(read("LONG"), [-2147483648, NaN, 9]);
    assert.deepEqual(read("SCALED"), [1.5, 2, NaN]);
    assert.deepEqual(read("FNULL"), [1, NaN, 3]);
    assert.deepEqual(read("ENULL"), [1, NaN, 3]);
    assert.equal(typeName(page.readFitsColumn(file, hdu, "ENULL")), "Float64Array");
    assert.equal(typeName(page.readFitsColumn(file, hdu, "SCALED")), "Float64Array");
    const empty = page.readFitsColumn(file, hdu, "EMPTY");
    assert.equal(typeName(empty), "Float32Array");
    assert.equal(empty.length, 0);
  });

  test("a 12-bit field advances the offset by 2 bytes; columns without numbers", () => {
    const file = table();
    const [, hdu] = page.readFitsHdus(file);
    throwsMessage(() => page.readFitsColumn(file, hdu, "LABEL"), "Column LABEL is not numeric");
    throwsMessage(() => page.readFitsColumn(file, hdu, "FLAGS"), "Column FLAGS is not numeric");
    for (const letter of ["L", "X", "A", "C", "M", "P", "Q"]) {
      const t = fitsFile(PRIMARY_EMPTY, tableUnit({ rows: 1, columns: [
        { ttype: "V", tform: "1" + letter + "(3)", bytes: [new Uint8Array(16)] }] }));
      throwsMessage(() => page.readFitsColumn(t, page.readFitsHdus(t)[1], "V"), "Column V is not numeric");
    }
  });

  test("null for anything but a binary table, and without TFIELDS", () => {
    const file = table();
    const [primary, hdu] = page.readFitsHdus(file);
    assert.equal(page.readFitsColumn(file, primary, "FLUX"), null);
    const header = Object.assign(Object.create(null), hdu.header);
    delete header.TFIELDS;
    assert.equal(page.readFitsColumn(file, { ...hdu, header }, "FLUX"), null);
    const ascii = Object.assign(Object.create(null), hdu.header, { XTENSION: "TABLE" });
    assert.equal(page.readFitsColumn(file, { ...hdu, header: ascii }, "FLUX"), null);
  });

  test("unsupported TFORM up to the requested column, never after it", () => {
    // [TFORM1 of a 12-byte field before the column GOOD, error or GOOD's values]
    const cases = [
      [undefined, "Unsupported TFORM undefined"],
      [{ raw: "" }, "Unsupported TFORM null"],
      ["1e", "Unsupported TFORM 1e"],
      ["2Z", "Unsupported TFORM 2Z"],
      [{ raw: "8" }, "Unsupported TFORM 8"],
      [{ raw: "T" }, "Unsupported TFORM true"],
      ["  3J  ", [5]],
      ["3J(99)", [5]],
      ["E1", [0]], // one E: GOOD is read 4 bytes into the row
    ];
    for (const [tform, expected] of cases) {
      const unit = tableUnit({ rows: 1, columns: [
        { ttype: "BAD", tform: typeof tform === "string" ? tform : undefined, bytes: [new Uint8Array(12)] },
        { ttype: "GOOD", tform: "1J", type: "i32", values: [5] },
      ] });
      if (tform !== null && typeof tform === "object") unit.cards.push(card("TFORM1", tform));
      const file = fitsFile(PRIMARY_EMPTY, unit);
      const [, hdu] = page.readFitsHdus(file);
      if (typeof expected === "string") throwsMessage(() => page.readFitsColumn(file, hdu, "GOOD"), expected);
      else assert.deepEqual(list(page.readFitsColumn(file, hdu, "GOOD")), expected, String(tform));
    }
    const later = fitsFile(PRIMARY_EMPTY, tableUnit({ rows: 1, columns: [
      { ttype: "GOOD", tform: "1J", type: "i32", values: [5] },
      { ttype: "BAD", tform: "??", bytes: [new Uint8Array(1)] },
    ] }));
    assert.deepEqual(list(page.readFitsColumn(later, page.readFitsHdus(later)[1], "GOOD")), [5]);
  });

  test("declared rows or columns beyond the data are errors before any large allocation", () => {
    const file = table();
    const [, hdu] = page.readFitsHdus(file);
    const withHeader = (changes) => ({ ...hdu, header: Object.assign(Object.create(null), hdu.header, changes) });
    throwsMessage(() => page.readFitsColumn(file, withHeader({ NAXIS2: 1e9 }), "FLUX"), "FITS table rows beyond its data");
    throwsMessage(() => page.readFitsColumn(file, withHeader({ NAXIS1: -5 }), "FLUX"), "FITS table rows beyond its data");
    throwsMessage(() => page.readFitsColumn(file, withHeader({ NAXIS1: 20 }), "FLUX"), "FITS column beyond its row");
    throwsMessage(() => page.readFitsColumn(file, withHeader({ TFORM4: "1000000000000E" }), "FLUX"), "FITS column beyond its row");
    throwsMessage(() => page.readFitsColumn(file, withHeader({ TSCAL4: "x" }), "FLUX"), "Unsupported TSCAL4 x");
    throwsMessage(() => page.readFitsColumn(file, { ...hdu, dataOffset: file.length }, "FLUX"), "FITS data outside the buffer");
  });

  test("rows of no bytes cost no work, however many are declared", () => {
    // [NAXIS1, NAXIS2, TFORMn of the columns WAVELENGTH and FLUX, FLUX's values or error]
    const cases = [
      [0, 1e12, [undefined, "0E"], []],
      [0, Number.MAX_SAFE_INTEGER, ["0D", "0E"], []],
      [0, 2 ** 31, ["0D", "0D"], []],
      [4, 0, ["1E", "0E"], []],
      [0, 1e12, ["0D", "1E"], "FITS column beyond its row"],
      [0, 1e12, ["1E", "0E"], "FITS column beyond its row"],
    ];
    for (const [rowLength, rows, [wavelength, flux], expected] of cases) {
      const cards = [card("XTENSION", "BINTABLE"), card("BITPIX", 8), card("NAXIS", 2), card("NAXIS1", rowLength),
        card("NAXIS2", rows), card("PCOUNT", 0), card("GCOUNT", 1)];
      const forms = wavelength === undefined ? [flux] : [wavelength, flux];
      cards.push(card("TFIELDS", forms.length));
      forms.forEach((tform, i) => cards.push(card("TTYPE" + (i + 1), i === forms.length - 1 ? "FLUX" : "WAVELENGTH"),
        card("TFORM" + (i + 1), tform)));
      const file = fitsFile(PRIMARY_EMPTY, { cards });
      const [, hdu] = page.readFitsHdus(file);
      const label = `${rowLength} x ${rows} ${forms.join(" ")}`;
      const read = () => callWithWatchdog(page, "readFitsColumn", [file, hdu, "FLUX"]);
      if (typeof expected === "string") throwsMessage(read, expected);
      else assert.deepEqual(list(read()), expected, label);
    }
  });
});

// ------------------------------------------------------------------ corpus

const corpusFiles = fs.existsSync(CORPUS) ? fs.readdirSync(CORPUS).filter((f) => /\.fits?$/.test(f)).sort() : [];
const readCorpus = (name) => fs.readFileSync(path.join(CORPUS, name));

// The messages a read of a real file may end with: columns and units the reader does not interpret.
const EXPECTED_READ_ERRORS = [/^Column .* is not numeric$/];

describe("corpus: every file walks, every HDU reads or fails with an expected message", { skip: corpusFiles.length === 0 && "corpus not found" }, () => {
  const units = {
    "als__Light_1283.fits": 1, "astropy__arange.fits": 1, "astropy__ascii.fits": 2, "astropy__ascii_i4-i20.fits": 2,
    "astropy__blank.fits": 1, "astropy__btable.fits": 2, "astropy__chandra_time.fits": 2, "astropy__checksum.fits": 2,
    "astropy__comp.fits": 2, "astropy__compressed_float_bzero.fits": 2, "astropy__compressed_image.fits": 2,
    "astropy__compressed_with_nan.fits": 2, "astropy__double_ext.fits": 2, "astropy__fixed-1890.fits": 1,
    "astropy__group.fits": 1, "astropy__group_invalid.fits": 1, "astropy__header_newlines.fits": 1,
    "astropy__history_header.fits": 1, "astropy__idcompspec.fits": 0, "astropy__logical_null.fits": 2,
    "astropy__o4sp040b0_raw.fits": 7, "astropy__random_groups.fits": 1, "astropy__scale.fits": 1,
    "astropy__stddata.fits": 3, "astropy__tab-time-last-axis.fits": 2, "astropy__table.fits": 2, "astropy__tb.fits": 2,
    "astropy__tdim.fits": 2, "astropy__test0.fits": 5, "astropy__theap-gap.fits": 2,
    "astropy__variable_length_table.fits": 2, "astropy__verify.fits": 1, "astropy__vla_logical_null.fits": 2,
    "astropy__zerowidth.fits": 6, "cfitsio__iter_a.fit": 2, "cfitsio__testprog.std.fits": 8,
    "ciboulette__Pn_R_hd8538_20231008_836.fits": 1, "specutils__L5g_0355+11_Cruz09.fits": 1,
    "specutils__UM669_nF.fits": 1, "specutils__gbt_1d.fits": 1, "specutils__generic_spectra.fits": 2,
    "specutils__odbue5030_x1d.fits": 2, "specutils__spec1d.1245.066.12004136.fits": 5, "specutils__spline.fits": 1,
  };

  test("the corpus holds the 44 files", () => {
    assert.deepEqual(corpusFiles, Object.keys(units).sort());
  });

  for (const name of corpusFiles) {
    test(name, () => {
      const file = readCorpus(name);
      const hdus = page.readFitsHdus(file);
      assert.equal(hdus.length, units[name]);
      let previousEnd = 0;
      for (const hdu of hdus) {
        assert.ok(hdu.dataOffset >= previousEnd && hdu.dataOffset % BLOCK === 0);
        assert.ok(hdu.dataOffset + hdu.dataSize <= file.length);
        previousEnd = hdu.dataOffset + hdu.dataSize;
        const image = page.readFitsImage(file, hdu);
        const stored = page.readFitsStoredImage(file, hdu);
        assert.equal(image === null, stored === null);
        if (image !== null) {
          assert.equal(image.length, stored.length);
          const b = page.binFitsImage(file, hdu, 2, 1);
          assert.equal(b.data.length, b.width * b.height);
        }
        const header = hdu.header;
        const fields = header.XTENSION === "BINTABLE" ? header.TFIELDS : 0;
        for (let c = 1; c <= fields; c++) {
          const column = String(header["TTYPE" + c] ?? "").toUpperCase();
          try {
            const values = page.readFitsColumn(file, hdu, column);
            assert.ok(values !== null, column);
          } catch (e) {
            assert.ok(EXPECTED_READ_ERRORS.some((re) => re.test(e.message)), e.message);
          }
        }
      }
    });
  }
});

describe("corpus: values", { skip: corpusFiles.length === 0 && "corpus not found" }, () => {
  test("raw Bayer frame: 16-bit with BZERO 32768, header of the camera", () => {
    const file = readCorpus("als__Light_1283.fits");
    const hdu = onlyHdu(file);
    const h = hdu.header;
    assert.deepEqual([h.BITPIX, h.NAXIS1, h.NAXIS2, h.BZERO, h.BSCALE, h.BAYERPAT, h.XBAYROFF, h.YBAYROFF, h.EXPTIME],
      [16, 1304, 976, 32768, 1, "RGGB", 0, 0, 6]);
    assert.equal(hdu.dataSize, 1304 * 976 * 2);
    const image = page.readFitsImage(file, hdu);
    const stored = page.readFitsStoredImage(file, hdu);
    assert.equal(typeName(stored), "Int16Array");
    for (const i of [0, 1, 1303, 1304, 500000, 1272703]) {
      const expected = file.readInt16BE(hdu.dataOffset + i * 2);
      assert.equal(stored[i], expected);
      assert.equal(image[i], expected + 32768);
    }
    let min = Infinity, max = -Infinity;
    for (const v of image) {
      min = Math.min(min, v);
      max = Math.max(max, v);
    }
    assert.ok(min >= 0 && max <= 65535 && max > min);
    for (const [bin, cell] of [[2, 2], [4, 2], [8, 2], [3, 1]]) {
      assert.deepEqual(binned(file, hdu, bin, cell), referenceBin(file, hdu, bin, cell), `${bin} ${cell}`);
    }
  });

  test("1D spectra in the primary image", () => {
    const cases = [
      ["ciboulette__Pn_R_hd8538_20231008_836.fits", "Float32Array", 560,
        { CRVAL1: 5991.161814412, CDELT1: 2.501599867, CRPIX1: 1, "DATE-OBS": "2023-10-08T20:04:00", EXPTIME: 600, BSS_COSM: "" }],
      ["specutils__L5g_0355+11_Cruz09.fits", "Float32Array", 3020, { AIRMASS: "INDEF" }],
      ["specutils__UM669_nF.fits", "Float32Array", 16602, { OBSERVER: "J. O", COMMENT: null, "DATE-OBS": "2009-12-23" }],
      ["specutils__gbt_1d.fits", "Float64Array", 4096, {}],
    ];
    for (const [name, type, count, keywords] of cases) {
      const file = readCorpus(name);
      const hdu = onlyHdu(file);
      for (const [k, v] of Object.entries(keywords)) assert.equal(hdu.header[k], v, `${name} ${k}`);
      const flux = page.readFitsImage(file, hdu);
      assert.equal(typeName(flux), type, name);
      assert.equal(flux.length, count, name);
      const size = type === "Float32Array" ? 4 : 8;
      for (const i of [0, 1, count >> 1, count - 1]) {
        const offset = hdu.dataOffset + i * size;
        const expected = size === 4 ? file.readFloatBE(offset) : file.readDoubleBE(offset);
        assert.ok(Object.is(flux[i], expected), `${name} ${i}`);
      }
    }
  });

  test("a spline image whose last block lacks 10 bytes of padding, NaN and values near 3.4E38", () => {
    const file = readCorpus("specutils__spline.fits");
    const hdu = onlyHdu(file);
    assert.equal(file.length % BLOCK, BLOCK - 10);
    assert.equal(Math.ceil((hdu.dataOffset + hdu.dataSize) / BLOCK) * BLOCK, file.length + 10);
    const values = page.readFitsImage(file, hdu);
    assert.equal(values.length, 2304 * 51);
    assert.ok(values.some(Number.isNaN));
    assert.ok(values.some((v) => Math.abs(v) > 3e38));
  });

  test("1D spectra in binary tables: WAVELENGTH and FLUX vector columns", () => {
    const file = readCorpus("specutils__odbue5030_x1d.fits");
    const [, hdu] = page.readFitsHdus(file);
    const wave = page.readFitsColumn(file, hdu, "WAVELENGTH");
    const flux = page.readFitsColumn(file, hdu, "FLUX");
    assert.equal(typeName(wave), "Float64Array");
    assert.equal(typeName(flux), "Float32Array");
    assert.equal(wave.length, 40 * 1024);
    assert.equal(flux.length, 40 * 1024);
    const rowLength = hdu.header.NAXIS1;
    const waveOffset = 2 + 2;
    const fluxOffset = waveOffset + 1024 * 8 + 3 * 1024 * 4;
    for (const [r, j] of [[0, 0], [0, 1023], [17, 5], [39, 1023]]) {
      const row = hdu.dataOffset + r * rowLength;
      assert.equal(wave[r * 1024 + j], file.readDoubleBE(row + waveOffset + j * 8));
      assert.ok(Object.is(flux[r * 1024 + j], file.readFloatBE(row + fluxOffset + j * 4)));
    }
    assert.equal(wave[0], 2327.710892106052);
    const order = page.readFitsColumn(file, hdu, "SPORDER");
    assert.deepEqual(list(order.slice(0, 3)), [87, 88, 89]);

    const spec = readCorpus("specutils__spec1d.1245.066.12004136.fits");
    const specHdus = page.readFitsHdus(spec);
    assert.equal(page.readFitsColumn(spec, specHdus[1], "LAMBDA").length, 4096);
    assert.equal(page.readFitsColumn(spec, specHdus[1], "WAVELENGTH"), null);
    const generic = readCorpus("specutils__generic_spectra.fits");
    const genericHdus = page.readFitsHdus(generic);
    assert.equal(page.readFitsColumn(generic, genericHdus[1], "FLUX").length, 20000);
    assert.equal(page.readFitsColumn(generic, genericHdus[1], "WAVELENGTH"), null);
  });

  test("BLANK on BITPIX 64 and 32", () => {
    const blank = readCorpus("astropy__blank.fits");
    const hdu = onlyHdu(blank);
    assert.deepEqual(list(page.readFitsImage(blank, hdu)), [NaN]);
    assert.deepEqual(list(page.readFitsStoredImage(blank, hdu)), [2n]);
    assert.deepEqual(binned(blank, hdu, 1), { width: 1, height: 1, data: [NaN] });
    const prog = readCorpus("cfitsio__testprog.std.fits");
    const primary = page.readFitsHdus(prog)[0];
    assert.equal(primary.header.BLANK, -99);
    const values = list(page.readFitsImage(prog, primary));
    assert.deepEqual(values, [NaN, 2, 3, NaN, 5, 6, 7, NaN, 9, 10, 11, NaN, 13, 14, 15, NaN, 17, 18, 19, NaN]);
    // Blocks of 2 x 2 over the rows [NaN 2 3 NaN 5 6 7 NaN 9 10] and [11 NaN 13 14 15 NaN 17 18 19 NaN].
    assert.deepEqual(binned(prog, primary, 2),
      { width: 5, height: 1, data: list(new Float32Array([13 / 2, 30 / 3, 26 / 3, 42 / 3, 38 / 3])) });
  });

  test("TNULL, TSCAL and TZERO columns", () => {
    const prog = readCorpus("cfitsio__testprog.std.fits");
    const hdus = page.readFitsHdus(prog);
    const read = (i, name) => list(page.readFitsColumn(prog, hdus[i], name));
    assert.deepEqual(read(1, "BVALUE").slice(0, 6), [0, 1000, 10000, 33000, 66000, NaN]);
    assert.deepEqual(read(1, "IVALUE").slice(0, 7), [0, 1000, 10000, 32768, 65535, NaN, 32768]);
    assert.deepEqual(read(1, "JVALUE").slice(0, 7), [0, 1000, 10000, 32800, 65500, NaN, 100]);
    assert.deepEqual(read(4, "IVALUE").slice(9, 14), [9, -10, NaN, 12, NaN]);
    assert.equal(typeName(page.readFitsColumn(prog, hdus[4], "EVALUE")), "Float32Array");
    assert.equal(page.readFitsColumn(prog, hdus[3], "IVALUE"), null); // ASCII table

    const tb = readCorpus("astropy__tb.fits");
    const [, tbHdu] = page.readFitsHdus(tb);
    assert.deepEqual([tbHdu.header.TNULL1, tbHdu.header.TSCAL3, tbHdu.header.TZERO3].map((v) => typeof v), ["number", "number", "number"]);
    const c1 = list(page.readFitsColumn(tb, tbHdu, "C1"));
    const c3 = list(page.readFitsColumn(tb, tbHdu, "C3"));
    const row = (r) => tbHdu.dataOffset + r * tbHdu.header.NAXIS1;
    for (let r = 0; r < tbHdu.header.NAXIS2; r++) {
      const j = tb.readInt32BE(row(r));
      assert.ok(Object.is(c1[r], j === tbHdu.header.TNULL1 ? NaN : j));
    }
    assert.equal(c3.length, tbHdu.header.NAXIS2);

    const chandra = readCorpus("astropy__chandra_time.fits");
    const [, ch] = page.readFitsHdus(chandra);
    assert.equal(page.readFitsColumn(chandra, ch, "TIME").length, ch.header.NAXIS2);
  });

  test("zero-size data: NAXIS1 777777701 with NAXIS2 0; a 0D column is empty", () => {
    const file = readCorpus("astropy__zerowidth.fits");
    const hdus = page.readFitsHdus(file);
    assert.equal(hdus[0].header.NAXIS1, 777777701);
    assert.equal(hdus[0].dataSize, 0);
    assert.equal(page.readFitsImage(file, hdus[0]), null);
    assert.equal(page.readFitsColumn(file, hdus[2], "ORBPARM").length, 0);
  });

  test("HST raw file: IMAGE extensions with NAXIS 0 hold no image", () => {
    const file = readCorpus("astropy__o4sp040b0_raw.fits");
    const hdus = page.readFitsHdus(file);
    assert.deepEqual(list(hdus).map((h) => page.readFitsImage(file, h)?.length ?? null), [null, 2728, null, null, 2728, null, null]);
  });

  test("not a FITS file, shorter than a block: no HDU", () => {
    assert.deepEqual(list(page.readFitsHdus(readCorpus("astropy__idcompspec.fits"))), []);
  });
});
