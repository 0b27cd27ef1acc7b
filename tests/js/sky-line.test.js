// The sky along a line: where the slit and the north–south line lie on a
// sky image, and the samples read along them.
"use strict";

const { describe, it } = require("node:test");
const assert = require("node:assert/strict");
const { loadPageScripts, pageValue } = require("./load-page-scripts");

const page = loadPageScripts(["sky-line.js"]);
const ROWS = pageValue(page, "SKY_LINE_ROWS");

// An RGBA image of `width` × `height`, dark, with row `bandRow` lit in
// `colour` and, when given, column `stripeColumn` lit as bright.
function image(width, height, { bandRow = -1, stripeColumn = -1, colour = [200, 100, 50] } = {}) {
  const pixels = new Uint8ClampedArray(width * height * 4);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const lit = y === bandRow || x === stripeColumn;
      pixels.set(lit ? [...colour, 255] : [0, 0, 0, 255], 4 * (y * width + x));
    }
  }
  return pixels;
}

function sample(pixels, width, height, line) {
  const column = new Uint8ClampedArray(4 * ROWS);
  page.sampleSkyLine(pixels, width, height, line, column);
  return column;
}

function litRows(column) {
  const rows = [];
  for (let row = 0; row < ROWS; row++) if (column[4 * row] > 0) rows.push(row);
  return rows;
}

describe("lines on a sky image", () => {
  // size → the slit's length: 3° of the 170° that the smaller side spans
  for (const [width, height] of [[1920, 1080], [1080, 1920], [512, 512]]) {
    it(`${width} × ${height}: the slit lies in the middle, ${3 / 170} of the smaller side long`, () => {
      const slit = page.slitOnSkyImage(width, height);
      assert.deepEqual({ ...slit.centre }, { x: width / 2, y: height / 2 });
      assert.equal(slit.diameter, Math.min(width, height));
      assert.ok(Math.abs(slit.length - (3 * Math.min(width, height)) / 170) < 1e-9);
    });
  }

  it("reads the slit from the image's bottom up, as the turned card shows it, and the north–south line from the top down", () => {
    const [width, height] = [64, 32];
    const pixels = image(width, height, { bandRow: 4 });
    const slit = litRows(sample(pixels, width, height, page.slitOnSkyImage(width, height)));
    const meridian = litRows(sample(pixels, width, height, page.meridianOnSkyImage(width, height)));
    // Row 4 of 32 spans the samples 32 to 39 of 256, counted from the top.
    assert.deepEqual(meridian, [32, 33, 34, 35, 36, 37, 38, 39]);
    assert.deepEqual(slit, meridian.map((row) => ROWS - 1 - row).reverse());
  });

  it("averages a few pixels across the line", () => {
    const [width, height] = [64, 64];
    const column = sample(image(width, height, { stripeColumn: 32 }), width, height, page.slitOnSkyImage(width, height));
    const band = pageValue(page, "SKY_LINE_BAND");
    assert.deepEqual(Array.from(column.subarray(0, 4)), [200 / band, 100 / band, 50 / band, 255].map(Math.round));
  });

  it("leaves transparent the samples that fall outside the image", () => {
    const line = { centre: { x: 8, y: 8 }, direction: { x: 0, y: 1 }, diameter: 32 };
    const column = sample(image(16, 16, { bandRow: 0 }), 16, 16, line);
    const alpha = Array.from({ length: ROWS }, (_, row) => column[4 * row + 3]);
    assert.deepEqual([alpha[0], alpha[ROWS / 4 - 1], alpha[ROWS / 4], alpha[(3 * ROWS) / 4 - 1], alpha[(3 * ROWS) / 4]], [0, 0, 255, 255, 0]);
    assert.equal(column[4 * (ROWS / 4)], 200, "the first row inside is the image's top");
  });
});
