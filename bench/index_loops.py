"""The night's spectra read one after another in Python, as a script would:
the references that the index built through the host is held against. With
astropy or with fitsio (a loop over CFITSIO, the C library), each spectrum
taken as the index takes it; with "bytes", each file's bytes read and
nothing else.
Usage: python3 bench/index_loops.py astropy|fitsio|bytes FOLDER RUNS
Prints {"spectra": N, "failed": M, "seconds": [..]} as JSON."""
import json
import os
import re
import sys
import time
import warnings

import numpy as np

SPECTRO = re.compile(r"_1d.*\.fits$|^@spectro.*\.fits$", re.IGNORECASE)
NO_SPECTRUM = "No 1D spectrum (primary image or WAVELENGTH/FLUX table)"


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


def taken(primary_header, found):
    """DATE-OBS, EXPTIME, the largest flux and the arrays, as the index keeps them."""
    if found is None:
        raise ValueError(NO_SPECTRUM)
    header, wavelength, flux = found
    numbers = flux[~np.isnan(flux)]
    peak = float(numbers.max()) if numbers.size else 0.0
    return (keyword("DATE-OBS", primary_header, header), keyword("EXPTIME", primary_header, header),
            peak, np.asarray(wavelength), np.asarray(flux))


def first_row(image):
    return image.reshape(-1, image.shape[-1])[0]


def astropy_spectrum(path):
    """The primary image, else a WAVELENGTH/FLUX table."""
    from astropy.io import fits
    with fits.open(path, memmap=False) as hdus:
        primary = hdus[0]
        found = None
        if primary.data is not None and primary.data.size:
            flux = first_row(primary.data)
            found = (primary.header, wavelengths(primary.header, flux.size), flux)
        else:
            for hdu in hdus[1:]:
                columns = getattr(hdu, "columns", None)
                if columns is not None and {"WAVELENGTH", "FLUX"} <= set(columns.names):
                    found = (hdu.header, hdu.data["WAVELENGTH"], hdu.data["FLUX"])
                    break
        return taken(primary.header, found)


def fitsio_spectrum(path):
    import fitsio
    with fitsio.FITS(path) as hdus:
        primary = hdus[0].read_header()
        image = hdus[0].read() if hdus[0].has_data() else None
        found = None
        if image is not None and image.size:
            flux = first_row(image)
            found = (primary, wavelengths(primary, flux.size), flux)
        else:
            for hdu in hdus[1:]:
                if hdu.get_exttype() in ("BINARY_TBL", "ASCII_TBL") and {"WAVELENGTH", "FLUX"} <= set(hdu.get_colnames()):
                    data = hdu.read(columns=["WAVELENGTH", "FLUX"])
                    found = (hdu.read_header(), data["WAVELENGTH"], data["FLUX"])
                    break
        return taken(primary, found)


def file_bytes(path):
    with open(path, "rb") as file:
        return file.read()


READERS = {"astropy": astropy_spectrum, "fitsio": fitsio_spectrum, "bytes": file_bytes}


def build(read, folder, names):
    spectra, failed = [], 0
    for name in names:
        try:
            spectra.append(read(os.path.join(folder, name)))
        except Exception:
            failed += 1
    return len(spectra), failed


def main():
    warnings.simplefilter("ignore")  # the night's deliberately cut file is expected to fail
    read, folder, runs = READERS[sys.argv[1]], sys.argv[2], int(sys.argv[3])
    names = [name for name in os.listdir(folder) if SPECTRO.search(name)]
    seconds = []
    for _ in range(runs):
        started = time.perf_counter()
        count, failed = build(read, folder, names)
        seconds.append(time.perf_counter() - started)
    print(json.dumps({"spectra": count, "failed": failed, "seconds": seconds}))


main()
