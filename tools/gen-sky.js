// All-sky camera frames: a round fish-eye field, north up, with stars turning
// about the pole, a glow of town lights on the horizon, a green auroral arc
// that moves from the northern horizon overhead at breakup and back, and
// the diffuse patches of pulsating aurora south of it after breakup.
"use strict";

const jpeg = require("jpeg-js");
const { createRandom, gaussianTable, streamSeed } = require("./gen-random");

const JPEG_QUALITY = 85;
const STARS = 260;
const SIDEREAL_RATE = (2 * Math.PI) / 86164091; // radians per millisecond
const RAY_COUNT = 230;
const PATCHES = 7;

// Per-pixel geometry that no frame changes: the field's vignetting and the
// town lights on the horizon; for the arc, each pixel's distance and angle
// from the arc's centre far to the north; the pulsating patches' light at
// full strength. Pixels outside the field hold a vignetting of 0.
function createSkyCamera(size, seed) {
  const radius = size * 0.48;
  const centre = size / 2;
  const arcCentreY = centre - 2.5 * radius;
  const vignetting = new Float32Array(size * size);
  const townLights = new Float32Array(size * size);
  const fromArcCentre = new Float32Array(size * size);
  const arcAngle = new Float32Array(size * size);
  for (let y = 0; y < size; y++) {
    for (let x = 0; x < size; x++) {
      const i = y * size + x;
      const r = Math.hypot(x - centre, y - centre) / radius;
      if (r > 1) continue;
      vignetting[i] = 1 - 0.35 * r * r;
      const azimuth = Math.atan2(y - centre, x - centre);
      townLights[i] = 45 * Math.exp(-(1 - r) / 0.08) * (0.55 + 0.45 * Math.cos(azimuth - 0.6));
      fromArcCentre[i] = Math.hypot(x - centre, y - arcCentreY) / radius;
      arcAngle[i] = Math.atan2(x - centre, y - arcCentreY);
    }
  }
  const random = createRandom(seed);
  const stars = Array.from({ length: STARS }, () => ({
    distance: Math.sqrt(random.uniform()) * 1.6,
    angle: random.between(0, 2 * Math.PI),
    brightness: 90 + 400 * random.uniform() ** 4,
  }));
  const patches = patchLight(size, radius, centre, vignetting, random);
  return { size, radius, centre, vignetting, townLights, fromArcCentre, arcAngle, patches, stars, noise: gaussianTable(random), random };
}

// Pulsating aurora comes in patches of a few tens of kilometres, scattered
// over the southern half of the sky: soft blobs, each of its own size.
function patchLight(size, radius, centre, vignetting, random) {
  const light = new Float32Array(size * size);
  for (let p = 0; p < PATCHES; p++) {
    const x = centre + random.between(-0.6, 0.6) * radius;
    const y = centre + random.between(0.05, 0.7) * radius;
    const width = random.between(0.05, 0.12) * radius;
    for (let i = 0; i < light.length; i++) {
      if (vignetting[i] === 0) continue;
      const d2 = ((i % size) - x) ** 2 + (Math.floor(i / size) - y) ** 2;
      light[i] += Math.exp(-0.5 * d2 / (width * width));
    }
  }
  return light;
}

// The arc's distance south of the zenith, in field radii (negative: north).
function arcPosition(level) {
  return -0.8 + 0.95 * Math.min(1, level.arc);
}

// Light of the arc at a signed distance from its lower border (negative:
// poleward): a sharp lower edge, rays rising from it, and the red fringe
// of the [O I] 630 nm line higher up. Far from the arc both are nil.
function arcLight(offset, width, angle, rayPhase) {
  if (offset > 4 * width || offset < -20 * width) return { band: 0, fringe: 0 };
  const rays = 0.5 + 0.3 * Math.sin(angle * RAY_COUNT + rayPhase) + 0.2 * Math.sin(angle * 2.6 * RAY_COUNT - 1.7 * rayPhase);
  const band = offset >= 0 ? Math.exp(-0.5 * (offset / (0.4 * width)) ** 2) : Math.exp(offset / (1.5 * width)) * (0.4 + 0.6 * rays);
  const fringe = offset < -width ? Math.exp((offset + width) / (5 * width)) : 0;
  return { band, fringe };
}

function paintSky(camera, level, time, rgba) {
  const { size, vignetting, townLights, fromArcCentre, arcAngle, patches, noise, random } = camera;
  const arcRadius = 2.5 + arcPosition(level);
  const arcWidth = 0.03 + 0.07 * Math.min(1, level.arc);
  const green = 420 * level.arc;
  const pulse = 420 * level.pulsating;
  const red = 90 * level.red;
  const rayPhase = time / 40000;
  const twilight = 120 * level.twilight;
  for (let i = 0, o = 0; i < size * size; i++, o += 4) {
    rgba[o + 3] = 255;
    const v = vignetting[i];
    if (v === 0) {
      rgba[o] = rgba[o + 1] = rgba[o + 2] = 0;
      continue;
    }
    const town = townLights[i];
    const { band, fringe } = arcLight(fromArcCentre[i] - arcRadius, arcWidth, arcAngle[i], rayPhase);
    const grain = 2.5 * noise[random.next32() >>> 16];
    const aurora = green * band + pulse * patches[i];
    rgba[o] = v * (8 + town + 0.25 * twilight + 0.15 * aurora + red * fringe) + grain;
    rgba[o + 1] = v * (10 + 0.6 * town + 0.45 * twilight + aurora + 0.2 * red * fringe) + grain;
    rgba[o + 2] = v * (22 + 0.25 * town + twilight + 0.35 * aurora) + grain;
  }
}

// Stars turn about the celestial pole, a quarter of the field north of the
// zenith at the site's latitude.
function paintStars(camera, time, rgba) {
  const { size, radius, centre, stars } = camera;
  const poleX = centre;
  const poleY = centre - 0.3 * radius;
  const turn = time * SIDEREAL_RATE;
  for (const star of stars) {
    const x = Math.round(poleX + star.distance * radius * Math.cos(star.angle + turn));
    const y = Math.round(poleY + star.distance * radius * Math.sin(star.angle + turn));
    if (Math.hypot(x - centre, y - centre) > radius - 2) continue;
    addSpot(rgba, size, x, y, star.brightness);
  }
}

function addSpot(rgba, size, x, y, brightness) {
  for (let dy = -1; dy <= 1; dy++) {
    for (let dx = -1; dx <= 1; dx++) {
      const weight = dx === 0 && dy === 0 ? 1 : dx === 0 || dy === 0 ? 0.35 : 0.12;
      const o = ((y + dy) * size + (x + dx)) * 4;
      for (let c = 0; c < 3; c++) rgba[o + c] = Math.min(255, rgba[o + c] + brightness * weight);
    }
  }
}

// Returns a function of (time, activity level) that gives one JPEG file.
function skyImageMaker(size, seed) {
  const camera = createSkyCamera(size, streamSeed(seed, "sky"));
  const rgba = new Uint8ClampedArray(size * size * 4);
  return (time, level) => {
    paintSky(camera, level, time, rgba);
    paintStars(camera, time, rgba);
    const pixels = Buffer.from(rgba.buffer, rgba.byteOffset, rgba.byteLength);
    return jpeg.encode({ data: pixels, width: size, height: size }, JPEG_QUALITY).data;
  };
}

// The segments of a JPEG up to its image data, and no image data: SOI, a
// JFIF header, the segments given (as bytes), the frame header (SOFn, baseline
// unless told) that declares the size, SOS. A few bytes that declare any size.
function jpegHeadDeclaring({ width, height, frame = 0xc0, before = [] }) {
  const segment = (marker, body) => [0xff, marker, (body.length + 2) >> 8, (body.length + 2) & 0xff, ...body];
  return Uint8Array.from([
    0xff, 0xd8,
    ...segment(0xe0, [0x4a, 0x46, 0x49, 0x46, 0, 1, 1, 0, 0, 1, 0, 1, 0, 0]),
    ...before,
    ...segment(frame, [8, height >> 8, height & 0xff, width >> 8, width & 0xff, 1, 1, 0x11, 0]),
    ...segment(0xda, [1, 1, 0, 0, 63, 0]),
  ]);
}

module.exports = { skyImageMaker, jpegHeadDeclaring };
