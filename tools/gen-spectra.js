// Reduced 1D auroral spectra, as the spectroscopy software of the field
// writes them: a float primary image with CRVAL1/CDELT1/CRPIX1 (now and then
// a binary table with WAVELENGTH and FLUX columns), calibrated in intensity
// (the instrument's response divided out), the auroral lines rising and
// fading with the night over the faint sky background, with the noise of
// the counts they came from.
"use strict";

const { imageUnit, binaryTableUnit } = require("./fits-writer");
const { createRandom, streamSeed } = require("./gen-random");
const { SIZES, WAVELENGTH_START, WAVELENGTH_END, NIGHT_START, fileStamp, isoTime, activity, nightFraction } = require("./gen-night");

// Detector counts per unit of intensity and second of exposure where the
// instrument's response is 1: what sets the noise of the calibrated values.
const COUNTS_PER_UNIT_SECOND = 12;
const READ_NOISE = 4;

// The sky between the lines: airglow continuum and scattered light, a few
// units, a little more under an active sky; twilight, bluer, on top of it.
const SKY_CONTINUUM = 2;
const AURORAL_CONTINUUM = 0.8;
const TWILIGHT = 2.2;

// [wavelength in Å, peak intensity at a driver level of 1, what drives it].
// At the quiet evening's level (about 0.06) the green line stays within the
// zoomed plot's few units; at a substorm's peak it reaches about 50.
const EMISSION_LINES = [
  [3914, 36, "energetic"], [4278, 16, "energetic"], [4709, 4, "energetic"],
  [4861, 1.2, "proton"], [5005, 1.5, "energetic"], [5200, 1.6, "red"],
  [5577, 52, "energetic"], [5755, 0.8, "energetic"], [5876, 0.6, "energetic"],
  [5890, 0.9, "airglow"], [5896, 0.6, "airglow"],
  [6300, 24, "red"], [6364, 8, "red"], [6563, 2.5, "proton"],
  [7774, 3, "energetic"], [8446, 5, "energetic"],
  // The grating's second order puts the blue N2+ bands at twice their wavelength.
  [7828, 36 * 0.04, "energetic"], [8556, 16 * 0.04, "energetic"],
];

// Heads of the N2 first positive bands, which degrade to the blue: the
// Δv = 3 sequence from (8,5) at 6394 Å, round Hα, and on to the red.
const N2_1PG_HEADS = [6394, 6468, 6544, 6623, 6705, 6788, 6875, 6962, 7053, 7143, 7235, 7504, 7621, 7750, 8712, 8872];
const N2_1PG_STRENGTH = 4;
const N2_1PG_WIDTH = 40;

const OH_LINES = 40;
const OH_START = 6800;

// A line's shape: a Gaussian of the instrument's resolution, kept only where
// it matters so that adding it costs a few dozen samples.
// A band's fall-off is kept as far as a line's (five of its widths), so
// that the band ends as smoothly as it does in the sky.
function lineProfile(wavelength, center, sigma, blueTail = 0) {
  const blueWidth = blueTail > 0 ? blueTail / 2 : sigma;
  const start = firstIndexAbove(wavelength, center - 5 * blueWidth);
  const values = [];
  for (let i = start; i < wavelength.length && wavelength[i] < center + 5 * sigma; i++) {
    const offset = wavelength[i] - center;
    // A band head: sharp on the red side, a long fall-off to the blue.
    const width = offset < 0 ? blueWidth : sigma;
    values.push(Math.exp(-0.5 * (offset / width) ** 2));
  }
  return { start, values: Float64Array.from(values) };
}

function firstIndexAbove(wavelength, value) {
  let i = 0;
  while (i < wavelength.length && wavelength[i] < value) i++;
  return i;
}

function instrumentResponse(lambda) {
  return Math.exp(-(((lambda - 6200) / 2800) ** 2)) * (1 - 0.5 * Math.exp(-(((lambda - WAVELENGTH_START) / 250) ** 2)));
}

// Everything about a spectrograph's spectra that does not change from one
// exposure to the next: its sampling, response and line shapes.
function createSpectrograph({ samples, fwhm, seed }) {
  const random = createRandom(seed);
  const cdelt = (WAVELENGTH_END - WAVELENGTH_START) / (samples - 1);
  const wavelength = Float64Array.from({ length: samples }, (_, i) => WAVELENGTH_START + i * cdelt);
  const sigma = fwhm / 2.3548;
  const lines = EMISSION_LINES.map(([center, strength, driver]) => ({ strength, driver, profile: lineProfile(wavelength, center, sigma) }));
  for (const head of N2_1PG_HEADS) {
    lines.push({ strength: N2_1PG_STRENGTH, driver: "energetic", profile: lineProfile(wavelength, head, sigma, N2_1PG_WIDTH) });
  }
  for (let i = 0; i < OH_LINES; i++) {
    const center = random.between(OH_START, WAVELENGTH_END);
    lines.push({ strength: random.between(0.2, 1), driver: "airglow", profile: lineProfile(wavelength, center, sigma) });
  }
  return {
    samples, cdelt, wavelength,
    response: Float64Array.from(wavelength, instrumentResponse),
    twilightColour: Float64Array.from(wavelength, (lambda) => (5000 / lambda) ** 2),
    lines,
  };
}

function lineDrive(driver, level) {
  return driver === "airglow" ? 1 : level[driver];
}

// The sky's intensity at each sample, before any noise: lines, bands,
// continuum and twilight at the night's level of activity.
function skyIntensity(spectrograph, level) {
  const { samples, twilightColour, lines } = spectrograph;
  const intensity = new Float64Array(samples);
  for (const { strength, driver, profile } of lines) {
    const amplitude = strength * lineDrive(driver, level);
    for (let j = 0; j < profile.values.length; j++) intensity[profile.start + j] += amplitude * profile.values[j];
  }
  const background = SKY_CONTINUUM + AURORAL_CONTINUUM * level.energetic;
  const twilight = TWILIGHT * level.twilight;
  for (let i = 0; i < samples; i++) intensity[i] += background + twilight * twilightColour[i];
  return intensity;
}

// One exposure, calibrated: the sky's intensity at each sample, with the
// photon and read noise of the counts it was measured from (largest where
// the response is low, at both ends) and now and then a cosmic-ray hit.
function exposeSpectrum(spectrograph, level, exptime, random) {
  const { samples, response } = spectrograph;
  const intensity = skyIntensity(spectrograph, level);
  const flux = new Float32Array(samples);
  for (let i = 0; i < samples; i++) flux[i] = intensity[i] + noiseSigma(intensity[i], response[i], exptime) * random.gaussian();
  if (random.uniform() < 0.05) {
    const hit = Math.floor(random.uniform() * samples);
    flux[hit] += random.between(300, 2000) / countsPerUnit(response[hit], exptime);
  }
  return flux;
}

function countsPerUnit(response, exptime) {
  return COUNTS_PER_UNIT_SECOND * exptime * response;
}

// The noise of a calibrated value: that of its counts, scaled back.
function noiseSigma(value, response, exptime) {
  const gain = countsPerUnit(response, exptime);
  return Math.sqrt(READ_NOISE ** 2 + Math.max(0, value * gain)) / gain;
}

function spectrumCards({ time, exptime, dateObs, instrument }) {
  const cards = [
    ["OBJECT", "Aurora", "Target"],
    ["INSTRUME", instrument, "Spectrograph"],
    ["OBSERVER", "Field station", "Observer"],
    ["SITE", "Skibotn", "Observation site"],
  ];
  if (dateObs) cards.push(["DATE-OBS", dateObs, "Date of observation start (UTC)"]);
  cards.push(["EXPTIME", exptime, "[s] Total time of exposure"], ["JD-OBS", 2440587.5 + time / 86400000, "JD start observation"]);
  return cards;
}

function linearAxisCards(spectrograph, crpix) {
  return [
    ["CRVAL1", spectrograph.wavelength[crpix - 1], "Coordinate at reference pixel"],
    ["CDELT1", spectrograph.cdelt, "Coordinate increment"],
    ["CRPIX1", crpix, "Reference pixel"],
    ["CUNIT1", "Angstrom", "Wavelength unit"],
    ["CTYPE1", "Wavelength", "Axis type"],
  ];
}

// The three layouts a spectrum comes in: one row of floats; several rows of
// which the first is the spectrum (with the sky and the error); a table.
function primarySpectrumFile(spectrograph, flux, cards, bitpix = -32, crpix = 1) {
  return imageUnit({ bitpix, axes: [flux.length], values: flux, cards: linearAxisCards(spectrograph, crpix).concat(cards) });
}

function multiRowSpectrumFile(spectrograph, flux, cards, exptime) {
  const rows = new Float32Array(flux.length * 3);
  rows.set(flux, 0);
  for (let i = 0; i < flux.length; i++) {
    rows[flux.length + i] = SKY_CONTINUUM;
    rows[2 * flux.length + i] = noiseSigma(flux[i], spectrograph.response[i], exptime);
  }
  const rowNames = [["BANDID1", "spectrum"], ["BANDID2", "sky"], ["BANDID3", "sigma"]];
  return imageUnit({ bitpix: -32, axes: [flux.length, 3], values: rows, cards: linearAxisCards(spectrograph, 1).concat(cards, rowNames) });
}

function tableSpectrumFile(spectrograph, flux, cards, datedInExtension) {
  const primaryCards = datedInExtension ? cards.filter(([keyword]) => keyword !== "DATE-OBS") : cards;
  const extensionCards = datedInExtension ? cards.filter(([keyword]) => keyword === "DATE-OBS") : [];
  return Buffer.concat([
    imageUnit({ bitpix: 8, axes: [], cards: primaryCards }),
    binaryTableUnit({
      extname: "SPECTRUM",
      cards: extensionCards,
      columns: [
        { name: "WAVELENGTH", format: "D", unit: "Angstrom", values: spectrograph.wavelength },
        { name: "FLUX", format: "E", values: flux },
      ],
    }),
  ]);
}

// The acquisition software's spectra of the night: obs_YYYYMMDD_HHMMSS_1d.fits.
function mainSpectra(sizeName, seed) {
  const size = SIZES[sizeName];
  const random = createRandom(streamSeed(seed, "spectra"));
  const spectrograph = createSpectrograph({ samples: size.samples, fwhm: 7, seed: streamSeed(seed, "spectrograph") });
  const exptime = size.cadence / 1000 - 2;
  const files = [];
  for (let k = 0; k < size.spectra; k++) {
    const time = NIGHT_START + k * size.cadence + Math.floor(random.uniform() * 400);
    const level = activity(nightFraction(sizeName, time));
    const flux = exposeSpectrum(spectrograph, level, exptime, random);
    // Now and then the header lost its date: the file name still tells the time.
    const dateObs = k % 13 === 7 ? null : isoTime(time);
    const cards = spectrumCards({ time, exptime, dateObs, instrument: "LHIRES III 600" });
    files.push({ name: `obs_${fileStamp(time)}_1d.fits`, bytes: mainSpectrumBytes(k, spectrograph, flux, cards, exptime) });
  }
  return files;
}

function mainSpectrumBytes(k, spectrograph, flux, cards, exptime) {
  if (k % 9 === 4) return tableSpectrumFile(spectrograph, flux, cards, k % 27 === 4);
  if (k % 50 === 25) return multiRowSpectrumFile(spectrograph, flux, cards, exptime);
  return primarySpectrumFile(spectrograph, flux, cards);
}

// specINTI's stacked spectra, numbered @spectro-1.fits, @spectro-2.fits...:
// doubles, the reference pixel in the middle, dates now and then with a zone.
function specintiSpectra(sizeName, seed) {
  const size = SIZES[sizeName];
  const random = createRandom(streamSeed(seed, "specinti"));
  const spectrograph = createSpectrograph({ samples: size.samples, fwhm: 5, seed: streamSeed(seed, "specinti-spectrograph") });
  const exptime = size.specintiCadence / 1000 - 10;
  const crpix = size.samples / 2;
  const files = [];
  for (let n = 1; n <= size.specintiSpectra; n++) {
    const time = NIGHT_START + 90000 + (n - 1) * size.specintiCadence;
    const level = activity(nightFraction(sizeName, time));
    const flux = exposeSpectrum(spectrograph, level, exptime, random);
    const dateObs = isoTime(time, false) + (n % 3 === 0 ? "Z" : "");
    const cards = spectrumCards({ time, exptime, dateObs, instrument: "Alpy 600" }).concat([["SOFTWARE", "specINTI", "Reduction software"]]);
    files.push({ name: `@spectro-${n}.fits`, bytes: primarySpectrumFile(spectrograph, Float64Array.from(flux), cards, -64, crpix) });
  }
  return files;
}

module.exports = { mainSpectra, specintiSpectra, createSpectrograph, skyIntensity, exposeSpectrum, EMISSION_LINES };
