// The shape of a generated observing night: its sizes, when each exposure is
// taken, and how active the aurora is at each moment. Spectra, sky images
// and slit frames all follow the same activity, so that they agree.
"use strict";

const NIGHT_START = Date.UTC(2026, 9, 5, 22, 30, 15);
const MINUTE = 60000;

const SIZES = {
  small: {
    purpose: "the demo night and test fixture, made in seconds",
    spectra: 60, cadence: 20000, samples: 4000, specintiSpectra: 8, specintiCadence: 150000,
    skySize: 320, slitWidth: 640, slitHeight: 360,
  },
  night: {
    purpose: "a full night for benchmarks, about 5 GB",
    spectra: 2000, cadence: 10000, samples: 4000, specintiSpectra: 160, specintiCadence: 120000,
    skySize: 800, slitWidth: 3840, slitHeight: 2160,
  },
  many: {
    purpose: "a long night of many short exposures, for the opening benchmark, about 1 GB",
    spectra: 20000, cadence: 2000, samples: 4000, specintiSpectra: 8, specintiCadence: 150000,
    skySize: 320, slitWidth: 640, slitHeight: 360,
  },
};

const WAVELENGTH_START = 3800;
const WAVELENGTH_END = 9000;

function pad(value, width) {
  return String(value).padStart(width, "0");
}

// "20261005_223015", the stamp of file names.
function fileStamp(time) {
  const d = new Date(time);
  return `${d.getUTCFullYear()}${pad(d.getUTCMonth() + 1, 2)}${pad(d.getUTCDate(), 2)}` +
    `_${pad(d.getUTCHours(), 2)}${pad(d.getUTCMinutes(), 2)}${pad(d.getUTCSeconds(), 2)}`;
}

// "2026-10-05T22:30:15.250", as acquisition software writes DATE-OBS.
function isoTime(time, withMillis = true) {
  const text = new Date(time).toISOString();
  return withMillis ? text.slice(0, 23) : text.slice(0, 19);
}

function nightLength(size) {
  return SIZES[size].spectra * SIZES[size].cadence;
}

// Sky images and slit frames: one each per minute, a little after and half a
// minute after the full minute.
function imageTimes(size, offset) {
  const minutes = Math.ceil(nightLength(size) / MINUTE);
  return Array.from({ length: minutes }, (_, m) => NIGHT_START + m * MINUTE + offset);
}

// A burst: a Gaussian rise to its peak at `peak`, then an exponential decay.
function burst(f, peak, rise, decay) {
  return f < peak ? Math.exp(-(((peak - f) / rise) ** 2)) : Math.exp(-(f - peak) / decay);
}

// Pulsating patches switch on and off every few seconds; exposures of ten
// seconds and more catch them at random phases, so two incommensurate
// periods (in cycles per night) give an irregular flicker from frame to frame.
const PULSE_CYCLES = [41.3, 26.7];

function pulsation(f) {
  return Math.max(0, Math.sin(2 * Math.PI * f * PULSE_CYCLES[0]) + Math.sin(2 * Math.PI * f * PULSE_CYCLES[1] + 1.3)) / 2;
}

// Activity of the night as a fraction f of it (0 to 1): a quiet arc through
// the evening, slowly brightening, then a substorm breaking up at 38 % (a
// rapid brightening and a slower decay), pulsating patches after it, and a
// second, weaker substorm at 72 %. `energetic` drives the green line and
// the nitrogen bands: the arc's own light (`arc`) plus the patches'.
function activity(f) {
  const arc = 0.06 + 0.1 * burst(f, 0.37, 0.12, 0.01) + 0.95 * burst(f, 0.38, 0.012, 0.07) + 0.45 * burst(f, 0.72, 0.02, 0.06);
  const pulsating = f > 0.45 && f < 0.68 ? 0.3 * pulsation(f) : 0;
  // [O I] 630 nm lives about two minutes: it lags and lingers.
  const red = 0.12 + 0.55 * burst(f, 0.41, 0.03, 0.12) + 0.3 * burst(f, 0.75, 0.03, 0.1);
  // Proton aurora comes earlier in the evening, equatorward of the arc.
  const proton = 0.2 + 0.8 * Math.exp(-(((f - 0.2) / 0.12) ** 2));
  // Astronomical twilight fades at the start and returns at the end.
  const twilight = Math.exp(-f / 0.03) + 0.8 * Math.exp(-(1 - f) / 0.04);
  return { energetic: arc + pulsating, arc, pulsating, red, proton, twilight };
}

function nightFraction(size, time) {
  return Math.min(1, Math.max(0, (time - NIGHT_START) / nightLength(size)));
}

module.exports = {
  NIGHT_START, MINUTE, SIZES, WAVELENGTH_START, WAVELENGTH_END,
  fileStamp, isoTime, nightLength, imageTimes, activity, nightFraction,
};
