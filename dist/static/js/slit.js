// Slit preview renderer: one raw frame of the slit-viewing camera (monochrome,
// or colour with a Bayer mosaic) -> a small colour ImageData, at most
// SLIT_PREVIEW_WIDTH pixels wide: mosaic colours averaged per block, a black
// point from the darkest blocks, a fixed calibrated white balance, one shared
// white point and a square-root stretch. Uses the FITS reader (fits.js).
"use strict";

const SLIT_PREVIEW_WIDTH = 960;
const STRETCH_BLACK = 0.005;  // fraction of darkest blocks for the black point; fallback quantile
const BLACK_BLOCK = 16;       // side of those blocks, in preview pixels
const STRETCH_WHITE = 0.998;  // white-point quantile, shared by the three channels
const STRETCH_SAMPLES = 16384;
// Camera WB_R and WB_B settings that render a white overcast sky neutral:
// shot at WB_R 62, WB_B 99 it gave R/G 0.842, B/G 1.597 (62 / 0.842, 99 / 1.597).
const SLIT_WB_R = 73.6;
const SLIT_WB_B = 62.0;

const BAYER_CHANNEL_INDEX = { R: 0, G: 1, B: 2 };

function renderSlitPreview(buffer) {
  // An extension whose XTENSION has no value holds no image for the reader.
  const hdu = readFitsHdus(buffer).find((h) =>
    typeof h.header.NAXIS === "number" && h.header.NAXIS >= 2 && h.dataSize > 0 &&
    (!("XTENSION" in h.header) || h.header.XTENSION === "IMAGE"));
  if (hdu === undefined) throw new Error("No image");
  const header = hdu.header;
  const colors = bayerColors(header);
  const cell = colors === null ? 1 : 2;
  const bin = cell * Math.max(1, Math.ceil(header.NAXIS1 / cell / SLIT_PREVIEW_WIDTH));
  const { width, height, data } = binFitsImage(buffer, hdu, bin, cell);
  if (width === 0 || height === 0) throw new Error("Slit image too small for a preview");
  // A colour frame's RGB takes the place of its binned phases (4 values a pixel).
  const count = width * height;
  const rgb = slitRgb(data, count, colors, colors === null ? undefined : new Float32Array(data.buffer, 0, count * 3));
  balanceRgb(rgb, width, height, colors === null ? [1, 1, 1] : whiteBalanceGains(header));
  return new ImageData(stretchRgb(rgb, count), width, height);
}

// Colour index (0 red, 1 green, 2 blue) of each mosaic phase
// p = (row parity) * 2 + (column parity); null for a monochrome frame.
function bayerColors(header) {
  const value = header.BAYERPAT;
  const pattern = (value === undefined || value === null ? "" : String(value)).trim().toUpperCase();
  if (!/^[RGB]{4}$/.test(pattern) || !pattern.includes("R") || !pattern.includes("G") || !pattern.includes("B")) {
    return null;
  }
  const dx = bayerOffsetParity(header.XBAYROFF);
  const dy = bayerOffsetParity(header.YBAYROFF);
  const colors = [];
  for (let p = 0; p < 4; p++) {
    const row = ((p >> 1) + dy) % 2;
    const column = ((p & 1) + dx) % 2;
    colors.push(BAYER_CHANNEL_INDEX[pattern[row * 2 + column]]);
  }
  return colors;
}

// Lowest bit of a Bayer offset taken as a whole number (not a number: 0).
function bayerOffsetParity(value) {
  return typeof value === "number" ? Math.trunc(value) & 1 : 0;
}

// Interleaved RGB of `count` binned pixels: the pixel's value three times for a
// monochrome frame, else each colour the mean of the phases of that colour
// (the halves of two 32-bit values are exact, so their sum rounded once to 32
// bits is the sum of 32-bit floats). `rgb` may share the memory of colour
// data: each pixel's phases are read before its three colours are written.
function slitRgb(data, count, colors, rgb = new Float32Array(count * 3)) {
  if (colors === null) {
    for (let o = 0, k = 0; o < count; o++, k += 3) {
      const v = data[o];
      rgb[k] = v;
      rgb[k + 1] = v;
      rgb[k + 2] = v;
    }
    return rgb;
  }
  // Each colour has one or two phases (a pattern of four holds all three):
  // its first phase and its second (-1 without), weighted by 1 / their number.
  const [[r1, r2], [g1, g2], [b1, b2]] = [0, 1, 2].map((c) => {
    const phases = [0, 1, 2, 3].filter((p) => colors[p] === c);
    return [phases[0], phases.length > 1 ? phases[1] : -1];
  });
  const rw = r2 < 0 ? 1 : 0.5, gw = g2 < 0 ? 1 : 0.5, bw = b2 < 0 ? 1 : 0.5;
  for (let o = 0, i = 0, k = 0; o < count; o++, i += 4, k += 3) {
    const r = r2 < 0 ? data[i + r1] * rw : data[i + r1] * rw + data[i + r2] * rw;
    const g = g2 < 0 ? data[i + g1] * gw : data[i + g1] * gw + data[i + g2] * gw;
    const b = b2 < 0 ? data[i + b1] * bw : data[i + b1] * bw + data[i + b2] * bw;
    rgb[k] = r;
    rgb[k + 1] = g;
    rgb[k + 2] = b;
  }
  return rgb;
}

// Gains that bring a frame from the camera's recorded WB_R / WB_B to the calibrated balance.
function whiteBalanceGains(header) {
  const r = header.WB_R;
  const b = header.WB_B;
  if (typeof r === "number" && r > 0 && typeof b === "number" && b > 0) {
    return [SLIT_WB_R / r, 1, SLIT_WB_B / b];
  }
  return [1, 1, 1];
}

// Black level of each channel: the mean of the darkest whole 16 x 16 blocks
// (block means over pixels without NaN), or the STRETCH_BLACK quantile when
// there is no such block.
function blackPoint(rgb, width, height) {
  const columns = Math.floor(width / BLACK_BLOCK);
  const rows = Math.floor(height / BLACK_BLOCK);
  const blocks = [];
  for (let by = 0; by < rows; by++) {
    for (let bx = 0; bx < columns; bx++) {
      let r = 0, g = 0, b = 0, n = 0;
      for (let y = by * BLACK_BLOCK; y < (by + 1) * BLACK_BLOCK; y++) {
        const end = (y * width + (bx + 1) * BLACK_BLOCK) * 3;
        for (let k = (y * width + bx * BLACK_BLOCK) * 3; k < end; k += 3) {
          const pr = rgb[k], pg = rgb[k + 1], pb = rgb[k + 2];
          const sum = pr + pg + pb;
          if (sum === sum) {
            r += pr;
            g += pg;
            b += pb;
            n++;
          }
        }
      }
      if (n > 0) {
        const mean = [r / n, g / n, b / n];
        blocks.push({ mean, sum: mean[0] + mean[1] + mean[2] });
      }
    }
  }
  if (blocks.length === 0) {
    return [0, 1, 2].map((c) => quantiles(rgb, 3, c, [STRETCH_BLACK])[0]);
  }
  blocks.sort((a, b) => (a.sum < b.sum ? -1 : a.sum > b.sum ? 1 : 0)); // stable: equal sums keep reading order
  const darkest = blocks.slice(0, Math.max(1, Math.round(blocks.length * STRETCH_BLACK)));
  return [0, 1, 2].map((c) => darkest.reduce((s, block) => s + block.mean[c], 0) / darkest.length);
}

// Subtracts the black point and applies the gains, in place.
function balanceRgb(rgb, width, height, gains) {
  const [black0, black1, black2] = blackPoint(rgb, width, height);
  const [gain0, gain1, gain2] = gains;
  const n = width * height * 3;
  for (let k = 0; k < n; k += 3) {
    rgb[k] = (rgb[k] - black0) * gain0;
    rgb[k + 1] = (rgb[k + 1] - black1) * gain1;
    rgb[k + 2] = (rgb[k + 2] - black2) * gain2;
  }
}

// RGBA bytes: 255 * sqrt(value / white) per channel, clamped and rounded half
// to even by the clamped byte store, alpha 255.
function stretchRgb(rgb, count) {
  let white = quantiles(rgb, 1, 0, [STRETCH_WHITE])[0];
  if (white === 0) white = 1;
  const rgba = new Uint8ClampedArray(count * 4);
  const sqrt = Math.sqrt;
  for (let o = 0, k = 0, j = 0; o < count; o++, k += 3, j += 4) {
    const r = rgb[k] / white, g = rgb[k + 1] / white, b = rgb[k + 2] / white;
    rgba[j] = r > 0 ? 255 * sqrt(r) : 0;
    rgba[j + 1] = g > 0 ? 255 * sqrt(g) : 0;
    rgba[j + 2] = b > 0 ? 255 * sqrt(b) : 0;
    rgba[j + 3] = 255;
  }
  return rgba;
}

// Quantiles qs of channel c of `channels` interleaved channels, estimated on a
// sample of at least STRETCH_SAMPLES positions (NaN values left out).
function quantiles(data, channels, c, qs) {
  const step = channels * Math.max(1, Math.floor(data.length / channels / STRETCH_SAMPLES));
  const sample = new Float32Array(Math.ceil(Math.max(0, data.length - c) / step));
  let n = 0;
  for (let i = c; i < data.length; i += step) {
    const v = data[i];
    if (v === v) sample[n++] = v;
  }
  const sorted = sample.subarray(0, n).sort();
  return qs.map((q) => (n === 0 ? 0 : sorted[Math.min(n - 1, Math.floor(q * n))]));
}
