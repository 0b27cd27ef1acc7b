"""The night's spectra read one after another with astropy, as a Python
script would: the reference that the index built through the host is held
against. Usage: python3 bench/index_astropy.py FOLDER RUNS
Prints {"spectra": N, "failed": M, "seconds": [..]} as JSON."""
import json
import os
import re
import sys
import time
import warnings

import numpy as np
from astropy.io import fits

SPECTRO = re.compile(r"_1d.*\.fits$|^@spectro.*\.fits$", re.IGNORECASE)


def keyword(name, *headers):
    for header in headers:
        if header.get(name) is not None:
            return header[name]
    return None


def wavelengths(header, count):
    crval = header.get("CRVAL1", 0.0)
    cdelt = header.get("CDELT1", 1.0)
    crpix = header.get("CRPIX1", 1.0)
    return crval + (np.arange(count) - (crpix - 1)) * cdelt


def spectrum(path):
    """Wavelengths, fluxes, DATE-OBS, EXPTIME and the largest flux, as the
    index takes them: the primary image, else a WAVELENGTH/FLUX table."""
    with fits.open(path, memmap=False) as hdus:
        primary = hdus[0]
        found = None
        if primary.data is not None and primary.data.size:
            flux = primary.data.reshape(-1, primary.data.shape[-1])[0]
            found = (primary.header, wavelengths(primary.header, flux.size), flux)
        else:
            for hdu in hdus[1:]:
                columns = getattr(hdu, "columns", None)
                if columns is not None and {"WAVELENGTH", "FLUX"} <= set(columns.names):
                    found = (hdu.header, hdu.data["WAVELENGTH"], hdu.data["FLUX"])
                    break
        if found is None:
            raise ValueError("No 1D spectrum (primary image or WAVELENGTH/FLUX table)")
        header, wavelength, flux = found
        numbers = flux[~np.isnan(flux)]
        peak = float(numbers.max()) if numbers.size else 0.0
        return (keyword("DATE-OBS", primary.header, header), keyword("EXPTIME", primary.header, header),
                peak, np.asarray(wavelength), np.asarray(flux))


def build(folder, names):
    spectra, failed = [], 0
    for name in names:
        try:
            spectra.append(spectrum(os.path.join(folder, name)))
        except Exception:
            failed += 1
    return len(spectra), failed


def main():
    warnings.simplefilter("ignore")  # the night's deliberately cut file is expected to fail
    folder, runs = sys.argv[1], int(sys.argv[2])
    names = [name for name in os.listdir(folder) if SPECTRO.search(name)]
    seconds = []
    for _ in range(runs):
        started = time.perf_counter()
        count, failed = build(folder, names)
        seconds.append(time.perf_counter() - started)
    print(json.dumps({"spectra": count, "failed": failed, "seconds": seconds}))


main()
