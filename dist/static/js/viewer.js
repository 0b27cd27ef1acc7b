// QUELMO Viewer: the viewer state shared by the page's controls, plots and panels.

let index = [];             // frame sequence: the SpectrumItems of the spectra folder shown
let current = 0;            // 0-based position of the frame last requested for display
let playing = false;        // playback is on
let playTimer = null;       // pending playback timer
let playGen = 0;            // playback generation, raised by every stop
let playSpeed = 1000;       // milliseconds per frame, one of PLAY_SPEEDS
let plotFullInit = false;   // the full plot exists in spectrum-full
let plotZoomInit = false;   // the zoomed plot exists in spectrum-zoom
let showLines = false;      // line overlays shown (not remembered between visits)
let fullYMax = 65;          // top of the full plot's intensity axis for this spectra folder
let wlMin = 0;              // wavelength (Å) of the first sample of the frame on screen
let wlMax = Infinity;       // wavelength (Å) of the last sample of the frame on screen
let skyHigh = 100;          // white level of the sky image, 20 to 255
let showSlit = true;        // the slit inset is wanted (cb-slit)
let loopEnabled = false;    // the loop is on
let loopStart = 0;          // 0-based first frame of the loop range
let loopEnd = 0;            // 0-based last frame of the loop range
let dataset = null;         // the open Dataset
let indexGen = 0;           // spectra-folder switch generation; older index results are dropped
let skippedCount = 0;       // unreadable spectra skipped in the current folder
