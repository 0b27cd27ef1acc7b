// QUELMO Viewer: the viewer. Its sections follow a frame to the screen: the
// shared state, opening a session, moving through its frames, drawing a
// frame with its info line, the line overlays over it, the sky and slit
// panels beside it, and last the start-up that wires them to the page. Needs
// fits.js, slit.js and dataset.js for the session, sky-line.js for the
// slit's place on the sky image, theme.js for the plots' colours and font,
// lines.js for the lines of the overlays and trace.js for the trace the
// plots are handed; the night overview (overview.js) with its keogram
// (keogram.js), the time field (time-field.js), the exports (export.js)
// and the line measurement (measure.js) hook in where it calls them.
"use strict";

// ---- Viewer state ----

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
let skippedCount = 0;       // the folder's unreadable spectra and the session's undecodable sky images
let skippedFiles = [];      // their failure lines, "name: reason"
let lineFilter = null;      // order and species toggles of the overlays, read at start-up
let slitTimer = null;       // pending slit-load timer
let slitShown;              // slit entry the inset shows; null: "no slit frame"; undefined: cleared
let shownItem = null;       // SpectrumItem whose spectrum the plots show

function byId(id) {
  return document.getElementById(id);
}

// The leading whole number of a field's text ("2.5" reads 2), or NaN.
function leadingInt(text) {
  return parseInt(text, 10);
}

function clamp(value, low, high) {
  return Math.min(Math.max(value, low), high);
}

const ISOLATE_START = "\u2068";  // first strong isolate
const ISOLATE_END = "\u2069";    // pop directional isolate

// A file or folder name set apart from the text around it, so that its own
// direction marks (a right-to-left override) end with it. A closing mark of
// the name's own that would end the isolation early gets an opener of its
// own, and openers left open in the name are closed.
function isolated(name) {
  let open = 0;
  let strays = 0;
  for (const char of name) {
    if (char >= "\u2066" && char <= ISOLATE_START) open += 1;
    else if (char === ISOLATE_END && open > 0) open -= 1;
    else if (char === ISOLATE_END) strays += 1;
  }
  return ISOLATE_START.repeat(1 + strays) + name + ISOLATE_END.repeat(1 + open);
}

// ---- Opening a session ----

const DIALOG_TITLE = "Choose the session folder";
const PICKER_ID = "quelmo-session";
const CHOSEN_FILES_NAME = "the chosen files";
const FILES_NOTE = "This browser picks files, not folders: choose the session's files together " +
  "(its 1D spectra with the sky images and slit frames beside them). Chrome, Edge and Firefox pick the whole folder.";

function inHost() {
  return typeof window.hostBridge === "object" && window.hostBridge !== null;
}

function setStatus(text) {
  byId(byId("welcome").hidden ? "info" : "welcome-status").textContent = text;
}

async function init() {
  if (inHost()) {
    startInHost();
    return;
  }
  if (typeof window.showDirectoryPicker !== "function") {
    if (!folderInputPicksFolders()) offerFileInput();
    return;
  }
  const handle = await loadLastHandle();
  if (!handle) return;
  let state;
  try {
    state = await handle.queryPermission({ mode: "read" });
  } catch {
    return;
  }
  if (state === "granted") {
    await openHandle(handle);
    return;
  }
  showReopen(handle.name, () => reopenHandle(handle));
}

// Why the host loaded the page again, by the key in its address.
const PAGE_STOP_REASONS = new Map([
  ["crashed", "crashed or killed"],
  ["memory", "out of memory"],
  ["ended", "ended by the viewer"],
]);

// A folder given to the program at its start opens as if it had been picked;
// otherwise the remembered one is only offered. So it is after the page's
// process stopped (what it showed may have stopped it): the user says
// whether to open it again.
function startInHost() {
  const stopped = new URLSearchParams(location.search).get("stopped");
  if (stopped !== null) {
    const reason = PAGE_STOP_REASONS.get(stopped) ?? "for an unknown reason";
    setStatus("The viewer's page stopped (" + reason + ") and was reloaded.");
  }
  const launched = window.hostBridge.launchFolder;
  if (stopped === null && typeof launched === "string" && launched !== "") {
    saveLastPath(launched);
    openPath(launched);
    return;
  }
  const path = loadLastPath();
  if (path) showReopen(pathName(path), () => openPath(path));
}

// The browser grants the request only in answer to a click.
async function reopenHandle(handle) {
  let answer;
  try {
    answer = await handle.requestPermission({ mode: "read" });
  } catch {
    return;
  }
  if (answer === "granted") await openHandle(handle);
}

function showReopen(name, reopen) {
  const button = byId("btn-reopen");
  button.textContent = "Reopen “" + isolated(name) + "”";
  button.onclick = reopen;
  button.hidden = false;
}

async function openFolder() {
  if (inHost()) {
    await pickHostFolder();
  } else if (typeof window.showDirectoryPicker !== "function") {
    byId("dir-input").click();
  } else {
    await pickDirectoryHandle();
  }
}

async function pickHostFolder() {
  const last = loadLastPath();
  const options = { directory: true, title: DIALOG_TITLE };
  if (last) options.defaultPath = pathParent(last);
  const path = await window.hostBridge.dialog.open(options);
  if (typeof path !== "string" || path === "") return;
  saveLastPath(path);
  await openPath(path);
}

async function pickDirectoryHandle() {
  let handle;
  try {
    handle = await window.showDirectoryPicker({ id: PICKER_ID });
  } catch (error) {
    if (error && error.name === "AbortError") return;
    byId("dir-input").click();
    return;
  }
  saveLastHandle(handle);
  await openHandle(handle);
}

function openHandle(handle) {
  return openListed(handle.name, () => listHandleEntries(handle));
}

function openPath(path) {
  return openListed(pathName(path), () => listPathEntries(path));
}

async function openListed(name, listEntries) {
  setStatus("Reading “" + isolated(name) + "”…");
  try {
    await openDataset(name, await listEntries());
  } catch (error) {
    setStatus("Could not read “" + isolated(name) + "”: " + failureMessage(error));
  }
}

// WebKit's browsers open a file dialog for the folder input, and some
// browsers have no folder input at all.
function folderInputPicksFolders() {
  const agent = navigator.userAgent;
  const webKit = /AppleWebKit\//.test(agent) && !/(Chrome|Chromium|Edg)\//.test(agent);
  return "webkitdirectory" in HTMLInputElement.prototype && !webKit;
}

// There the input takes the session's files, picked together, and the
// welcome screen says so.
function offerFileInput() {
  const input = byId("dir-input");
  input.removeAttribute("webkitdirectory");
  input.multiple = true;
  const note = document.createElement("p");
  note.id = "files-note";
  note.className = "welcome-hint";
  note.textContent = FILES_NOTE;
  document.querySelector(".welcome-box").append(note);
}

function openFromInput(input) {
  const files = input.files;
  if (!files || files.length === 0) return;
  // Files picked without their folder have no relative path.
  const name = files[0].webkitRelativePath.split("/")[0] || CHOSEN_FILES_NAME;
  openDataset(name, listFileListEntries(files)).catch((error) => console.error(error));
  input.value = "";
}

async function openDataset(name, entries) {
  const opened = createDataset(name, entries);
  if (opened.dirs.length === 0) {
    setStatus("No 1D spectrum (*_1d*.fits or @spectro*.fits) in “" + isolated(name) + "” or its subfolders.");
    return;
  }
  if (dataset) releaseDataset(dataset);
  dataset = opened;
  updateSlitPanel();
  fillDirSelect(opened);
  const shown = await switchDir(opened.dirs[0]);
  const empty = shown && index.length === 0;
  if (shown) await shown.frameOne;
  hideWelcome();
  // Written while the overlay still stood; repeated where the user now looks.
  if (empty) setStatus(noReadableStatus(opened, opened.dirs[0]));
}

// The welcome goes in the task that draws the first frame (drawFrame), so
// that the window's first paint without it shows that frame, not an empty
// viewer; otherwise once the opening's frame 1 is drawn or given up.
function hideWelcome() {
  const welcome = byId("welcome");
  if (!welcome.hidden) welcome.hidden = true;
}

function fillDirSelect(opened) {
  const select = byId("dir-select");
  select.replaceChildren(...opened.dirs.map((dir) => new Option(isolated(dirLabel(opened, dir)), dir)));
  select.hidden = false;
}

function noReadableStatus(opened, dir) {
  return "No readable spectrum in " + isolated(dirLabel(opened, dir)) + ".";
}

// Resolves once the folder's index is ready: null when a later switch
// overtook it, else with `frameOne`, the drawing of its frame 1, settled
// once that is on screen or given up (at once for a folder without frames).
async function switchDir(dir) {
  const gen = ++indexGen;
  const opened = dataset;
  if (!opened.indexes.has(dir)) earlySky = firstSkyGuess(opened, dir);
  const label = isolated(dirLabel(opened, dir));
  const progress = pacedProgress((done, total) => {
    if (gen === indexGen) setStatus("Indexing " + label + ": " + done + " / " + total);
  });
  let folderIndex;
  try {
    folderIndex = await getIndex(opened, dir, progress.update);
  } finally {
    progress.finish();
  }
  if (gen !== indexGen) return null;
  if (folderIndex.failed.length > 0) console.warn("Unreadable spectra skipped:", folderIndex.failed);
  byId("dir-select").value = dir;
  index = folderIndex.spectra;
  skippedFiles = [...folderIndex.failed, ...keogramFailures(opened)];
  skippedCount = skippedFiles.length;
  closeSkippedList();
  fullYMax = Math.ceil(folderIndex.global_max_flux) + 5;
  sizeControls(index.length);
  clearFrameDisplay();
  // The overview of a night takes longer to build than frame 1 to draw:
  // it follows frame 1 on screen, unless a later switch came first.
  const showOverview = () => {
    if (gen === indexGen) overviewFolderShown(folderIndex);
  };
  if (index.length > 0) {
    const frameOne = loadFrame(0);
    frameOne.then(() => afterNextPaint(showOverview));
    return { frameOne };
  }
  emptyPlots();
  setStatus(noReadableStatus(opened, dir));
  showOverview();
  return { frameOne: Promise.resolve() };
}

// Progress shown at most once every PROGRESS_INTERVAL ms, the last count
// always: every status written repaints the page, and with a folder's plots
// on screen a repaint each animation frame cost more than the reading.
const PROGRESS_INTERVAL = 100;

function pacedProgress(show) {
  let counts = null;
  let timer = null;
  const write = () => {
    timer = null;
    show(...counts);
  };
  return {
    update: (...latest) => {
      counts = latest;
      if (timer === null) timer = setTimeout(write, PROGRESS_INTERVAL);
    },
    finish: () => {
      if (timer === null) return;
      clearTimeout(timer);
      write();
    },
  };
}

// The navigation controls for a sequence of n frames.
function sizeControls(n) {
  for (const id of ["loop-start", "loop-end", "frame-jump"]) byId(id).max = n;
  byId("loop-start").value = 1;
  byId("loop-end").value = n;
  loopStart = 0;
  loopEnd = Math.max(0, n - 1);
  byId("frame-count").textContent = "/ " + n;
  const timeline = byId("timeline");
  timeline.max = Math.max(1, n);
  timeline.value = 1;
  timeline.disabled = n < 2;
  drawLoopRange();
}

// A new folder starts from fresh views, so no zoom carries over into it.
// The plots keep their last trace until the folder's first frame replaces
// it whole: drawing them empty in between cost a plot rebuilt for nothing,
// whose memory the web view kept, on every switch.
function clearFrameDisplay() {
  current = 0;
  plotFullInit = false;
  plotZoomInit = false;
  forgetPlots();
  clearSkyImage();
  drawSlit(null, null);
}

// ---- Navigation and playback ----

const PLAY_SPEEDS = [4000, 2000, 1000, 500, 333, 200, 100];
const SPEED_FORMAT = new Intl.NumberFormat("en-US", { maximumFractionDigits: 2 });

function isPosition(i) {
  return Number.isInteger(i) && i >= 0 && i < index.length;
}

function navigate(delta) {
  const target = current + delta;
  if (isPosition(target)) loadFrame(target);
}

function jumpToFrame() {
  const field = byId("frame-jump");
  const target = leadingInt(field.value) - 1;
  if (isPosition(target)) loadFrame(target);
  else field.value = current + 1;
}

function togglePlay() {
  if (movieRunning()) return;
  playing = !playing;
  const button = byId("btn-play");
  button.textContent = playing ? "⏸ Pause" : "▶ Play";
  button.classList.toggle("active", playing);
  if (playing) {
    if (loopEnabled && (current < loopStart || current > loopEnd)) loadFrame(loopStart);
    startPlayback();
  } else {
    stopPlayback();
  }
  updateSlitPanel();
  scheduleSlit(0);
}

function stopPlayback() {
  clearTimeout(playTimer);
  playTimer = null;
  playGen += 1;
}

// Each step is scheduled only once the previous frame is on screen, so a
// slow frame delays playback instead of being skipped.
function startPlayback() {
  stopPlayback();
  const gen = playGen;
  async function step() {
    playTimer = null;
    const started = performance.now();
    try {
      await playStep();
    } catch (error) {
      console.error(error);
    }
    if (playGen !== gen) return;
    playTimer = setTimeout(step, Math.max(0, playSpeed - (performance.now() - started)));
  }
  playTimer = setTimeout(step, playSpeed);
}

function playStep() {
  if (loopEnabled) return loadFrame(current < loopEnd ? current + 1 : loopStart);
  return loadFrame(current < index.length - 1 ? current + 1 : 0);
}

function setSpeed(step) {
  playSpeed = PLAY_SPEEDS[step];
  byId("speed-val").textContent = SPEED_FORMAT.format(1000 / playSpeed) + " fps";
  byId("speed-down").disabled = step === 0;
  byId("speed-up").disabled = step === PLAY_SPEEDS.length - 1;
  if (playing) startPlayback();
}

function changeSpeed(delta) {
  const step = PLAY_SPEEDS.indexOf(playSpeed) + delta;
  if (step >= 0 && step < PLAY_SPEEDS.length) setSpeed(step);
}

function toggleLoop(checked) {
  loopEnabled = checked;
  byId("loop-start").disabled = !checked;
  byId("loop-end").disabled = !checked;
  if (checked) updateLoop();
  else drawLoopRange();
}

function updateLoop() {
  const last = index.length - 1;
  const startField = byId("loop-start");
  const endField = byId("loop-end");
  const start = leadingInt(startField.value);
  const end = leadingInt(endField.value);
  loopStart = clamp(Number.isNaN(start) ? 0 : start - 1, 0, Math.max(0, last));
  loopEnd = Math.max(Math.min(Number.isNaN(end) ? 0 : end - 1, last), loopStart);
  startField.value = loopStart + 1;
  endField.value = loopEnd + 1;
  drawLoopRange();
}

function setLoopBound(id) {
  byId(id).value = current + 1;
  byId("cb-loop").checked = true;
  toggleLoop(true);
}

function drawLoopRange() {
  const span = Math.max(1, index.length - 1);
  const timeline = byId("timeline");
  timeline.style.setProperty("--loop-from", loopEnabled ? (loopStart / span) * 100 + "%" : "0%");
  timeline.style.setProperty("--loop-to", loopEnabled ? (loopEnd / span) * 100 + "%" : "0%");
  overviewLoopChanged();
}

function hasFrames() {
  return index.length > 0;
}

function focusFrameField() {
  const field = byId("frame-jump");
  field.focus();
  field.select();
}

// A jump of PAGE_STEP frames stops at either end of the sequence.
const PAGE_STEP = 10;

function stepTo(target) {
  if (hasFrames()) loadFrame(clamp(target, 0, index.length - 1));
}

// The keys, a row each as the help overlay and the README list them: what
// is pressed, what it does, and the action of each key value it stands for
// (a small letter stands for its capital as well); modifiers are not looked
// at. A row without actions is handled before the table (Escape) or is a
// gesture. The keys of a `preventsDefault` row do not also scroll the page
// or reach a control.
const KEY_TABLE = [
  { keys: "← →", does: "previous / next frame",
    actions: { ArrowLeft: () => navigate(-1), ArrowRight: () => navigate(1) } },
  { keys: "Home End", does: "first / last frame", preventsDefault: true,
    actions: { Home: () => stepTo(0), End: () => stepTo(index.length - 1) } },
  { keys: "Page Up, Page Down", does: "ten frames back / on, stopping at the first and last", preventsDefault: true,
    actions: { PageUp: () => stepTo(current - PAGE_STEP), PageDown: () => stepTo(current + PAGE_STEP) } },
  { keys: "Space", does: "play / pause", preventsDefault: true, actions: { " ": () => togglePlay() } },
  { keys: "+ -", does: "faster / slower (0.25 to 10 frames per second)",
    actions: { "+": () => changeSpeed(1), "-": () => changeSpeed(-1) } },
  { keys: "G", does: "type a frame number, then Enter (Escape puts the current one back)", preventsDefault: true,
    actions: { g: () => focusFrameField() } },
  { keys: "T", does: "type a time of day in UTC (HH:MM or HH:MM:SS), then Enter", preventsDefault: true,
    actions: { t: () => focusTimeField() } },
  { keys: "I, O", does: "loop from / to the current frame",
    actions: {
      i: () => {
        if (hasFrames()) setLoopBound("loop-start");
      },
      o: () => {
        if (hasFrames()) setLoopBound("loop-end");
      },
    } },
  { keys: "L", does: "emission-line overlays (orders and species in the ▾ menu)",
    actions: { l: () => toggleLines(!showLines) } },
  { keys: "S", does: "slit-camera inset, when the session has slit frames",
    actions: {
      s: () => {
        if (!byId("slit-toggle").hidden) toggleSlit(!showSlit);
      },
    } },
  { keys: "R", does: "reset the plots' zoom", actions: { r: () => resetZoom() } },
  { keys: "Shift + drag", does: "measure the line in a wavelength range of either plot", actions: {} },
  { keys: "? F1", does: "this list of keys", preventsDefault: true, actions: { "?": () => toggleHelp(), F1: () => toggleHelp() } },
  { keys: "Escape", does: "close this list, the measurement and the Lines menu; leave a field", actions: {} },
];
const KEY_ACTIONS = Object.fromEntries(KEY_TABLE.flatMap((row) => Object.entries(row.actions)));
const KEYS_WITHOUT_DEFAULT = new Set(KEY_TABLE.filter((row) => row.preventsDefault).flatMap((row) => Object.keys(row.actions)));

// The help overlay lists KEY_TABLE; opened by ? or F1, closed by them again,
// by Escape or by a click outside its box.
function buildHelp() {
  byId("help-keys").replaceChildren(...KEY_TABLE.map((row) => {
    const line = document.createElement("tr");
    const keys = document.createElement("th");
    keys.textContent = row.keys;
    const does = document.createElement("td");
    does.textContent = row.does;
    line.append(keys, does);
    return line;
  }));
}

function toggleHelp(open) {
  const help = byId("help");
  help.hidden = !(open === undefined ? help.hidden : open);
}

function closeHelpOutside(event) {
  if (event.target === byId("help")) toggleHelp(false);
}

// What Escape closes wherever the focus is.
function closeTransients() {
  toggleLinesMenu(false);
  closeSkippedList();
  toggleHelp(false);
  closeMeasure();
}

// A focused checkbox keeps only Space; other fields keep every key.
function isTypedIntoField(target, key) {
  if (!(target instanceof Element)) return false;
  if (target.tagName === "INPUT" && target.type === "checkbox") return key === " ";
  return target.tagName === "INPUT" || target.tagName === "SELECT" || target.tagName === "TEXTAREA";
}

function shortcutKey(key) {
  return key.length === 1 ? key.toLowerCase() : key;
}

function onKeyDown(event) {
  if (event.key === "Escape") closeTransients();
  if (isTypedIntoField(event.target, event.key)) {
    if (event.key === "Escape") event.target.blur();
    return;
  }
  const key = shortcutKey(event.key);
  const action = KEY_ACTIONS[key];
  if (!action) return;
  if (KEYS_WITHOUT_DEFAULT.has(key)) event.preventDefault();
  action();
}

// ---- Drawing a frame ----

const FULL_Y_MIN = -5;
const ZOOM_Y_MIN = -0.5;
const ZOOM_Y_MAX = 6.5;
const PLOT_BG = themeValue("--panel");
const PAPER_BG = themeValue("--panel");
const GRID_COLOR = themeValue("--grid");
const AXIS_COLOR = themeValue("--axis");
const FONT_COLOR = themeValue("--muted");
const FONT_FAMILY = themeValue("--font-family");
const HOVER_TEXT_COLOR = themeValue("--text");
const PLOT_IDS = ["spectrum-full", "spectrum-zoom"];
const PLOT_MARGIN = { l: 55, r: 15, t: 8, b: 38 };
const INFO_SEPARATOR = "  |  ";

const plotConfig = {
  responsive: true,
  plotGlPixelRatio: window.devicePixelRatio || 1,
  displaylogo: false,
  modeBarButtonsToRemove: ["lasso2d", "select2d"],
};

// Settles once the frame is on screen, or once it is given up: out of range,
// or overtaken by a later request or a folder switch while its sky image
// loaded.
// Every way of moving to a frame (stepping, playback, the overview, the
// time field) comes here, and waits while a movie is being made.
function loadFrame(idx) {
  return movieRunning() ? Promise.resolve() : showFrame(idx);
}

async function showFrame(idx) {
  if (!isPosition(idx)) return;
  current = idx;
  const item = index[idx];
  const sky = await preloadSkyImage(item);
  if (current !== idx || index[idx] !== item) return;
  await drawFrame(idx, item, sky);
  keogramFrameShown();
}

// Nothing in here waits until the plots are handed their data, so the texts,
// both plots and the sky image change together.
function drawFrame(idx, item, sky) {
  showFramePosition(idx);
  showFrameTexts(item);
  overviewFrameShown();
  wlMin = item.wavelength[0];
  wlMax = item.wavelength[item.wavelength.length - 1];
  shownItem = item;
  measureFrameShown();
  const drawn = [
    drawPlot("spectrum-full", plotFullInit, [FULL_Y_MIN, fullYMax]),
    drawPlot("spectrum-zoom", plotZoomInit, [ZOOM_Y_MIN, ZOOM_Y_MAX]),
  ];
  plotFullInit = true;
  plotZoomInit = true;
  showSkyImage(item, sky);
  scheduleSlit();
  hideWelcome();
  return Promise.all(drawn);
}

function showFramePosition(idx) {
  const field = byId("frame-jump");
  if (document.activeElement !== field) field.value = idx + 1;
  byId("timeline").value = idx + 1;
}

function hasValue(value) {
  return value !== null && value !== undefined;
}

// "YYYY-MM-DDTHH:MM:SS" in UTC, the fraction of the second cut off.
function isoTime(time) {
  return hasValue(time) ? new Date(time).toISOString().slice(0, 19) : "";
}

// The info line's pieces: the file name, the details (date, exposure) and
// the skipped count's text, null when no file was skipped.
function frameInfo(item, iso) {
  const details = [];
  if (item.date_obs) details.push(item.date_obs);
  else details.push(iso ? iso + " (file name)" : "no date");
  if (hasValue(item.exptime)) details.push("Exp: " + String(item.exptime) + "s");
  const skipped = skippedCount !== 0 ? skippedCount + " unreadable file(s) skipped" : null;
  return { name: isolated(item.spectro_name), details, skipped };
}

// A file found unreadable once the folder is on screen (a sky image the
// keogram could not decode) joins the list, and the count on screen.
function addSkippedFile(line) {
  skippedFiles.push(line);
  skippedCount = skippedFiles.length;
  if (shownItem) layOutInfoLine(frameInfo(shownItem, isoTime(shownItem.time)));
}

// The offsets of the sky image and of the slit frame on screen follow the
// spectrum's time.
function showFrameTexts(item) {
  const iso = isoTime(item.time);
  layOutInfoLine(frameInfo(item, iso));
  byId("spectro-time").textContent = iso.slice(11, 19);
  byId("sky-time").textContent = timeOfName(item.sky_name);
  showMatchOffset("sky", item);
  showMatchOffset("slit", item);
}

// The info line in three parts, its pieces set apart by INFO_SEPARATOR: the
// file name, which gives way first when the line is short of room; the rest
// (date, exposure), cut at its end only when it does not fit alone; and the
// skipped count, a button of its own that never shrinks.
function layOutInfoLine(info) {
  const rest = INFO_SEPARATOR + info.details.join(INFO_SEPARATOR) + (info.skipped === null ? "" : INFO_SEPARATOR);
  const head = document.createElement("span");
  head.className = "info-main";
  head.append(infoPart("info-name", info.name), infoPart("info-rest", rest));
  const line = byId("info");
  line.replaceChildren(head);
  if (info.skipped !== null) line.append(skippedCountButton(info.skipped));
}

function infoPart(className, text) {
  const part = document.createElement("span");
  part.className = className;
  part.textContent = text;
  return part;
}

function skippedCountButton(text) {
  const button = document.createElement("button");
  button.id = "skipped-count";
  button.title = "List the files that could not be read";
  button.textContent = text;
  button.addEventListener("click", toggleSkippedList);
  return button;
}

// The count opens the list of the files skipped, each with its reason.
function skippedListOpen() {
  return !byId("skipped-list").hidden;
}

function closeSkippedList() {
  byId("skipped-list").hidden = true;
}

function toggleSkippedList() {
  const list = byId("skipped-list");
  if (skippedListOpen()) {
    closeSkippedList();
    return;
  }
  byId("skipped-items").replaceChildren(...skippedFiles.map((line) => {
    const cut = line.indexOf(": ");
    const entry = document.createElement("li");
    const name = document.createElement("span");
    name.className = "skipped-name";
    name.textContent = cut < 0 ? line : line.slice(0, cut);
    const reason = document.createElement("span");
    reason.className = "skipped-reason";
    reason.textContent = cut < 0 ? "" : line.slice(cut + 2);
    entry.append(name, reason);
    return entry;
  }));
  const anchor = byId("skipped-count").getBoundingClientRect();
  list.style.top = anchor.bottom + 6 + "px";
  list.style.right = Math.max(8, window.innerWidth - anchor.right) + "px";
  list.hidden = false;
}

function closeSkippedListOutside(event) {
  if (!skippedListOpen()) return;
  const inside = byId("skipped-list").contains(event.target) || event.target.id === "skipped-count";
  if (!inside) closeSkippedList();
}

function axisTitle(text) {
  return { text, font: { color: FONT_COLOR, size: 11 } };
}

function makeBaseLayout() {
  return {
    paper_bgcolor: PAPER_BG,
    plot_bgcolor: PLOT_BG,
    margin: { ...PLOT_MARGIN },
    xaxis: { title: axisTitle("Wavelength (Å)"), color: AXIS_COLOR, gridcolor: GRID_COLOR, zeroline: false },
    yaxis: {
      title: axisTitle("Intensity"), color: AXIS_COLOR, gridcolor: GRID_COLOR,
      zeroline: true, zerolinecolor: AXIS_COLOR,
    },
    font: { color: FONT_COLOR, family: FONT_FAMILY },
    hoverlabel: { bgcolor: "#1c1c1c", bordercolor: TRACE_COLOR, font: { color: HOVER_TEXT_COLOR, family: FONT_FAMILY, size: 12 } },
    modebar: { bgcolor: "rgba(0, 0, 0, 0)", color: "#5a5a5a", activecolor: TRACE_COLOR },
    shapes: plotShapes(),
  };
}

// A new folder's first frame fits its data; the plots keep what they were
// last drawn with, which tells what that frame changes.
function forgetPlots() {
  shownItem = null;
  forgetPlotPoints();
}

function emptyPlots() {
  for (const id of PLOT_IDS) {
    if (plotMade(id)) Plotly.react(id, [blankTrace()], byId(id).layout);
  }
  drawnPlots.clear();
}

// The first draw of a folder fits the data; later ones keep the x view the
// user set.
function frameLayout(id, drawnBefore, yRange, extent) {
  const layout = fixedYLayout(yRange);
  if (drawnBefore) {
    const liveX = byId(id).layout.xaxis;
    if (Array.isArray(liveX.range)) layout.xaxis.range = liveX.range.slice();
    layout.xaxis.autorange = liveX.autorange ?? false;
  } else {
    layout.xaxis.autorange = true;
  }
  const xView = layout.xaxis.autorange || !layout.xaxis.range ? extent : layout.xaxis.range;
  layout.annotations = placeLineLabels(id, getLineAnnotations(), labelArea(id, xView));
  return layout;
}

function fixedYLayout(yRange) {
  const layout = makeBaseLayout();
  layout.yaxis.range = yRange;
  layout.yaxis.autorange = false;
  return layout;
}

// A frame that changes only the points takes the trace's quick path; one
// whose layout differs from the drawn one only in the axes' ranges (a new
// folder's intensity scale, another wavelength extent to fit) swaps its
// points in and has the library redraw those axes and the trace alone. Any
// other change draws the plot whole.
function drawPlot(id, drawnBefore, yRange) {
  const extent = valueExtent(shownItem.wavelength);
  const layout = frameLayout(id, drawnBefore, yRange, extent);
  const trace = plotTrace(id, shownItem, layout.xaxis);
  const before = drawnPlots.get(id);
  const now = drawnState(layout, extent);
  drawnPlots.set(id, now);
  if (!plotMade(id)) return makePlot(id, trace, layout);
  const changes = before && before.key === now.key ? rangeChanges(before, now) : null;
  if (!changes || !pointsSwappable(byId(id))) return Plotly.react(id, [trace], layout);
  if (Object.keys(changes).length === 0) {
    swapTracePoints(byId(id), trace);
    return Promise.resolve();
  }
  return redrawAxes(id, trace, changes);
}

// An update, not a relayout: this is no view the user chose. The axes are
// fitted to the new points' extent and drawn first: the line renderer holds
// its points against the axes' ranges as they were when it was handed
// them, so they are handed over once the new ranges stand, as a whole
// redraw would hand them.
function redrawAxes(id, trace, changes) {
  fitPlotExtent(byId(id), trace);
  const updated = Plotly.update(id, {}, changes);
  swapTracePoints(byId(id), trace);
  return updated;
}

function makePlot(id, trace, layout) {
  return Plotly.newPlot(id, [trace], layout, plotConfig).then(() => followXView(id));
}

// What each plot was last drawn with: its layout apart from the axes'
// ranges (an x range the library fits to the data is none of the layout's),
// its intensity range, and the x extent of its data, which a fitted axis
// follows. A view the user changes, or an emptied plot, forgets it.
const drawnPlots = new Map();

function drawnState(layout, extent) {
  const fits = layout.xaxis.autorange === true;
  const xaxis = fits ? { ...layout.xaxis, range: undefined } : layout.xaxis;
  const key = JSON.stringify({ ...layout, xaxis, yaxis: { ...layout.yaxis, range: undefined } });
  return { key, yRange: layout.yaxis.range, extent, fits };
}

function rangeChanges(before, now) {
  const changes = {};
  const same = (a, b) => a !== null && a[0] === b[0] && a[1] === b[1];
  if (!same(before.yRange, now.yRange)) changes["yaxis.range"] = now.yRange.slice();
  if (now.fits && !same(before.extent, now.extent)) changes["xaxis.autorange"] = true;
  return changes;
}

// Making a plot sets up its WebGL contexts, which without a GPU takes
// longer than a night's index: both are made while the welcome shows, once
// it is painted, with a frame's intensity axes and a blank trace, so that
// frame 1 only hands them its points and wavelength axis. A frame drawn
// before (a folder opened at the start) has made them already.
function preparePlots() {
  for (const [id, yRange] of [["spectrum-full", [FULL_Y_MIN, fullYMax]], ["spectrum-zoom", [ZOOM_Y_MIN, ZOOM_Y_MAX]]]) {
    if (plotMade(id)) continue;
    const layout = fixedYLayout(yRange);
    layout.xaxis.autorange = true;
    layout.annotations = [];
    // Taken before the library writes what it works out into the layout.
    drawnPlots.set(id, drawnState(layout, null));
    makePlot(id, warmUpTrace(), layout);
    Plotly.react(id, [blankTrace()], layout);
  }
}

// The first frame's texts cost a font lookup each the first time the page
// lays them out (the times' bold figures, the marks that set a name apart,
// an offset's sign): they are laid out once while the welcome shows, with a
// sample frame, and taken away again.
const SAMPLE_FRAME = {
  spectro_name: "sample_20000101_000000_1d.fits", date_obs: "", exptime: 1,
  time: timeFromFilename("20000101_000000"), sky_name: "sky_20000101_000025.jpg",
};

function prepareFrameTexts() {
  if (shownItem !== null || byId("welcome").hidden) return;
  const info = byId("info");
  const kept = [...info.childNodes];
  showFrameTexts(SAMPLE_FRAME);
  info.getBoundingClientRect();
  info.replaceChildren(...kept);
  for (const id of ["spectro-time", "sky-time", "sky-offset"]) byId(id).textContent = "";
}

// What the first frame needs once, done while the welcome shows, once it
// is painted.
function prepareFirstFrame() {
  preparePlots();
  prepareFrameTexts();
}

// A line of as many points as a spectrum hands a plot, so that drawing one
// has been done once before frame 1 needs it.
function warmUpTrace() {
  const x = Array.from({ length: 2000 }, (_, i) => i);
  return makeTrace(x, x.map(Math.sin));
}

function afterNextPaint(work) {
  requestAnimationFrame(() => setTimeout(work));
}

// A zoom, a pan or a reset of the x view by the user draws the trace again
// for the new view; the library's own relayout has drawn the old points.
// After any view the user set, the next frame is drawn whole. The line
// labels follow every redraw: a new view or size moves them.
function followXView(id) {
  byId(id).on("plotly_relayout", (change) => {
    if (Object.keys(change).some((key) => key.startsWith("xaxis.") || key.startsWith("yaxis."))) drawnPlots.delete(id);
    if (!shownItem || !Object.keys(change).some((key) => key.startsWith("xaxis."))) return;
    const layout = byId(id).layout;
    Plotly.react(id, [plotTrace(id, shownItem, layout.xaxis)], layout);
  });
  byId(id).on("plotly_afterplot", () => settleLineLabels(id));
  settleLineLabels(id);
}

function resetZoom() {
  const views = [
    [plotFullInit, "spectrum-full", [FULL_Y_MIN, fullYMax]],
    [plotZoomInit, "spectrum-zoom", [ZOOM_Y_MIN, ZOOM_Y_MAX]],
  ];
  for (const [drawn, id, yRange] of views) {
    if (drawn) Plotly.relayout(id, { "xaxis.autorange": true, "yaxis.range": yRange, "yaxis.autorange": false });
  }
}

// ---- Emission line overlays ----

const ORDER2_COLOR = "#e41a1c";
const LINE_FILTER_KEY = "quelmo-line-filter";

const LINE_ORDERS = [
  { id: "order1", label: "1st order", hint: [{ text: "λ" }] },
  { id: "order2", label: "2nd order", hint: [{ text: "2λ", color: ORDER2_COLOR }] },
];

const LINE_SPECIES = [
  { id: "N2", label: "N₂" },
  { id: "N2+", label: "N₂⁺" },
  { id: "NI", label: "[N I]" },
  { id: "NII", label: "N II" },
  { id: "OI", label: "O I" },
  { id: "H", label: "H" },
  { id: "HeI", label: "He I" },
  { id: "NaI", label: "Na I" },
];

// The catalogue's lines, each labelled with its full name.
const AURORAL_LINES = EMISSION_LINES.map((line) => ({
  wavelength: line.wavelength, species: line.species, label: emissionName(line), color: line.color,
}));

const AURORAL_BANDS = [
  { from: 6480, to: 7250, species: "N2", label: "N₂ 1PG", color: "#f5b7b1" },
];

const FILTER_IDS = [...LINE_ORDERS, ...LINE_SPECIES].map((toggle) => toggle.id);

// Every line in the 1st order, then every line again as its 2nd-order ghost
// at twice its wavelength.
const LINE_MARKERS = [
  ...AURORAL_LINES.map((line) => ({
    order: "order1", species: line.species, label: line.label,
    wavelength: line.wavelength, color: line.color, width: 1, dash: "dot",
    text: line.label + " " + line.wavelength,
  })),
  ...AURORAL_LINES.map((line) => ({
    order: "order2", species: line.species, label: line.label,
    wavelength: 2 * line.wavelength, color: ORDER2_COLOR, width: 1.5, dash: "dash",
    text: "2nd order " + line.label + " " + line.wavelength,
  })),
];

// Each stored toggle is taken on its own; anything unreadable leaves all on.
function loadLineFilter() {
  const filter = Object.fromEntries(FILTER_IDS.map((id) => [id, true]));
  try {
    const parsed = JSON.parse(localStorage.getItem(LINE_FILTER_KEY) ?? "null");
    const stored = parsed !== null && typeof parsed === "object" ? parsed : {};
    for (const id of FILTER_IDS) {
      if (Object.hasOwn(stored, id) && typeof stored[id] === "boolean") filter[id] = stored[id];
    }
  } catch {
    // Storage unavailable or not JSON: the defaults stand.
  }
  return filter;
}

function saveLineFilter() {
  try {
    localStorage.setItem(LINE_FILTER_KEY, JSON.stringify(lineFilter));
  } catch {
    // Not remembered, nothing lost.
  }
}

function shownLines() {
  if (!showLines) return [];
  return LINE_MARKERS.filter((marker) => lineFilter[marker.order] && lineFilter[marker.species] &&
    marker.wavelength >= wlMin && marker.wavelength <= wlMax);
}

function shownBands() {
  if (!showLines || !lineFilter.order1) return [];
  return AURORAL_BANDS.filter((band) => lineFilter[band.species] && band.to >= wlMin && band.from <= wlMax);
}

function getLineShapes() {
  const bands = shownBands().map((band) => ({
    type: "rect", xref: "x", yref: "paper", layer: "below",
    x0: band.from, x1: band.to, y0: 0, y1: 1,
    fillcolor: band.color, opacity: 0.12, line: { width: 0 },
  }));
  const markers = shownLines().map((marker) => ({
    type: "line", xref: "x", yref: "paper",
    x0: marker.wavelength, x1: marker.wavelength, y0: 0, y1: 1,
    line: { color: marker.color, width: marker.width, dash: marker.dash },
  }));
  return [...bands, ...markers];
}

// The labels' texts and places before placeLineLabels sets them in rows:
// bands first, then the markers, the order in which they get room. `short`
// is the text taken where the whole one finds none.
function getLineAnnotations() {
  const bands = shownBands().map((band) => ({
    x: (band.from + band.to) / 2, text: band.label, short: band.label, color: band.color, centred: true,
  }));
  const markers = shownLines().map((marker) => {
    const ghost = marker.order === "order2";
    return {
      x: marker.wavelength, text: marker.text, color: marker.color, centred: false,
      short: ghost ? "2λ " + marker.wavelength / 2 : String(marker.wavelength),
    };
  });
  return [...bands, ...markers];
}

// Labels stand in rows from the top of the plot area, a marker's label just
// right of its line (left of it where the area ends), so that no two
// overlap and none leaves the area onto the axes' numbers. Every label
// first gets room for its short text, then, in order, takes its whole text
// where that finds room; a label without room even for its short text is
// left out, its line still drawn. Labels take no pointer events, so a drag
// over them still zooms or measures.
const LABEL_FONT_SIZE = 9;
const LABEL_ROW = 14;          // css px from one row's top to the next
const LABEL_HEIGHT = 13;       // css px of a label's box as the plotting library draws it
const LABEL_TOP = 2;           // css px between the area's top and the first row
const LABEL_MAX_ROWS = 4;
const LABEL_PAD = 6;           // css px a label's box is wider than its text
const LABEL_GAP = 2;           // css px between a line and its label, and between two labels

let labelMeasure = null;
const labelWidths = new Map();

function labelWidth(text) {
  if (!labelWidths.has(text)) {
    labelMeasure ??= document.createElement("canvas").getContext("2d");
    labelMeasure.font = LABEL_FONT_SIZE + "px " + FONT_FAMILY;
    labelWidths.set(text, Math.ceil(labelMeasure.measureText(text).width) + LABEL_PAD);
  }
  return labelWidths.get(text);
}

// The plot area the labels are placed in, for an x view about to be drawn:
// its size in css px and where a wavelength falls on it.
function labelArea(id, [from, to]) {
  const plot = byId(id);
  const made = plotMade(id) ? plotBox(id) : null;
  const width = made ? made.width : plot.clientWidth - PLOT_MARGIN.l - PLOT_MARGIN.r;
  const height = made ? made.height : plot.clientHeight - PLOT_MARGIN.t - PLOT_MARGIN.b;
  return { width, height, toPx: (wavelength) => ((wavelength - from) / (to - from)) * width };
}

// The boxes a label may take, in the order tried: left and right edges in
// css px of the area, with the anchor that puts it there.
function labelSpots(px, width, centred) {
  if (centred) return [{ anchor: "center", left: px - width / 2, right: px + width / 2 }];
  return [
    { anchor: "left", left: px + LABEL_GAP, right: px + LABEL_GAP + width },
    { anchor: "right", left: px - LABEL_GAP - width, right: px - LABEL_GAP },
  ];
}

function labelRowCount(height) {
  return clamp(Math.floor((height - LABEL_TOP - LABEL_HEIGHT) / LABEL_ROW) + 1, 0, LABEL_MAX_ROWS);
}

// The first row and spot where a box of this width stays inside the area
// and clear of the boxes placed in that row; null when there is none.
function freeSpot(rows, px, width, centred, areaWidth) {
  for (let row = 0; row < rows.length; row++) {
    for (const spot of labelSpots(px, width, centred)) {
      if (spot.left < 0 || spot.right > areaWidth) continue;
      const clear = rows[row].every((taken) => spot.right + LABEL_GAP <= taken.left || spot.left >= taken.right + LABEL_GAP);
      if (clear) return { row, ...spot };
    }
  }
  return null;
}

function labelRecord(label, text, spot) {
  const shifts = { left: LABEL_GAP, right: -LABEL_GAP, center: 0 };
  return {
    x: label.x, y: 1, xref: "x", yref: "paper", text, showarrow: false,
    font: { color: label.color, size: LABEL_FONT_SIZE }, xanchor: spot.anchor, yanchor: "top",
    xshift: shifts[spot.anchor], yshift: -(LABEL_TOP + spot.row * LABEL_ROW),
  };
}

// The annotation records of a plot's labels, remembered as the plot's own.
function placeLineLabels(id, labels, area) {
  const rows = Array.from({ length: labelRowCount(area.height) }, () => []);
  const placing = [];
  for (const label of labels) {
    const px = area.toPx(label.x);
    if (!(px >= 0 && px <= area.width)) continue;
    const spot = freeSpot(rows, px, labelWidth(label.short), label.centred, area.width);
    if (!spot) continue;
    rows[spot.row].push(spot);
    placing.push({ label, px, text: label.short, spot });
  }
  for (const entry of placing) {
    const row = rows[entry.spot.row];
    row.splice(row.indexOf(entry.spot), 1);
    const whole = freeSpot(rows, entry.px, labelWidth(entry.label.text), entry.label.centred, area.width);
    if (whole) Object.assign(entry, { text: entry.label.text, spot: whole });
    rows[entry.spot.row].push(entry.spot);
  }
  const placed = placing.map(({ label, text, spot }) => labelRecord(label, text, spot));
  placedLabels.set(id, JSON.stringify(placed));
  return placed;
}

// The labels each plot was last given, as JSON.
const placedLabels = new Map();

// After a redraw, the labels for the view and size the plot has now; they
// are given anew only when these moved them.
function settleLineLabels(id) {
  const before = placedLabels.get(id);
  const labels = placeLineLabels(id, getLineAnnotations(), plotBox(id));
  if (JSON.stringify(labels) !== before) Plotly.relayout(id, { annotations: labels });
}

// The line overlays with the range measured (measure.js) over them.
function plotShapes() {
  return [...getLineShapes(), ...measureShapes()];
}

function refreshOverlays() {
  for (const [drawn, id] of [[plotFullInit, "spectrum-full"], [plotZoomInit, "spectrum-zoom"]]) {
    if (drawn) Plotly.relayout(id, { shapes: plotShapes(), annotations: placeLineLabels(id, getLineAnnotations(), plotBox(id)) });
  }
}

function toggleLines(checked) {
  showLines = checked;
  byId("cb-lines").checked = checked;
  refreshOverlays();
}

// Any change in the menu shows the overlays, so its result is seen.
function setLineFilter(ids, on) {
  for (const id of [].concat(ids)) {
    lineFilter[id] = on;
    const box = byId("lines-menu").querySelector(`input[data-id="${CSS.escape(id)}"]`);
    if (box) box.checked = on;
  }
  saveLineFilter();
  toggleLines(true);
}

function setAllSpecies(on) {
  setLineFilter(LINE_SPECIES.map((species) => species.id), on);
}

function speciesHint(id) {
  const bands = AURORAL_BANDS.filter((band) => band.species === id)
    .map((band) => ({ text: band.from + "–" + band.to, color: band.color }));
  const lines = AURORAL_LINES.filter((line) => line.species === id)
    .map((line) => ({ text: String(line.wavelength), color: line.color }));
  return [...bands, ...lines];
}

function menuHint(pieces) {
  const hint = document.createElement("span");
  hint.className = "menu-hint";
  pieces.forEach((piece, i) => {
    if (i > 0) hint.append(" · ");
    const part = document.createElement("span");
    part.textContent = piece.text;
    if (piece.color) part.style.color = piece.color;
    hint.append(part);
  });
  return hint;
}

function menuEntry(toggle, hintPieces) {
  const box = document.createElement("input");
  box.type = "checkbox";
  box.dataset.id = toggle.id;
  box.checked = lineFilter[toggle.id];
  box.addEventListener("change", () => setLineFilter(toggle.id, box.checked));
  const label = document.createElement("label");
  label.append(box, toggle.label, menuHint(hintPieces));
  return label;
}

function buildLinesMenu() {
  byId("lines-orders").replaceChildren(...LINE_ORDERS.map((order) => menuEntry(order, order.hint)));
  byId("lines-species").replaceChildren(...LINE_SPECIES.map((species) => menuEntry(species, speciesHint(species.id))));
}

function toggleLinesMenu(open) {
  const menu = byId("lines-menu");
  const show = open === undefined ? menu.hidden : open;
  menu.hidden = !show;
  byId("btn-lines-menu").classList.toggle("active", show);
}

// Clicks inside the lines group leave the menu open, so several toggles can
// be changed in a row.
function closeLinesMenuOutside(event) {
  if (!byId("lines-control").contains(event.target)) toggleLinesMenu(false);
}

// ---- Sky and slit panels ----

const RETICLE_OUTER_DEG = 10;
const RETICLE_INNER_DEG = 5;
const SLIT_DELAY = 400;
const FILE_STAMP_RE = /\d{8}_(\d{2})(\d{2})(\d{2})/;
const GUTTER_MIN_WIDTH = 200;
const GUTTER_MAX_SHARE = 0.7;

let gutterDragging = false;

function timeOfName(name) {
  const match = name ? FILE_STAMP_RE.exec(name) : null;
  return match ? match[1] + ":" + match[2] + ":" + match[3] : "";
}

// Sky entries whose image is too large to decode, with the card's text.
const skyRefusals = new WeakMap();

// The image decoded off the page, so swapping it in shows at once; null when
// the item has none or it cannot be read or decoded. Frame 1's may have
// been decoded while its folder was indexed: the first frame to ask for
// that image takes it.
async function preloadSkyImage(item) {
  if (!item.sky) return null;
  if (earlySky && earlySky.entry === item.sky) {
    const early = earlySky.image;
    earlySky = null;
    const image = await early;
    if (image) return image;
  }
  return decodeSkyImage(item.sky);
}

async function decodeSkyImage(entry) {
  try {
    const image = new Image();
    image.src = await getSkyUrl(dataset, entry);
    await image.decode();
    return image;
  } catch (error) {
    if (error?.name === SKY_TOO_LARGE) skyRefusals.set(entry, isolated(entry.name) + ": " + error.message);
    return null;
  }
}

// Frame 1 is the folder's earliest spectrum, and a spectrum's file name
// mostly carries its time: the sky image nearest the earliest such time is
// read, decoded and put at the level while the index runs. Only an entry
// that the index matched to a frame is ever shown, so a wrong guess costs a
// read, never a wrong image.
let earlySky = null;  // { entry, image: its decoding }, or null

function firstSkyGuess(opened, dir) {
  const time = earliestNameTime(opened.spectro.get(dir) ?? []);
  const entry = time === null ? null : closestImage(timedImages(opened.sky), time);
  if (!entry) return null;
  const image = decodeSkyImage(entry);
  image.then((decoded) => decoded && levelledSkyPixels(decoded, skyHigh));
  return { entry, image };
}

function earliestNameTime(entries) {
  let earliest = null;
  for (const entry of entries) {
    const time = timeFromFilename(entry.name);
    if (time !== null && (earliest === null || time < earliest)) earliest = time;
  }
  return earliest;
}

// The image element holds the frame's sky image; its canvas shows it at the
// white level, painted at once from the decoded preload.
function showSkyImage(item, sky) {
  if (sky) {
    byId("sky-img").src = sky.src;
    paintSkyLevel(byId("sky-canvas"), sky, skyHigh);
  } else {
    clearSkyImage();
  }
  byId("sky-wrapper").classList.toggle("empty", !sky);
  byId("sky-info").textContent = item.sky ? skyRefusals.get(item.sky) ?? isolated(item.sky_name) : "No sky image";
}

function clearSkyImage() {
  byId("sky-img").removeAttribute("src");
  byId("sky-canvas").width = 0;
}

function updateSkyLevels(val) {
  skyHigh = leadingInt(val);
  const slider = byId("sky-high");
  updateRangeFill(slider);
  byId("sky-high-val").textContent = String(val);
  const image = byId("sky-img");
  if (image.getAttribute("src") && image.complete && image.naturalWidth > 0) paintSkyLevel(byId("sky-canvas"), image, skyHigh);
  keogramLevelChanged();
}

function updateRangeFill(input) {
  const min = Number(input.min);
  const fill = ((Number(input.value) - min) / (Number(input.max) - min)) * 100;
  input.style.setProperty("--fill", fill + "%");
}

// Sizes the slit mark and the reticle to the image as displayed: its
// smaller side spans the camera's field of view. The slit mark lies where
// the keogram reads the image along it.
function updateSkyOverlays() {
  const image = byId("sky-img");
  if (!image.naturalWidth) return;
  const wrapper = byId("sky-wrapper");
  const width = wrapper.clientWidth;
  const height = wrapper.clientHeight;
  const ratio = image.naturalWidth / image.naturalHeight;
  const shown = width / height > ratio ? { w: height * ratio, h: height } : { w: width, h: width / ratio };
  const pxPerDegree = Math.min(shown.w, shown.h) / SKY_FOV;
  const px = (degrees) => Math.round(degrees * pxPerDegree) + "px";
  placeSlitMark(slitOnSkyImage(image.naturalWidth, image.naturalHeight), shown.w / image.naturalWidth, width, height);
  const reticle = byId("sky-reticle");
  reticle.style.width = px(RETICLE_OUTER_DEG);
  reticle.style.height = px(RETICLE_OUTER_DEG);
  reticle.style.setProperty("--inner-size", px(RETICLE_INNER_DEG));
}

// The slit's middle through the image's 180° turn about the wrapper's
// centre, its length at the displayed scale, turned along its direction.
function placeSlitMark(slit, scale, width, height) {
  const image = byId("sky-img");
  const mark = byId("sky-slit");
  mark.style.left = width / 2 - (slit.centre.x - image.naturalWidth / 2) * scale + "px";
  mark.style.top = height / 2 - (slit.centre.y - image.naturalHeight / 2) * scale + "px";
  mark.style.height = Math.round(slit.length * scale) + "px";
  const turn = Math.atan2(slit.direction.x, -slit.direction.y);
  mark.style.transform = "translate(-50%, -50%)" + (turn === 0 ? "" : " rotate(" + turn + "rad)");
}

function updateSlitPanel() {
  const available = dataset !== null && dataset.slit.length > 0;
  byId("slit-toggle").hidden = !available;
  byId("slit-panel").hidden = !(available && showSlit && !playing && !movieRunning());
}

function currentItem() {
  return index.length > 0 ? index[current] : null;
}

// Neighbouring spectra that share a slit frame neither dim nor reload it.
function scheduleSlit(delay = SLIT_DELAY) {
  clearTimeout(slitTimer);
  slitTimer = null;
  const item = currentItem();
  const stale = item !== null && item !== undefined && item.slit !== slitShown;
  byId("slit-panel").classList.toggle("stale", stale);
  if (!stale || !showSlit || playing || movieRunning()) return;
  slitTimer = setTimeout(async () => {
    slitTimer = null;
    const preview = await loadSlitPreview(item);
    if (currentItem() === item && showSlit) drawSlit(item, preview);
  }, delay);
}

async function loadSlitPreview(item) {
  if (!item.slit) return null;
  try {
    return await getSlitPreview(dataset, item.slit);
  } catch (error) {
    console.warn("Unreadable slit image " + item.slit_name + ":", error);
    return null;
  }
}

function drawSlit(item, preview) {
  const name = item && item.slit ? item.slit_name : "";
  if (preview) {
    const canvas = byId("slit-canvas");
    // Setting a size, even the same one, drops the canvas's backing store.
    if (canvas.width !== preview.width) canvas.width = preview.width;
    if (canvas.height !== preview.height) canvas.height = preview.height;
    // A canvas kept in memory takes the preview as it is; an accelerated one
    // first uploads it, which without a GPU costs far more than the copy.
    canvas.getContext("2d", { willReadFrequently: true }).putImageData(preview, 0, 0);
  }
  slitShown = item ? item.slit : undefined;
  const panel = byId("slit-panel");
  panel.classList.toggle("empty", !preview);
  panel.classList.remove("stale");
  panel.title = name && isolated(name);
  byId("slit-time").textContent = timeOfName(name);
  byId("slit-empty").textContent = name ? "Unreadable slit image" : "No slit image";
  showMatchOffset("slit", item);
}

// Nothing loads while the inset is hidden; showing it catches up at once.
function toggleSlit(checked) {
  showSlit = checked;
  byId("cb-slit").checked = checked;
  updateSlitPanel();
  scheduleSlit(0);
}

function toggleSlitSize() {
  byId("slit-panel").classList.toggle("large");
}

function startGutterDrag(event) {
  event.preventDefault();
  gutterDragging = true;
  byId("resize-handle").classList.add("dragging");
  document.body.style.cursor = "col-resize";
  document.body.style.userSelect = "none";
}

// Measured from the card's right edge, past the viewer's padding, keeping
// the grip centred on the pointer.
function dragGutter(event) {
  if (!gutterDragging) return;
  const card = byId("sky-container");
  const halfGutter = byId("resize-handle").offsetWidth / 2;
  const wanted = card.getBoundingClientRect().right - event.clientX - halfGutter;
  const width = Math.max(Math.min(wanted, GUTTER_MAX_SHARE * window.innerWidth), GUTTER_MIN_WIDTH);
  card.style.width = width + "px";
  window.dispatchEvent(new Event("resize"));
}

function endGutterDrag() {
  if (!gutterDragging) return;
  gutterDragging = false;
  byId("resize-handle").classList.remove("dragging");
  document.body.style.cursor = "";
  document.body.style.userSelect = "";
}

// ---- Start-up ----

function installListeners() {
  document.addEventListener("mousedown", closeLinesMenuOutside);
  document.addEventListener("mousedown", closeSkippedListOutside);
  byId("help").addEventListener("mousedown", closeHelpOutside);
  document.addEventListener("keydown", onKeyDown);
  byId("sky-img").addEventListener("load", updateSkyOverlays);
  window.addEventListener("resize", updateSkyOverlays);
  byId("resize-handle").addEventListener("mousedown", startGutterDrag);
  document.addEventListener("mousemove", dragGutter);
  document.addEventListener("mouseup", endGutterDrag);
}

lineFilter = loadLineFilter();
installListeners();
setSpeed(PLAY_SPEEDS.indexOf(playSpeed));
updateSkyLevels(byId("sky-high").value);
buildLinesMenu();
buildHelp();
setupOverview();
setupKeogram();
setupMeasure();
setupTimelineHover();
setupExports();
init();
afterNextPaint(prepareFirstFrame);
