// QUELMO Viewer: the sky along a line. Where the slit lies on a sky image
// (the sky card draws its mark from here) and the north–south line through
// the image's centre; and the column of pixels along either line that the
// keogram (keogram.js) stacks. A page script that is a worker script too:
// in a worker it decodes the images posted to it, off the page's thread; it
// needs nothing of the page, nor the page of the worker.
"use strict";

const SKY_FOV = 170;            // degrees the image's smaller side spans
const SLIT_DEG = 3;             // degrees of sky the slit covers
const SKY_LINE_ROWS = 256;      // samples along a line, end to end of the field
const SKY_LINE_BAND = 3;        // pixels across the line averaged into a sample
const SKY_DECODE_HEIGHT = 256;  // pixel rows an image is decoded to for its columns
const SKY_LINES = { slit: slitOnSkyImage, meridian: meridianOnSkyImage };

// ---- Lines on a sky image ----

// The slit as the sky card draws it, in the image's own pixels (x to the
// right, y down, before the card's 180° turn): its middle, the unit step
// from the end shown at the top of the card to the one shown at the bottom,
// its length, and the field's diameter along it.
function slitOnSkyImage(width, height) {
  const diameter = Math.min(width, height);
  return { centre: { x: width / 2, y: height / 2 }, direction: { x: 0, y: -1 }, length: (SLIT_DEG * diameter) / SKY_FOV, diameter };
}

// The camera's images have north up: this line runs from north to south.
function meridianOnSkyImage(width, height) {
  const diameter = Math.min(width, height);
  return { centre: { x: width / 2, y: height / 2 }, direction: { x: 0, y: 1 }, length: diameter, diameter };
}

// ---- Columns along a line ----

// The pixels of an image that a line's samples read: its bounding box,
// widened by the band across it, within the image.
function lineRegion(line, width, height) {
  const { centre, direction, diameter } = line;
  const reach = (axis) => (Math.abs(direction[axis]) * diameter) / 2 + SKY_LINE_BAND;
  const x = Math.max(0, Math.floor(centre.x - reach("x")));
  const y = Math.max(0, Math.floor(centre.y - reach("y")));
  return { x, y, width: Math.min(width, Math.ceil(centre.x + reach("x")) + 1) - x, height: Math.min(height, Math.ceil(centre.y + reach("y")) + 1) - y };
}

// Fills `column` (RGBA, SKY_LINE_ROWS samples) with the pixels along `line`
// across the field's whole diameter, each sample the mean of SKY_LINE_BAND
// pixels across the line; `pixels` hold the image's `region` (the whole
// image unless given). A sample with no pixel there stays transparent.
function sampleSkyLine(pixels, width, height, line, column, region = { x: 0, y: 0, width, height }) {
  const { centre, direction, diameter } = line;
  const across = { x: -direction.y, y: direction.x };
  for (let row = 0; row < SKY_LINE_ROWS; row++) {
    const along = ((row + 0.5) / SKY_LINE_ROWS - 0.5) * diameter;
    let r = 0;
    let g = 0;
    let b = 0;
    let count = 0;
    for (let j = 0; j < SKY_LINE_BAND; j++) {
      const offset = j - (SKY_LINE_BAND - 1) / 2;
      const x = Math.floor(centre.x + along * direction.x + offset * across.x);
      const y = Math.floor(centre.y + along * direction.y + offset * across.y);
      if (x < region.x || y < region.y || x >= region.x + region.width || y >= region.y + region.height) continue;
      const at = 4 * ((y - region.y) * region.width + x - region.x);
      r += pixels[at];
      g += pixels[at + 1];
      b += pixels[at + 2];
      count++;
    }
    const out = 4 * row;
    column[out] = count > 0 ? r / count : 0;
    column[out + 1] = count > 0 ? g / count : 0;
    column[out + 2] = count > 0 ? b / count : 0;
    column[out + 3] = count > 0 ? 255 : 0;
  }
}

let skyCanvas = null;  // one canvas for every image decoded here

// The image in `bytes` decoded at SKY_DECODE_HEIGHT rows, and its column
// along each of SKY_LINES, by line name; only the pixels along the lines
// are read back. Fails when the bytes do not decode.
async function skyLineColumns(bytes) {
  const bitmap = await createImageBitmap(new Blob([bytes]), { resizeHeight: SKY_DECODE_HEIGHT, resizeQuality: "medium" });
  const { width, height } = bitmap;
  skyCanvas ??= new OffscreenCanvas(width, height);
  if (skyCanvas.width !== width) skyCanvas.width = width;
  if (skyCanvas.height !== height) skyCanvas.height = height;
  const context = skyCanvas.getContext("2d", { willReadFrequently: true });
  context.drawImage(bitmap, 0, 0);
  bitmap.close();
  const columns = {};
  for (const [name, lineOf] of Object.entries(SKY_LINES)) {
    const line = lineOf(width, height);
    const region = lineRegion(line, width, height);
    const pixels = context.getImageData(region.x, region.y, region.width, region.height).data;
    columns[name] = new Uint8ClampedArray(4 * SKY_LINE_ROWS);
    sampleSkyLine(pixels, width, height, line, columns[name], region);
  }
  return columns;
}

// ---- As a worker ----

// Each message { id, bytes } is answered { id, columns } or { id, error }.
// The first message out says the worker runs.
function serveSkyLines() {
  self.onmessage = async ({ data: { id, bytes } }) => {
    try {
      const columns = await skyLineColumns(bytes);
      self.postMessage({ id, columns }, Object.values(columns).map((column) => column.buffer));
    } catch (error) {
      self.postMessage({ id, error: String(error?.message ?? error) });
    }
  };
  self.postMessage({ ready: true });
}

if (typeof WorkerGlobalScope === "function" && self instanceof WorkerGlobalScope) serveSkyLines();
