"""The anchor of the frame change: a matplotlib loop that redraws a
two-panel figure (the full spectrum and a zoom on its faint part) for each
of the night's first spectra, as a script would step through them. The
spectra are read first; only the redraws are timed.
Usage: python3 bench/redraw_matplotlib.py FOLDER FRAMES
Prints {"frames": N, "ms": [..]} as JSON."""
import json
import os
import re
import sys
import time
import warnings

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
from astropy.io import fits  # noqa: E402

SPECTRO = re.compile(r"^obs_\d{8}_\d{6}_1d\.fits$")


def spectrum(path):
    """Wavelengths and fluxes of a primary image; None for the night's
    deliberately unusable files."""
    try:
        with fits.open(path, memmap=False) as hdus:
            header, flux = hdus[0].header, np.asarray(hdus[0].data, dtype=float).reshape(-1)
            return header["CRVAL1"] + (np.arange(flux.size) - (header.get("CRPIX1", 1) - 1)) * header["CDELT1"], flux
    except Exception:
        return None


def spectra(folder, count):
    names = sorted(name for name in os.listdir(folder) if SPECTRO.search(name))
    read = (spectrum(os.path.join(folder, name)) for name in names)
    usable = (pair for pair in read if pair is not None)
    return [pair for _, pair in zip(range(count), usable)]


def main():
    folder, frames = sys.argv[1], int(sys.argv[2])
    warnings.simplefilter("ignore")
    loaded = spectra(folder, frames + 1)
    figure, (full, zoom) = plt.subplots(2, 1, figsize=(12.8, 8), dpi=100)
    lines = [axes.plot(*loaded[0], linewidth=1)[0] for axes in (full, zoom)]
    full.set_ylim(-5, max(float(np.nanmax(flux)) for _, flux in loaded) + 5)
    zoom.set_ylim(-0.5, 6.5)
    figure.canvas.draw()
    times = []
    for wavelength, flux in loaded[1:]:
        started = time.perf_counter()
        for line, axes in zip(lines, (full, zoom)):
            line.set_data(wavelength, flux)
            axes.set_xlim(wavelength[0], wavelength[-1])
        figure.canvas.draw()
        times.append((time.perf_counter() - started) * 1000)
    print(json.dumps({"frames": len(times), "ms": times}))


main()
