// Engine-neutral part of the FITS reader and slit renderer benchmark: a plain
// script, loaded after fits.js and slit.js into Node's vm or the jsc shell.
// fitsSlitBench(frame, spectra, now) times each step on the given file bytes
// and returns the medians in milliseconds; `now` gives the time in ms.

const FITS_SLIT_RUNS = 10;
const FITS_SLIT_WARMUPS = 2;

// Times of FITS_SLIT_RUNS runs after the warm-up runs, fastest first.
function fitsSlitTimes(now, run) {
  for (let i = 0; i < FITS_SLIT_WARMUPS; i++) run();
  const times = [];
  for (let i = 0; i < FITS_SLIT_RUNS; i++) {
    const start = now();
    run();
    times.push(now() - start);
  }
  return times.sort((a, b) => a - b);
}

function fitsSlitMedian(now, run) {
  const times = fitsSlitTimes(now, run);
  return (times[(FITS_SLIT_RUNS - 1) >> 1] + times[FITS_SLIT_RUNS >> 1]) / 2;
}

// One spectrum file read as the spectrum index reads it: the primary image,
// else the WAVELENGTH and FLUX columns of the first table that has both.
function fitsSlitSpectrum(bytes) {
  const hdus = readFitsHdus(bytes);
  const flux = readFitsImage(bytes, hdus[0]);
  if (flux !== null) return flux.length;
  for (let i = 1; i < hdus.length; i++) {
    const wavelength = readFitsColumn(bytes, hdus[i], "WAVELENGTH");
    if (wavelength !== null) return wavelength.length + readFitsColumn(bytes, hdus[i], "FLUX").length;
  }
  return 0;
}

function fitsSlitBench(frame, spectra, now) {
  const hdu = readFitsHdus(frame)[0];
  const pixels = new Int16Array(frame.buffer, frame.byteOffset + hdu.dataOffset, hdu.dataSize / 2);
  let sink = 0;
  const result = {
    plainPass: fitsSlitMedian(now, () => {
      let sum = 0;
      for (let i = 0; i < pixels.length; i++) sum += pixels[i];
      sink += sum;
    }),
    // What renderSlitPreview allocates and fills: the binned phases and the RGBA bytes.
    freshMemory: fitsSlitMedian(now, () => {
      const pixels = (hdu.header.NAXIS1 >> 2) * (hdu.header.NAXIS2 >> 2);
      sink += new Float32Array(pixels * 4).fill(1)[0] + new Uint8ClampedArray(pixels * 4).fill(1)[0];
    }),
    walk: fitsSlitMedian(now, () => { sink += readFitsHdus(frame).length; }),
    storedRead: fitsSlitMedian(now, () => { sink += readFitsStoredImage(frame, hdu).length; }),
    bin: fitsSlitMedian(now, () => { sink += binFitsImage(frame, hdu, 4, 2).width; }),
    renderTimes: fitsSlitTimes(now, () => { sink += renderSlitPreview(frame).width; }),
    spectra: fitsSlitMedian(now, () => {
      for (let i = 0; i < spectra.length; i++) sink += fitsSlitSpectrum(spectra[i]);
    }),
  };
  const times = result.renderTimes;
  result.render = (times[(FITS_SLIT_RUNS - 1) >> 1] + times[FITS_SLIT_RUNS >> 1]) / 2;
  result.sink = sink;
  return result;
}
