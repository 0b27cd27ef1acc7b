// The figure's PNG encoding, read back with Node's own zlib: chunks and
// their CRCs, the header, and every pixel through the row filter.
"use strict";

const { describe, it } = require("node:test");
const assert = require("node:assert/strict");
const zlib = require("node:zlib");
const { loadPageScripts } = require("./load-page-scripts");

// As in the host's window, where the page encodes the figure itself.
const page = loadPageScripts(["export.js"], { Blob, Response, CompressionStream, inHost: () => true });

// A canvas stand-in holding opaque RGBA pixels made by colour(x, y).
function canvasOf(width, height, colour) {
  const data = new Uint8ClampedArray(width * height * 4);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) data.set([...colour(x, y), 255], 4 * (y * width + x));
  }
  return { width, height, getContext: () => ({ getImageData: () => ({ data }) }), data };
}

// The chunks of a PNG file as { type, data }, each CRC checked.
function pngChunks(bytes) {
  assert.deepEqual([...bytes.subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  const chunks = [];
  for (let at = 8; at < bytes.length;) {
    const length = bytes.readUInt32BE(at);
    const type = bytes.toString("latin1", at + 4, at + 8);
    assert.equal(bytes.readUInt32BE(at + 8 + length), zlib.crc32(bytes.subarray(at + 4, at + 8 + length)), `${type} CRC`);
    chunks.push({ type, data: bytes.subarray(at + 8, at + 8 + length) });
    at += 12 + length;
  }
  return chunks;
}

// The RGB pixels of 8-bit RGB rows, each led by filter 0 (none) or 1 (sub).
function unfiltered(rows, width, height) {
  const stride = 1 + 3 * width;
  const pixels = Buffer.alloc(3 * width * height);
  for (let y = 0; y < height; y++) {
    const filter = rows[y * stride];
    assert.ok(filter === 0 || filter === 1, `row ${y}: filter ${filter}`);
    for (let i = 0; i < 3 * width; i++) {
      const left = filter === 1 && i >= 3 ? pixels[y * 3 * width + i - 3] : 0;
      pixels[y * 3 * width + i] = (rows[y * stride + 1 + i] + left) & 0xff;
    }
  }
  return pixels;
}

describe("the figure as a PNG file", () => {
  // name, width, height, colour of each pixel
  const CASES = [
    ["a single pixel", 1, 1, () => [129, 199, 132]],
    ["steps down across a row wrap below zero", 4, 2, (x, y) => [255 - 120 * x % 256, x % 2 ? 0 : 255, y * 7]],
    ["a plot-like picture of odd size", 97, 41, (x, y) => (Math.abs(y - 20 - Math.round(8 * Math.sin(x / 5))) < 1 ? [129, 199, 132] : [18, 18, 18])],
  ];
  for (const [name, width, height, colour] of CASES) {
    it(`keeps every pixel: ${name}`, async () => {
      const canvas = canvasOf(width, height, colour);
      const png = await page.canvasPng(canvas);
      assert.equal(png.type, "image/png");
      const chunks = pngChunks(Buffer.from(await png.arrayBuffer()));
      assert.deepEqual(chunks.map((chunk) => chunk.type), ["IHDR", "IDAT", "IEND"]);
      const header = chunks[0].data;
      // width, height, 8 bits, RGB, deflate, standard filters, no interlace
      assert.deepEqual([header.readUInt32BE(0), header.readUInt32BE(4), ...header.subarray(8)], [width, height, 8, 2, 0, 0, 0]);
      const rgb = canvas.data.filter((_, i) => i % 4 !== 3);
      assert.deepEqual(unfiltered(zlib.inflateSync(chunks[1].data), width, height), Buffer.from(rgb));
    });
  }
});
