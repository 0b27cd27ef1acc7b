// Slit preview renderer: Bayer colours, bin choice, RGB, gains, black point,
// stretch and quantiles, checked byte for byte against a value-by-value
// rendering written from the rules, on real and generated frames.
"use strict";

const { test, describe } = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { loadPageScripts, pageValue } = require("./load-page-scripts.js");
const {
  card, fitsFile, imageUnit, PRIMARY_EMPTY, referenceBin, list, typeName, throwsMessage, callWithWatchdog,
} = require("./fits-fixtures.js");

const page = loadPageScripts(["fits.js", "slit.js"]);
const CORPUS = path.join(__dirname, "..", "..", "..", "shared", "corpus");
const header = (fields) => Object.assign(Object.create(null), fields);
const fround = Math.fround;

// ------------------------------------------------------------ reference rendering

const CHANNEL = { R: 0, G: 1, B: 2 };

function referenceColors(h) {
  const pattern = String(h.BAYERPAT ?? "").trim().toUpperCase();
  if (!/^[RGB]{4}$/.test(pattern) || !["R", "G", "B"].every((c) => pattern.includes(c))) return null;
  const parity = (v) => (typeof v === "number" && Number.isFinite(v) ? ((Math.trunc(v) % 2) + 2) % 2 : 0);
  const dx = parity(h.XBAYROFF);
  const dy = parity(h.YBAYROFF);
  return [0, 1, 2, 3].map((p) => CHANNEL[pattern[(((p >> 1) + dy) % 2) * 2 + (((p & 1) + dx) % 2)]]);
}

function referenceQuantiles(data, channels, c, qs) {
  const step = channels * Math.max(1, Math.floor(data.length / channels / 16384));
  const sample = [];
  for (let i = c; i < data.length; i += step) if (!Number.isNaN(data[i])) sample.push(fround(data[i]));
  sample.sort((a, b) => a - b);
  const n = sample.length;
  return qs.map((q) => (n === 0 ? 0 : sample[Math.min(n - 1, Math.floor(q * n))]));
}

function referenceBlack(rgb, width, height) {
  const blocks = [];
  for (let by = 0; by + 16 <= height; by += 16) {
    for (let bx = 0; bx + 16 <= width; bx += 16) {
      const sum = [0, 0, 0];
      let n = 0;
      for (let y = by; y < by + 16; y++) {
        for (let x = bx; x < bx + 16; x++) {
          const px = [0, 1, 2].map((c) => rgb[(y * width + x) * 3 + c]);
          if (Number.isNaN(px[0] + px[1] + px[2])) continue;
          px.forEach((v, c) => (sum[c] += v));
          n++;
        }
      }
      if (n > 0) blocks.push({ order: blocks.length, mean: sum.map((s) => s / n) });
    }
  }
  if (blocks.length === 0) return [0, 1, 2].map((c) => referenceQuantiles(rgb, 3, c, [0.005])[0]);
  const total = (b) => b.mean[0] + b.mean[1] + b.mean[2];
  blocks.sort((a, b) => total(a) - total(b) || a.order - b.order);
  const k = Math.max(1, Math.floor(blocks.length * 0.005 + 0.5));
  return [0, 1, 2].map((c) => blocks.slice(0, k).reduce((s, b) => s + b.mean[c], 0) / k);
}

// A byte as a clamped store makes it, with the half-to-even rounding spelled out.
function byteOf(x) {
  if (!(x > 0)) return 0;
  if (x >= 255) return 255;
  const r = Math.floor(x);
  const f = x - r;
  return f > 0.5 || (f === 0.5 && r % 2 === 1) ? r + 1 : r;
}

function referenceRender(file) {
  const hdus = page.readFitsHdus(file);
  const hdu = Array.from(hdus).find((h) => h.header.NAXIS >= 2 && h.dataSize > 0 &&
    (h.header.XTENSION === undefined || h.header.XTENSION === "IMAGE"));
  const h = hdu.header;
  const colors = referenceColors(h);
  const cell = colors ? 2 : 1;
  const bin = cell * Math.max(1, Math.ceil(h.NAXIS1 / cell / 960));
  const { width, height, data } = referenceBin(file, hdu, bin, cell);
  const count = width * height;
  const rgb = new Array(count * 3).fill(0);
  for (let o = 0; o < count; o++) {
    if (!colors) {
      for (let c = 0; c < 3; c++) rgb[o * 3 + c] = data[o];
      continue;
    }
    for (let p = 0; p < 4; p++) {
      const weight = 1 / colors.filter((c) => c === colors[p]).length;
      const k = o * 3 + colors[p];
      rgb[k] = fround(rgb[k] + fround(data[o * 4 + p] * weight));
    }
  }
  const gains = colors && typeof h.WB_R === "number" && h.WB_R > 0 && typeof h.WB_B === "number" && h.WB_B > 0
    ? [73.6 / h.WB_R, 1, 62.0 / h.WB_B] : [1, 1, 1];
  const black = referenceBlack(rgb, width, height);
  for (let i = 0; i < rgb.length; i++) rgb[i] = fround((rgb[i] - black[i % 3]) * gains[i % 3]);
  let white = referenceQuantiles(rgb, 1, 0, [0.998])[0];
  if (white === 0) white = 1;
  const bytes = [];
  for (let o = 0; o < count; o++) {
    for (let c = 0; c < 3; c++) {
      const v = rgb[o * 3 + c] / white;
      bytes.push(byteOf(v > 0 ? 255 * Math.sqrt(v) : 0));
    }
    bytes.push(255);
  }
  return { width, height, bytes };
}

function render(file) {
  const image = page.renderSlitPreview(file);
  assert.equal(typeName(image.data), "Uint8ClampedArray");
  return { width: image.width, height: image.height, bytes: list(image.data) };
}

function assertSameImage(actual, expected, what) {
  assert.equal(actual.width, expected.width, what);
  assert.equal(actual.height, expected.height, what);
  const at = actual.bytes.findIndex((b, i) => b !== expected.bytes[i]);
  assert.equal(at, -1, `${what}: first differing byte ${at}: ${actual.bytes[at]} != ${expected.bytes[at]}`);
}

// ------------------------------------------------------------ generated frames

function randomSource(seed) {
  return () => (seed = (seed * 1103515245 + 12345) >>> 0) / 2 ** 32;
}

// A frame of `width` x `height` 16-bit values around a vignetted sky, with cards.
function frame(width, height, cards = [], { bitpix = 16, seed = 1, value } = {}) {
  const random = randomSource(seed);
  const values = [];
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const r2 = ((x - width / 2) / width) ** 2 + ((y - height / 2) / height) ** 2;
      const v = value ? value(x, y, random) : 300 + 3000 * Math.max(0, 1 - 2 * r2) * (1 + ((x + y) % 2) * 0.3) + random() * 200;
      values.push(bitpix > 0 ? Math.round(v) - (bitpix === 16 ? 32768 : 0) : v);
    }
  }
  const zero = bitpix === 16 ? [card("BZERO", 32768)] : [];
  return fitsFile(imageUnit({ bitpix, axes: [width, height], values, cards: zero.concat(cards) }));
}

const colourCards = (extra = []) => [card("BAYERPAT", "RGGB"), card("XBAYROFF", 0), card("YBAYROFF", 0)].concat(extra);

describe("constants", () => {
  test("values", () => {
    const names = ["SLIT_PREVIEW_WIDTH", "STRETCH_BLACK", "BLACK_BLOCK", "STRETCH_WHITE", "STRETCH_SAMPLES", "SLIT_WB_R", "SLIT_WB_B"];
    assert.deepEqual(names.map((n) => pageValue(page, n)), [960, 0.005, 16, 0.998, 16384, 73.6, 62.0]);
  });
});

describe("bayerColors", () => {
  test("RGGB by the parity of the offsets", () => {
    const cases = [
      [0, 0, [0, 1, 1, 2]],
      [1, 0, [1, 0, 2, 1]],
      [0, 1, [1, 2, 0, 1]],
      [1, 1, [2, 1, 1, 0]],
      [3, 2, [1, 0, 2, 1]],
      [-1, -3, [2, 1, 1, 0]],
      [1.7, 0.2, [1, 0, 2, 1]],
      [undefined, null, [0, 1, 1, 2]],
      ["1", true, [0, 1, 1, 2]],
      [2 ** 40 + 1, 0, [1, 0, 2, 1]],
      [Infinity, 0, [0, 1, 1, 2]],
    ];
    for (const [x, y, colors] of cases) {
      const h = header({ BAYERPAT: "RGGB", XBAYROFF: x, YBAYROFF: y });
      assert.deepEqual(list(page.bayerColors(h)), colors, `${x} ${y}`);
    }
  });

  test("patterns: case and spaces, others monochrome", () => {
    const cases = [
      ["RGGB", [0, 1, 1, 2]],
      ["  bggr ", [2, 1, 1, 0]],
      ["GRBG", [1, 0, 2, 1]],
      ["gbrg", [1, 2, 0, 1]],
      ["RGBG", [0, 1, 2, 1]],
      ["RRGG", null],
      ["RGB", null],
      ["RGGBX", null],
      ["RG GB", null],
      ["", null],
      [null, null],
      [undefined, null],
      [1234, null],
      [true, null],
    ];
    for (const [pattern, colors] of cases) {
      const got = page.bayerColors(header({ BAYERPAT: pattern }));
      assert.deepEqual(got === null ? null : list(got), colors, String(pattern));
    }
  });
});

describe("slitRgb", () => {
  test("monochrome: the value three times", () => {
    const rgb = page.slitRgb(new Float32Array([1.5, NaN, -2]), 3, null);
    assert.equal(typeName(rgb), "Float32Array");
    assert.deepEqual(list(rgb), [1.5, 1.5, 1.5, NaN, NaN, NaN, -2, -2, -2]);
  });

  test("colour: green is the mean of its two phases, a NaN phase makes its channel NaN", () => {
    const data = new Float32Array([10, 20, 30, 40, 1, NaN, 3, 4, 5, 6, 7, NaN]);
    assert.deepEqual(list(page.slitRgb(data, 3, [0, 1, 1, 2])), [10, 25, 40, 1, NaN, 4, 5, 6.5, NaN]);
    assert.deepEqual(list(page.slitRgb(data, 3, [2, 1, 1, 0])), [40, 25, 10, 4, NaN, 1, NaN, 6.5, 5]);
    assert.deepEqual(list(page.slitRgb(data, 1, [0, 1, 2, 1])), [10, 30, 30]);
  });
});

describe("whiteBalanceGains", () => {
  test("both settings above 0, else 1, 1, 1", () => {
    const cases = [
      [{ WB_R: 52, WB_B: 95 }, [73.6 / 52, 1, 62.0 / 95]],
      [{ WB_R: 73.6, WB_B: 62 }, [1, 1, 1]],
      [{ WB_R: 52 }, [1, 1, 1]],
      [{ WB_B: 95 }, [1, 1, 1]],
      [{ WB_R: 0, WB_B: 95 }, [1, 1, 1]],
      [{ WB_R: -5, WB_B: 95 }, [1, 1, 1]],
      [{ WB_R: "52", WB_B: 95 }, [1, 1, 1]],
      [{ WB_R: null, WB_B: 95 }, [1, 1, 1]],
      [{}, [1, 1, 1]],
    ];
    for (const [fields, gains] of cases) assert.deepEqual(list(page.whiteBalanceGains(header(fields))), gains);
  });
});

describe("quantiles", () => {
  test("all values of a short sequence, NaN left out, sorted as 32-bit floats", () => {
    const data = [5, NaN, 1, 4, 2, 3, 0.1];
    // Six values: positions floor(q * 6).
    assert.deepEqual(list(page.quantiles(data, 1, 0, [0, 0.5, 0.998, 1])), [fround(0.1), 3, 5, 5]);
    assert.deepEqual(list(page.quantiles([], 1, 0, [0.5])), [0]);
    assert.deepEqual(list(page.quantiles([NaN, NaN], 1, 0, [0.5])), [0]);
    // 3 channels: channel 1 of [r g b r g b r g b]
    assert.deepEqual(list(page.quantiles([9, 3, 9, 9, 1, 9, 9, 2, 9], 3, 1, [0, 0.5])), [1, 2]);
  });

  test("a sample of every step-th position on long data", () => {
    const random = randomSource(3);
    for (const [length, channels, c] of [[16384 * 5 + 7, 1, 0], [3 * 16384 * 2 + 5, 3, 2], [100000, 3, 0], [16383, 1, 0]]) {
      const data = new Float32Array(length).map(() => (random() < 0.01 ? NaN : random() * 1000));
      const qs = [0.005, 0.5, 0.998];
      assert.deepEqual(list(page.quantiles(data, channels, c, qs)), referenceQuantiles(data, channels, c, qs));
    }
  });
});

describe("blackPoint", () => {
  test("960 x 540: 60 x 33 whole blocks, the mean of the darkest 10", () => {
    const width = 960, height = 540;
    const rgb = new Float32Array(width * height * 3).fill(100);
    // 12 dark blocks, in reading order, with distinct levels; rows 528.. are not used.
    const dark = [[0, 0, 5], [0, 59, 6], [32, 0, 1], [32, 59, 2], [10, 10, 3], [10, 11, 4], [20, 30, 7], [5, 5, 8],
      [6, 6, 9], [7, 7, 10], [8, 8, 11], [9, 9, 12]];
    for (const [by, bx, level] of dark) {
      for (let y = by * 16; y < by * 16 + 16; y++) {
        for (let x = bx * 16; x < bx * 16 + 16; x++) rgb.set([level, level * 2, level * 3], (y * width + x) * 3);
      }
    }
    for (let y = 528; y < 540; y++) for (let x = 0; x < width; x++) rgb.set([0, 0, 0], (y * width + x) * 3);
    const mean = (1 + 2 + 3 + 4 + 5 + 6 + 7 + 8 + 9 + 10) / 10;
    assert.deepEqual(list(page.blackPoint(rgb, width, height)), [mean, mean * 2, mean * 3]);
    assert.deepEqual(list(page.blackPoint(rgb, width, height)), referenceBlack(rgb, width, height));
  });

  test("pixels with a NaN channel are left out; blocks of equal sums keep their reading order", () => {
    const width = 32, height = 16;
    const rgb = new Float32Array(width * height * 3).fill(0);
    for (let y = 0; y < 16; y++) {
      for (let x = 0; x < 32; x++) {
        const left = x < 16;
        rgb.set(left ? [1, 2, 3] : [3, 2, 1], (y * width + x) * 3);
      }
    }
    rgb[0] = NaN; // excluded pixel of the first block
    rgb.set([100, 100, NaN], 3);
    // Both blocks sum to 6; the first in reading order is taken.
    assert.deepEqual(list(page.blackPoint(rgb, width, height)), [1, 2, 3]);
  });

  test("400 blocks of equal sums: the first two in reading order", () => {
    const width = 16 * 40, height = 16 * 10;
    const rgb = new Float32Array(width * height * 3);
    for (let y = 0; y < height; y++) {
      for (let x = 0; x < width; x++) {
        const i = Math.floor(y / 16) * 40 + Math.floor(x / 16);
        rgb.set([(i * 7) % 5, 5 - ((i * 7) % 5), 1], (y * width + x) * 3);
      }
    }
    assert.deepEqual(list(page.blackPoint(rgb, width, height)), [(0 + 2) / 2, (5 + 3) / 2, 1]);
  });

  test("no whole block, or no block with a pixel: the 0.005 quantile of each channel", () => {
    const random = randomSource(9);
    const small = new Float32Array(40 * 15 * 3).map(() => random() * 100);
    assert.deepEqual(list(page.blackPoint(small, 40, 15)), referenceBlack(small, 40, 15));
    assert.deepEqual(list(page.blackPoint(small, 40, 15)), [0, 1, 2].map((c) => referenceQuantiles(small, 3, c, [0.005])[0]));
    const empty = new Float32Array(16 * 16 * 3).fill(NaN);
    empty.set([1, 2, 3], 0); // a pixel with NaN in no channel would make a block; this one has none missing
    empty[1] = NaN;
    assert.deepEqual(list(page.blackPoint(empty, 16, 16)), [1, 0, 3]);
  });
});

describe("balanceRgb and stretchRgb", () => {
  test("black subtracted, gains applied, in place", () => {
    const rgb = new Float32Array(12 * 3).map((_, i) => (i % 3) * 10 + 5 + i);
    const expected = list(rgb);
    const black = referenceBlack(expected, 4, 3);
    const gains = [2, 1, 0.5];
    page.balanceRgb(rgb, 4, 3, gains);
    assert.deepEqual(list(rgb), expected.map((v, i) => fround((v - black[i % 3]) * gains[i % 3])));
  });

  test("255 at the white point, 128 at a quarter of it, halves to even, NaN and negatives 0, alpha 255", () => {
    // Two pixels: the 0.998 quantile of the five values that are numbers is the largest, 100.
    const bytes = list(page.stretchRgb(new Float32Array([100, 25, 0, -3, NaN, 50]), 2));
    assert.deepEqual(bytes, [255, 128, 0, 255, 0, 0, 180, 255]);
    // 255 * sqrt(v / white) is exactly 8.5 and 4.5 here: the even neighbours 8 and 4.
    const white = 72.36900329589844;
    const half = list(page.stretchRgb(new Float32Array([white, 0.08041000366210938, 0.25 * white, 0, 0, 0]), 2));
    assert.equal(255 * Math.sqrt(0.08041000366210938 / white), 8.5);
    assert.deepEqual(half, [255, 8, 128, 255, 0, 0, 0, 255]);
    const red = list(page.stretchRgb(new Float32Array([0.08041000366210938, 0, 0, white, 0, 0]), 2));
    assert.deepEqual(red, [8, 0, 0, 255, 255, 0, 0, 255]);
    const blue = list(page.stretchRgb(new Float32Array([0, 0, 0.08041000366210938, white, 0, 0]), 2));
    assert.deepEqual(blue, [0, 0, 8, 255, 255, 0, 0, 255]);
    const other = 1490.509033203125;
    assert.equal(255 * Math.sqrt(0.46417236328125 / other), 4.5);
    assert.deepEqual(list(page.stretchRgb(new Float32Array([other, 0.46417236328125, 0]), 1)), [255, 4, 0, 255]);
  });

  test("a white point of 0 counts as 1", () => {
    // 1002 values: the 0.998 quantile is at position 999, below the only positive value.
    const rgb = new Float32Array(1002);
    rgb.set([0.25, -1]);
    assert.deepEqual(list(page.stretchRgb(rgb, 334)).slice(0, 8), [128, 0, 0, 255, 0, 0, 0, 255]);
  });
});

describe("renderSlitPreview", () => {
  test("a monochrome frame 960 wide at full resolution; 961 wide at bin 2", () => {
    const wide = frame(960, 20);
    const image = render(wide);
    assert.deepEqual([image.width, image.height], [960, 20]);
    assertSameImage(image, referenceRender(wide), "960");
    const wider = frame(961, 20);
    assert.deepEqual([render(wider).width, render(wider).height], [480, 10]);
    assertSameImage(render(wider), referenceRender(wider), "961");
  });

  test("colour frames: bin by width, one pixel per mosaic cell at most", () => {
    for (const [width, bin, previewWidth] of [[1920, 2, 960], [1000, 2, 500], [64, 2, 32], [1926, 4, 481]]) {
      const file = frame(width, 40, colourCards([card("WB_R", 52), card("WB_B", 95)]), { seed: width });
      const image = render(file);
      assert.deepEqual([image.width, image.height], [previewWidth, 40 / bin], String(width));
      assertSameImage(image, referenceRender(file), String(width));
    }
  });

  test("a colour frame 3840 wide gets bin 4 and width 960", () => {
    const width = 3840, height = 24;
    const values = new Array(width * height);
    const random = randomSource(5);
    for (let i = 0; i < values.length; i++) values[i] = Math.floor(random() * 60000) - 32768;
    const file = fitsFile(imageUnit({ bitpix: 16, axes: [width, height], values, cards: [card("BZERO", 32768)].concat(colourCards()) }));
    const image = render(file);
    assert.deepEqual([image.width, image.height], [960, 6]);
    assertSameImage(image, referenceRender(file), "3840");
  });

  test("gains only for a colour frame with both settings", () => {
    const mono = (cards) => frame(40, 40, cards, { seed: 11 });
    assert.deepEqual(render(mono([card("WB_R", 52), card("WB_B", 95)])), render(mono([])));
    const colour = (cards) => frame(40, 40, colourCards(cards), { seed: 12 });
    assert.deepEqual(render(colour([card("WB_R", 52)])), render(colour([])));
    assert.notDeepEqual(render(colour([card("WB_R", 52), card("WB_B", 95)])), render(colour([])));
    for (const cards of [[card("WB_R", 52)], [card("WB_R", 52), card("WB_B", 95)], [card("WB_R", 73.6), card("WB_B", 62.0)]]) {
      assertSameImage(render(colour(cards)), referenceRender(colour(cards)), "gains");
    }
  });

  test("Bayer offsets, monochrome patterns, float frames with NaN and BLANK", () => {
    const files = [
      frame(64, 48, colourCards([card("XBAYROFF", 1)]), { seed: 21 }),
      frame(64, 48, [card("BAYERPAT", "bggr"), card("YBAYROFF", 1), card("WB_R", 40), card("WB_B", 80)], { seed: 22 }),
      frame(64, 48, [card("BAYERPAT", "RRGG")], { seed: 23 }),
      frame(50, 34, colourCards(), { bitpix: -32, seed: 24, value: (x, y, r) => (r() < 0.05 ? NaN : 1000 * r() + x) }),
      frame(50, 34, [card("BLANK", 7)], { bitpix: 32, seed: 25, value: (x, y, r) => (r() < 0.2 ? 7 : Math.floor(r() * 1e6)) }),
      frame(36, 36, [card("BSCALE", -1)], { bitpix: -64, seed: 26 }),
    ];
    files.forEach((file, i) => assertSameImage(render(file), referenceRender(file), "file " + i));
  });

  test("a preview less than 16 pixels high takes its black point from quantiles", () => {
    const file = frame(30, 12, colourCards(), { seed: 31 });
    assertSameImage(render(file), referenceRender(file), "small");
  });

  test("a uniform frame renders black", () => {
    const file = frame(40, 40, colourCards(), { value: () => 1234 });
    const image = render(file);
    assert.deepEqual(image.bytes, Array.from({ length: 20 * 20 }, () => [0, 0, 0, 255]).flat());
  });

  test("the first image HDU with two axes and data; a cube renders its first plane", () => {
    const values = Array.from({ length: 16 * 16 }, (_, i) => (i * 37) % 251);
    const ext = fitsFile(PRIMARY_EMPTY,
      imageUnit({ bitpix: 8, axes: [5], values: [1, 2, 3, 4, 5], extension: true }),
      imageUnit({ bitpix: 8, axes: [16, 16], values, extension: true }));
    const single = fitsFile(imageUnit({ bitpix: 8, axes: [16, 16], values }));
    assert.deepEqual(render(ext), render(single));
    const cube = fitsFile(imageUnit({ bitpix: 8, axes: [16, 16, 2], values: values.concat(values.map((v) => 255 - v)) }));
    assert.deepEqual(render(cube), render(single));
  });

  test("failures: no image, reader errors unchanged, a frame too small", () => {
    throwsMessage(() => page.renderSlitPreview(fitsFile(PRIMARY_EMPTY)), "No image");
    throwsMessage(() => page.renderSlitPreview(new Uint8Array(100)), "No image");
    throwsMessage(() => page.renderSlitPreview(fitsFile(imageUnit({ bitpix: 8, axes: [4], values: [1, 2, 3, 4] }))), "No image");
    throwsMessage(() => page.renderSlitPreview(new Uint8Array(2880)), "Not a FITS file");
    const truncated = frame(16, 16);
    throwsMessage(() => page.renderSlitPreview(truncated.subarray(0, 2881)), "Truncated FITS data");
    const badBitpix = fitsFile({ cards: [card("SIMPLE", true), card("BITPIX", 12), card("NAXIS", 2), card("NAXIS1", 2), card("NAXIS2", 2)], data: new Uint8Array(6) });
    throwsMessage(() => page.renderSlitPreview(badBitpix), "Unsupported BITPIX 12");
    throwsMessage(() => page.renderSlitPreview(frame(1, 6, colourCards())), /too small/);
    throwsMessage(() => page.renderSlitPreview(frame(3, 1, colourCards())), /too small/);
    // No columns in 10^12 declared rows (the data holds 2 group parameters): too small, at once.
    const noColumns = fitsFile({ cards: [card("SIMPLE", true), card("BITPIX", 16), card("NAXIS", 2), card("NAXIS1", 0),
      card("NAXIS2", 1e12), card("GCOUNT", 1), card("PCOUNT", 2)].concat(colourCards()), data: new Uint8Array(4) });
    throwsMessage(() => callWithWatchdog(page, "renderSlitPreview", [noColumns]), /too small/);
  });
});

const corpusFile = path.join(CORPUS, "als__Light_1283.fits");
describe("corpus: a raw colour frame of a ZWO camera", { skip: !fs.existsSync(corpusFile) && "corpus not found" }, () => {
  test("rendered byte for byte as the rules say", () => {
    const file = fs.readFileSync(corpusFile);
    const image = render(file);
    assert.deepEqual([image.width, image.height], [652, 488]);
    assertSameImage(image, referenceRender(file), "als__Light_1283.fits");
    // A sky frame: not black, not saturated everywhere, opaque.
    const mean = image.bytes.reduce((s, b, i) => (i % 4 === 3 ? s : s + b), 0) / (652 * 488 * 3);
    assert.ok(mean > 10 && mean < 245, String(mean));
    assert.ok(image.bytes.every((b, i) => i % 4 !== 3 || b === 255));
  });
});
