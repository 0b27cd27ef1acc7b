// Raw frames of the slit-viewing camera, a ZWO ASI678MC colour camera: 16-bit
// with BZERO 32768, an RGGB mosaic, the camera's own white balance applied
// and recorded (WB_R, WB_B), the bias scaled by it too, a field vignetted down
// to the bias in one corner, the slit as a bright line, stars drifting by.
"use strict";

const { headerBytes, paddedLength } = require("./fits-writer");
const { createRandom, gaussianTable, streamSeed } = require("./gen-random");
const { isoTime } = require("./gen-night");

const BIAS = 800;
const READ_NOISE = 40;
// The camera's 12-bit samples fill the top of the 16-bit range.
const ADC_STEP = 16;
const EXPTIME = 5;
// The sensor's own response to a white sky, green = 1: without an infrared
// cut filter its red and blue trail its green.
const NATIVE_RESPONSE = [0.679, 1, 0.807];
// Phase (row parity × 2 + column parity) to colour (0 R, 1 G, 2 B) for RGGB.
const RGGB = [0, 1, 1, 2];
const DRIFT_STARS = 24;

// The observer changed the camera's white balance at midnight.
function whiteBalance(time) {
  return new Date(time).getUTCHours() >= 12 ? { WB_R: 62, WB_B: 99 } : { WB_R: 52, WB_B: 95 };
}

// Maps that no frame changes: the vignetting of the field, darkest in the
// lower right corner, and the slit, slightly tilted across the middle.
function createSlitCamera(width, height, seed) {
  const illumination = new Float32Array(width * height);
  const slit = new Float32Array(width * height);
  const cx = width * 0.42;
  const cy = height * 0.42;
  const falloff = 0.9 * Math.hypot(width - cx, height - cy);
  const slitHalfWidth = Math.max(1, width / 800);
  const tilt = Math.tan(0.006);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) {
      const i = y * width + x;
      const v = Math.max(0, 1 - (Math.hypot(x - cx, y - cy) / falloff) ** 3);
      illumination[i] = v;
      const fromSlit = Math.abs(y - (height / 2 + (x - width / 2) * tilt));
      slit[i] = v * Math.exp(-0.5 * (fromSlit / slitHalfWidth) ** 2);
    }
  }
  const random = createRandom(seed);
  const stars = Array.from({ length: DRIFT_STARS }, () => ({
    x: random.uniform() * width, y: random.uniform() * height, flux: 3000 + 60000 * random.uniform() ** 3,
  }));
  const starLight = new Float32Array(width * height);
  return { width, height, illumination, slit, stars, starLight, noise: gaussianTable(random), random };
}

// Linear sky colour seen by the camera (before its white balance). Without
// an infrared-cut filter the N2 bands (650 to 900 nm) outweigh the green
// line in every channel, so the aurora looks warm, not green.
function sceneColour(level) {
  const e = level.energetic;
  return [
    300 + 2500 * level.twilight + 3400 * e + 900 * level.red,
    350 + 3000 * level.twilight + 3000 * e + 150 * level.red,
    500 + 4500 * level.twilight + 1300 * e,
  ];
}

const SLIT_COLOUR = [9000, 12000, 10000];

// Per mosaic phase: the camera's gain, the sky, the slit and the bias.
function phaseTables(level, wb) {
  const scene = sceneColour(level);
  const balance = [wb.WB_R / 50, 1, wb.WB_B / 50];
  const tables = { gain: new Float64Array(4), scene: new Float64Array(4), slit: new Float64Array(4), bias: new Float64Array(4) };
  RGGB.forEach((c, p) => {
    tables.gain[p] = balance[c] * NATIVE_RESPONSE[c];
    tables.scene[p] = scene[c];
    tables.slit[p] = SLIT_COLOUR[c];
    tables.bias[p] = balance[c] * BIAS;
  });
  return tables;
}

function fillFrame(camera, level, time, wb, data) {
  const { width, height, illumination, slit, starLight, noise } = camera;
  const { gain, scene, slit: slitLight, bias } = phaseTables(level, wb);
  paintStars(camera, time);
  // xorshift32 kept in a local: a call per pixel costs a third of the frame.
  let state = camera.random.next32() | 1;
  for (let y = 0, i = 0; y < height; y++) {
    for (let x = 0; x < width; x++, i++) {
      const p = ((y & 1) << 1) | (x & 1);
      const light = gain[p] * (illumination[i] * (scene[p] + starLight[i]) + slit[i] * slitLight[p]);
      state ^= state << 13;
      state ^= state >>> 17;
      state ^= state << 5;
      const value = bias[p] + light + Math.sqrt(READ_NOISE * READ_NOISE + light) * noise[state >>> 16];
      const sample = Math.round(value / ADC_STEP) * ADC_STEP;
      const clamped = sample > 65535 ? 65535 : sample < 0 ? 0 : sample;
      data[2 * i] = (clamped - 32768) >> 8;
      data[2 * i + 1] = clamped & 255;
    }
  }
}

// Stars drift across the field with the sky: a small spot each, in the
// camera's star layer.
function paintStars(camera, time) {
  const { width, height, stars, starLight } = camera;
  starLight.fill(0);
  const drift = (time / 1000) * (width / 3600);
  for (const star of stars) {
    const x = Math.round((((star.x + drift) % width) + width) % width);
    const y = Math.round(star.y);
    for (let dy = -2; dy <= 2; dy++) {
      for (let dx = -2; dx <= 2; dx++) {
        if (x + dx < 0 || x + dx >= width || y + dy < 0 || y + dy >= height) continue;
        starLight[(y + dy) * width + (x + dx)] += star.flux * Math.exp(-(dx * dx + dy * dy) / 1.5);
      }
    }
  }
}

function slitCards(camera, time, wb) {
  return [
    ["SIMPLE", true, "file does conform to FITS standard"],
    ["BITPIX", 16, "number of bits per data pixel"],
    ["NAXIS", 2, "number of data axes"],
    ["NAXIS1", camera.width, "length of data axis 1"],
    ["NAXIS2", camera.height, "length of data axis 2"],
    ["EXTEND", true, "FITS dataset may contain extensions"],
    ["BZERO", 32768, "offset data range to that of unsigned short"],
    ["BSCALE", 1, "default scaling factor"],
    ["INSTRUME", "ZWO CCD ASI678MC", "CCD Name"],
    ["EXPTIME", EXPTIME, "Total Exposure Time (s)"],
    ["DATE-OBS", isoTime(time), "UTC start date of observation"],
    ["GAIN", 200, "Sensor gain"],
    ["OFFSET", BIAS / ADC_STEP, "Sensor offset"],
    ["XBINNING", 1, "Binning factor in width"],
    ["YBINNING", 1, "Binning factor in height"],
    ["FRAME", "Light", "Frame Type"],
    ["XBAYROFF", 0, "X offset of Bayer array"],
    ["YBAYROFF", 0, "Y offset of Bayer array"],
    ["BAYERPAT", "RGGB", "Bayer color pattern"],
    ["WB_R", wb.WB_R, "Red white balance"],
    ["WB_B", wb.WB_B, "Blue white balance"],
  ];
}

// Returns a function of (time, activity level) that gives one FITS file. The
// file's bytes are reused from one frame to the next: write them before the
// next call.
function slitFrameMaker(width, height, seed) {
  const camera = createSlitCamera(width, height, streamSeed(seed, "slit"));
  const dataSize = width * height * 2;
  let file = null;
  return (time, level) => {
    const wb = whiteBalance(time);
    const header = headerBytes(slitCards(camera, time, wb));
    if (!file || file.length !== header.length + paddedLength(dataSize)) file = Buffer.alloc(header.length + paddedLength(dataSize));
    header.copy(file, 0);
    fillFrame(camera, level, time, wb, file.subarray(header.length, header.length + dataSize));
    return file;
  };
}

module.exports = { slitFrameMaker };
