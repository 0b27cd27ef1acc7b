// QUELMO Viewer: the sky image's white level, applied to its pixels. A
// display filter is not honoured by every engine when a canvas draws the
// image (the window's engine ignores it, so a figure came out darker than
// the screen); pixels scaled here look the same on screen, in the figure and
// in a movie. Each image is scaled once per level: the latest results are
// kept within a budget of bytes, so that stepping back and forth or a short
// loop reuses them, and camera images of any size fit.
"use strict";

const SKY_LEVEL_MAX = 255;      // the level at which the pixels stay as they are
const SKY_LEVEL_BUDGET = 64 * 1024 * 1024;  // bytes of scaled images kept, the least recently used dropped first

// src + " " + level → ImageData, in the order of use, and their bytes.
const skyLevelled = new Map();
let skyLevelledBytes = 0;
let skyScratch = null;

// Each byte value scaled by 255 / high and clipped: a value of `high` or
// more becomes white.
function skyLevelTable(high) {
  const table = new Uint8ClampedArray(256);
  const factor = SKY_LEVEL_MAX / high;
  for (let v = 0; v < 256; v++) table[v] = Math.round(v * factor);
  return table;
}

// Scales RGBA pixels in place, alpha untouched.
function applySkyLevel(pixels, high) {
  if (high >= SKY_LEVEL_MAX) return pixels;
  const table = skyLevelTable(high);
  for (let at = 0; at < pixels.length; at += 4) {
    pixels[at] = table[pixels[at]];
    pixels[at + 1] = table[pixels[at + 1]];
    pixels[at + 2] = table[pixels[at + 2]];
  }
  return pixels;
}

// The decoded image's pixels at its natural size, scaled to the level.
function levelledSkyPixels(image, high) {
  const key = image.src + " " + high;
  const held = skyLevelled.get(key);
  if (held) {
    skyLevelled.delete(key);
    skyLevelled.set(key, held);
    return held;
  }
  const { naturalWidth: width, naturalHeight: height } = image;
  if (!skyScratch) skyScratch = document.createElement("canvas");
  skyScratch.width = width;
  skyScratch.height = height;
  const context = skyScratch.getContext("2d", { willReadFrequently: true });
  context.drawImage(image, 0, 0);
  const pixels = context.getImageData(0, 0, width, height);
  applySkyLevel(pixels.data, high);
  skyLevelled.set(key, pixels);
  skyLevelledBytes += pixels.data.length;
  // The newest is always kept, however large.
  while (skyLevelledBytes > SKY_LEVEL_BUDGET && skyLevelled.size > 1) {
    const [oldest, dropped] = skyLevelled.entries().next().value;
    skyLevelled.delete(oldest);
    skyLevelledBytes -= dropped.data.length;
  }
  return pixels;
}

// The pixels each canvas was last handed. Frames that share a sky image
// leave its canvas as it is: painting the same pixels again would still
// repaint the canvas's whole area on screen.
const skyPainted = new WeakMap();

// Paints the image at the level into the canvas, sized to the image.
function paintSkyLevel(canvas, image, high) {
  const pixels = levelledSkyPixels(image, high);
  const sized = canvas.width === pixels.width && canvas.height === pixels.height;
  if (sized && skyPainted.get(canvas) === pixels) return;
  if (canvas.width !== pixels.width) canvas.width = pixels.width;
  if (canvas.height !== pixels.height) canvas.height = pixels.height;
  canvas.getContext("2d", { willReadFrequently: true }).putImageData(pixels, 0, 0);
  skyPainted.set(canvas, pixels);
}
