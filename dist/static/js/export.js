// QUELMO Viewer: results out of the viewer. The frame on screen as a PNG
// figure of the viewer's area as it stands: its cards, both plots with their
// overlays, the night overview's canvases with the frame mark, the loop and
// the key, the sky image at its white level with its marks, the slit
// preview, and the cards' texts (labels, times, match offsets, the info
// line); at the screen's resolution or twice it, in the screen's theme or a
// light one for print. The spectrum on screen and the night's line
// intensities as CSV, each with its context. In the host the file goes
// through its save dialog (the host writes only where that dialog says), and
// so does the image of one plot from its mode bar; in a browser through the
// save picker or as a download. viewer.js calls setupExports at start.
"use strict";

const PNG_TYPE = "image/png";
const CSV_TYPE = "text/csv";
const SAVE_FILE_COMMAND = "save_file";
const SAVE_FAILED = "Could not save ";
// Control characters and the marks that reorder text (U+202E shows
// "rep\u202Evsc.exe" as "repexe.csv") have no place in a file name that the
// user is meant to read; the host drops them too.
const UNPRINTABLE_NAME_RE = /[\p{Cc}\p{Bidi_Control}\u2028\u2029]/gu;
const FIGURE_TEXTS = [
  ".card-header .label-text", ".slit-header .label-text", ".label-time", ".match-offset", "#sky-info", "#overview-outliers",
  ".info-name", ".info-rest", "#skipped-count", "#slit-empty",
].join(", ");
const FIGURE_CARDS = "#spectrum-container > .card, #sky-container, #slit-panel";
// The overview's parts in the figure, bottom to top: its canvases (which
// hold its key and colour bar), then the marks over them (the loop's
// shading, the frame on screen). The readout beside the time field is left
// out: it tells what just happened, not what the figure shows.
const FIGURE_OVERVIEW_CANVASES = ["overview-keogram", "overview-spectrogram", "overview-series"];
const FIGURE_OVERVIEW_MARKS = ["overview-loop", "overview-cursor"];
const SVG_TYPE = "image/svg+xml";
const SVG_NAMESPACE = "http://www.w3.org/2000/svg";
const XLINK_NAMESPACE = "http://www.w3.org/1999/xlink";
const ELLIPSIS = "…";

// ---- CSV ----

// Both files are UTF-8 with a byte-order mark, so that a spreadsheet does not
// take "Å" for two characters of its local 8-bit encoding; lines end in CRLF
// and fields are quoted as RFC 4180 says. The column headings come first
// (numpy.genfromtxt takes them with names=True or skips them with
// skip_header=1, a byte-order mark and all), then lines of context, each led
// by "#", which numpy skips and pandas.read_csv with comment="#".
const CSV_BOM = "\ufeff";
const CSV_COMMENT = "# ";
const FLOAT32_DIGITS = 9;  // enough for any Float32 to read back the same
// A spreadsheet runs a cell that begins with one of these as a formula.
const FORMULA_START_RE = /^[=+\-@\t\r]/;

// A text field as CSV carries it: a leading apostrophe where a spreadsheet
// would take it for a formula, quoted when it holds a comma, a quote or a
// line break.
function csvText(value) {
  let text = String(value);
  if (FORMULA_START_RE.test(text)) text = "'" + text;
  return /[",\r\n]/.test(text) || text !== String(value) ? '"' + text.replace(/"/g, '""') + '"' : text;
}

function csvLine(fields) {
  return fields.join(",") + "\r\n";
}

// Fields are text unless a formatter made them from numbers.
function csvTextLine(fields) {
  return csvLine(fields.map(csvText));
}

// The shortest text that reads back to the same Float32.
function float32Text(value) {
  if (!Number.isFinite(value)) return "";
  for (let digits = 1; digits < FLOAT32_DIGITS; digits++) {
    const text = value.toPrecision(digits);
    if (Math.fround(Number(text)) === value) return String(Number(text));
  }
  return String(Number(value.toPrecision(FLOAT32_DIGITS)));
}

// The shortest text that reads back to the same Float64.
function float64Text(value) {
  return Number.isFinite(value) ? String(value) : "";
}

// Each array's values at the precision its type holds; told by its tag, as
// an array made in another realm is no instance of this one's types.
function numberText(values) {
  return Object.prototype.toString.call(values) === "[object Float32Array]" ? float32Text : float64Text;
}

// A header value as read: a number as its text, text as a field.
function headerValue(value) {
  if (value === null || value === undefined) return "";
  return typeof value === "number" ? float64Text(value) : csvText(value);
}

function contextLines(pairs) {
  return pairs.map(([key, value]) => csvLine([csvText(CSV_COMMENT + key), value])).join("");
}

function folderContext(opened, dir) {
  return opened ? [["session folder", csvText(opened.name)], ["spectra folder", csvText(dirLabel(opened, dir))]] : [];
}

function spectrumCsv(item, opened, dir) {
  const wavelengthText = numberText(item.wavelength);
  const fluxText = numberText(item.flux);
  const rows = [CSV_BOM + csvTextLine(["wavelength (Å)", "intensity"]), contextLines([
    ["file", csvText(item.spectro_name)],
    ...folderContext(opened, dir),
    ["DATE-OBS", headerValue(item.date_obs)],
    ["EXPTIME (s)", headerValue(item.exptime)],
    ["wavelength unit", csvText("Å")],
    ["intensity unit", csvText("as stored in the file")],
  ])];
  for (let i = 0; i < item.wavelength.length; i++) {
    rows.push(wavelengthText(item.wavelength[i]) + "," + fluxText(item.flux[i]) + "\r\n");
  }
  return rows.join("");
}

// A series' column heading names its unit and how it is measured: an
// emission by its windows, a ratio by the two columns it divides, any other
// series by its scale's unit.
function seriesHeading(series) {
  if (series.over) return series.label + " [ratio of the " + seriesLabel(series.over) + " and " + seriesLabel(series.under) + " columns]";
  if (!series.line || !series.sides) return series.label + " [" + (series.scale === "right" ? "ratio" : INTENSITY_UNIT) + "]";
  return series.label + " [" + INTENSITY_UNIT + "; line " + windowText(series.line) + ", continuum " +
    windowText(series.sides[0]) + " and " + windowText(series.sides[1]) + "]";
}

function seriesLabel(id) {
  return OVERVIEW_SERIES.find((series) => series.id === id).label;
}

// One row per frame of the sequence, its columns the overview's series.
function overviewCsv(view, opened, dir) {
  const series = OVERVIEW_SERIES;
  const night = nightDate(view.items);
  const rows = [CSV_BOM + csvTextLine(["frame", "UTC time", "frame file", "exposure (s)", ...series.map(seriesHeading)]),
    contextLines([...folderContext(opened, dir), ["night (UTC)", csvText(night ?? "")], ["frames", String(view.items.length)]])];
  view.items.forEach((item, position) => {
    const time = item.time === null || item.time === undefined ? "" : new Date(item.time).toISOString();
    const values = view.intensities[position];
    rows.push(csvLine([String(position + 1), time, csvText(item.spectro_name), headerValue(item.exptime),
      ...series.map((one) => float64Text(values[one.id]))]));
  });
  return rows.join("");
}

// The UTC date of the night's first dated frame, as YYYY-MM-DD; null when
// no frame is dated.
function nightDate(items) {
  const first = items.find((item) => item.time !== null && item.time !== undefined);
  return first ? new Date(first.time).toISOString().slice(0, 10) : null;
}

// Session folder, spectra folder (when it is not the session folder itself)
// and the night's date, joined into the start of a saved file's name.
function resultBaseName(opened, dir, items) {
  const pieces = opened ? [opened.name, ...(dir === "" ? [] : [dir])] : [];
  const night = nightDate(items);
  if (night) pieces.push(night);
  return pieces.join("_");
}

// ---- Saving ----

// The host takes a file's bytes as base64 text inside its JSON call; the
// browser's own encoder makes that text from the file.
function blobBase64(blob) {
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(reader.result.slice(reader.result.indexOf(",") + 1));
    reader.onerror = () => reject(reader.error);
    reader.readAsDataURL(blob);
  });
}

// Each way of saving makes the file (a Blob) with makeFile and resolves
// with the saved file's name, or null when the user cancelled.

// The host asks the user where, with its own dialog, and writes there; the
// page only suggests a name.
// The session's folder is only where the host's dialog opens when nothing
// was saved yet; the path written is the dialog's answer alone.
async function saveThroughHost(name, makeFile) {
  const call = { name, data: await blobBase64(await makeFile()) };
  const session = loadLastPath();
  if (session) call.folder = session;
  return hostInvoke(SAVE_FILE_COMMAND, call);
}

// The file chosen in the browser's save picker, or null when cancelled.
async function pickSaveHandle(name, type) {
  try {
    return await window.showSaveFilePicker({ suggestedName: name, types: [{ accept: { [type]: ["." + name.split(".").pop()] } }] });
  } catch (error) {
    if (error && error.name === "AbortError") return null;
    throw error;
  }
}

async function writeToHandle(handle, file) {
  const writable = await handle.createWritable();
  await writable.write(file);
  await writable.close();
  return handle.name;
}

// The picker is opened first: the browser grants it only close to the click.
async function saveThroughPicker(name, type, makeFile) {
  const handle = await pickSaveHandle(name, type);
  return handle ? writeToHandle(handle, await makeFile()) : null;
}

async function saveAsDownload(name, makeFile) {
  const url = URL.createObjectURL(await makeFile());
  const link = document.createElement("a");
  link.href = url;
  link.download = name;
  link.click();
  // The download has taken the blob by the next turn.
  setTimeout(() => URL.revokeObjectURL(url), 0);
  return name;
}

function saveFile(name, type, makeFile) {
  if (inHost()) return saveThroughHost(name, makeFile);
  if (typeof window.showSaveFilePicker === "function") return saveThroughPicker(name, type, makeFile);
  return saveAsDownload(name, makeFile);
}

function printableFileName(name) {
  return name.replace(UNPRINTABLE_NAME_RE, "");
}

// Makes the file, then saves it, with what happened in the overview's
// readout. A failure after the host's dialog names the file chosen there.
async function exportFile(suggested, type, makeFile) {
  const name = printableFileName(suggested);
  try {
    const saved = await saveFile(name, type, makeFile);
    if (saved) showReadout("Saved “" + saved + "”");
    return saved;
  } catch (error) {
    showReadout(saveFailureText(name, error));
    return null;
  }
}

// "Could not save “name”: why"; the host's own text names the file chosen.
function saveFailureText(name, error) {
  const text = failureMessage(error);
  return text.startsWith(SAVE_FAILED) ? text : SAVE_FAILED + "“" + name + "”: " + text;
}

function frameBaseName(item) {
  return item.spectro_name.replace(/\.fits?$/i, "");
}

// The spectra folder on screen: its key in the open session.
function shownDir() {
  return byId("dir-select").value;
}

// A frame's file name, led by the session, the spectra folder and the night.
function frameResultName(item, extension) {
  const base = resultBaseName(dataset, shownDir(), index);
  return (base ? base + "_" : "") + frameBaseName(item) + extension;
}

function exportSpectrumCsv() {
  const item = currentItem();
  if (!item) return Promise.resolve(null);
  return exportFile(frameResultName(item, ".csv"), CSV_TYPE, () => new Blob([spectrumCsv(item, dataset, shownDir())], { type: CSV_TYPE }));
}

function exportOverviewCsv() {
  if (!overview || overview.items.length === 0) return Promise.resolve(null);
  const base = resultBaseName(dataset, shownDir(), overview.items);
  const name = (base ? base + "_" : "") + "night.csv";
  return exportFile(name, CSV_TYPE, () => new Blob([overviewCsv(overview, dataset, shownDir())], { type: CSV_TYPE }));
}

// The figure's resolution and theme, chosen beside its button; the choice
// is remembered.
const FIGURE_KINDS = {
  screen: { scale: 1, light: false, suffix: "" },
  double: { scale: 2, light: false, suffix: "_2x" },
  light: { scale: 1, light: true, suffix: "_light" },
  "light-double": { scale: 2, light: true, suffix: "_light_2x" },
};
const FIGURE_KIND_KEY = "quelmo-figure-kind";

function figureKind() {
  const chosen = byId("figure-kind").value;
  return FIGURE_KINDS[chosen] ?? FIGURE_KINDS.screen;
}

function chooseFigureKind(kind) {
  storeValue(FIGURE_KIND_KEY, kind);
}

function exportFramePng() {
  const item = currentItem();
  if (!item || !plotFullInit) return Promise.resolve(null);
  const kind = figureKind();
  return exportFile(frameResultName(item, kind.suffix + ".png"), PNG_TYPE, async () => canvasPng(await composeFigureOfKind(kind)));
}

async function composeFigureOfKind(kind) {
  const canvas = await composeFrameFigure(kind.scale);
  if (kind.light) lightenFigure(canvas, (window.devicePixelRatio || 1) * kind.scale);
  return canvas;
}

// ---- PNG encoding ----

// In the host's web view the page encodes the figure itself, in about half
// the time of the web view's own PNG encoder and to as many bytes: one row
// filter (each byte less the one to its left, which flat areas and lines
// suit) and the engine's deflate stream. Browsers encode faster themselves.
// The figure is opaque: its pixels go as RGB.
const PNG_SIGNATURE = Uint8Array.of(0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a);
const PNG_BIT_DEPTH = 8;
const PNG_COLOUR_RGB = 2;
const PNG_FILTER_SUB = 1;
const CRC_POLYNOMIAL = 0xedb88320;

let crcTable = null;

function crc32(bytes) {
  if (!crcTable) {
    crcTable = new Uint32Array(256);
    for (let n = 0; n < 256; n++) {
      let c = n;
      for (let k = 0; k < 8; k++) c = c & 1 ? CRC_POLYNOMIAL ^ (c >>> 1) : c >>> 1;
      crcTable[n] = c;
    }
  }
  let crc = 0xffffffff;
  for (let i = 0; i < bytes.length; i++) crc = crcTable[(crc ^ bytes[i]) & 0xff] ^ (crc >>> 8);
  return (crc ^ 0xffffffff) >>> 0;
}

// Length, type, data and the CRC of type and data.
function pngChunk(type, data) {
  const chunk = new Uint8Array(12 + data.length);
  const view = new DataView(chunk.buffer);
  view.setUint32(0, data.length);
  for (let i = 0; i < 4; i++) chunk[4 + i] = type.charCodeAt(i);
  chunk.set(data, 8);
  view.setUint32(8 + data.length, crc32(chunk.subarray(4, 8 + data.length)));
  return chunk;
}

function pngHeader(width, height) {
  const header = new Uint8Array(13);
  const view = new DataView(header.buffer);
  view.setUint32(0, width);
  view.setUint32(4, height);
  header[8] = PNG_BIT_DEPTH;
  header[9] = PNG_COLOUR_RGB;
  return header;
}

// The rows of RGBA pixels as RGB, each led by its filter byte.
function subFilteredRows(pixels, width, height) {
  const stride = 1 + 3 * width;
  const rows = new Uint8Array(stride * height);
  for (let y = 0; y < height; y++) {
    let out = y * stride;
    rows[out++] = PNG_FILTER_SUB;
    let red = 0;
    let green = 0;
    let blue = 0;
    for (let at = y * width * 4, end = at + width * 4; at < end; at += 4) {
      rows[out++] = pixels[at] - red;
      rows[out++] = pixels[at + 1] - green;
      rows[out++] = pixels[at + 2] - blue;
      red = pixels[at];
      green = pixels[at + 1];
      blue = pixels[at + 2];
    }
  }
  return rows;
}

async function zlibDeflated(bytes) {
  const stream = new Blob([bytes]).stream().pipeThrough(new CompressionStream("deflate"));
  return new Uint8Array(await new Response(stream).arrayBuffer());
}

async function canvasPng(canvas) {
  if (!inHost() || typeof CompressionStream !== "function") return canvasPngByBrowser(canvas);
  const { width, height } = canvas;
  const pixels = canvas.getContext("2d").getImageData(0, 0, width, height).data;
  const data = await zlibDeflated(subFilteredRows(pixels, width, height));
  return new Blob([
    PNG_SIGNATURE, pngChunk("IHDR", pngHeader(width, height)), pngChunk("IDAT", data), pngChunk("IEND", new Uint8Array(0)),
  ], { type: PNG_TYPE });
}

async function canvasPngByBrowser(canvas) {
  const png = await new Promise((resolve) => canvas.toBlob(resolve, PNG_TYPE));
  if (!png) throw new Error("The figure could not be encoded as PNG");
  return png;
}

// ---- The frame as a figure ----

function isDisplayed(element) {
  return element.getClientRects().length > 0 && getComputedStyle(element).visibility !== "hidden";
}

// An SVG document as an image to draw; its markup is rasterised at the
// size it is drawn, so the figure's text stays sharp at any resolution.
function svgImage(markup) {
  const url = URL.createObjectURL(new Blob([markup], { type: SVG_TYPE }));
  const image = new Image();
  return new Promise((resolve, reject) => {
    image.onload = () => resolve(image);
    image.onerror = () => reject(new Error("The plots could not be drawn into the figure"));
    image.src = url;
  }).finally(() => URL.revokeObjectURL(url));
}

function roundedBox(context, rect, radius, fill, stroke) {
  context.beginPath();
  context.roundRect(rect.left + 0.5, rect.top + 0.5, rect.width - 1, rect.height - 1, radius);
  context.fillStyle = fill;
  context.fill();
  context.strokeStyle = stroke;
  context.stroke();
}

// An element's text where it stands, in its own font, colour and alignment,
// its runs of white space shown as one as the page shows them, and cut at
// its box as the page cuts it, with an ellipsis where its style asks for one.
function drawElementText(context, element) {
  const style = getComputedStyle(element);
  const rect = element.getBoundingClientRect();
  let text = element.textContent;
  if (!/^(pre|break-spaces)/.test(style.whiteSpace)) text = text.replace(/[ \t\n\r\f]+/g, " ").trim();
  if (style.textTransform === "uppercase") text = text.toUpperCase();
  context.save();
  context.beginPath();
  context.rect(rect.left, rect.top, rect.width, rect.height);
  context.clip();
  context.font = `${style.fontWeight} ${style.fontSize} ${style.fontFamily}`;
  context.fillStyle = style.color;
  context.globalAlpha = Number(style.opacity) || 1;
  context.textBaseline = "middle";
  const fits = context.measureText(text).width <= rect.width;
  if (!fits && style.textOverflow === "ellipsis") text = ellipsised(context, text, rect.width);
  const right = style.textAlign === "right" && fits;
  context.textAlign = right ? "right" : style.textAlign === "center" && fits ? "center" : "left";
  const x = right ? rect.right : context.textAlign === "center" ? rect.left + rect.width / 2 : rect.left;
  context.fillText(text, x + (right ? -parseFloat(style.paddingRight) : parseFloat(style.paddingLeft) || 0), rect.top + rect.height / 2);
  context.restore();
}

// As much of the text's start as fits in `width` with the ellipsis after it.
function ellipsised(context, text, width) {
  const shown = (count) => text.slice(0, count) + ELLIPSIS;
  let low = 0;
  let high = text.length;
  while (low < high) {
    const middle = Math.ceil((low + high) / 2);
    if (context.measureText(shown(middle)).width <= width) low = middle;
    else high = middle - 1;
  }
  return shown(low);
}

// The plots as they stand on screen, without drawing them again: each plot
// is an SVG layer under its WebGL canvases (background, grid, axes, the
// overlays drawn below the trace) and one over them (annotations, titles).
// The layers of both plots go into one SVG document each; every document
// carries all the plots' definitions, as the layers share clip paths.
async function drawPlots(context, area) {
  const plots = PLOT_IDS.map(byId).filter((plot) => plotMade(plot.id));
  if (plots.length === 0) return;
  const layers = plots.map(plotLayers);
  const definitions = layers.flatMap((layer) => layer.definitions).map(serializedNode).join("");
  const placed = (node) => {
    const rect = node.getBoundingClientRect();
    return `<g transform="translate(${rect.left - area.left} ${rect.top - area.top})">${serializedNode(node)}</g>`;
  };
  const svgDocument = (nodes) => `<svg xmlns="${SVG_NAMESPACE}" xmlns:xlink="${XLINK_NAMESPACE}" ` +
    `width="${area.width}" height="${area.height}">${definitions}${nodes.map(placed).join("")}</svg>`;
  const [below, above] = await Promise.all([
    svgImage(svgDocument(layers.map((layer) => layer.below))),
    svgImage(svgDocument(layers.map((layer) => layer.above))),
  ]);
  for (const layer of layers) {
    const rect = layer.below.getBoundingClientRect();
    context.fillStyle = layer.background;
    context.fillRect(rect.left, rect.top, rect.width, rect.height);
  }
  context.drawImage(below, area.left, area.top, area.width, area.height);
  for (const plot of plots) {
    for (const canvas of plotCanvases(plot)) drawCanvasAt(context, canvas);
  }
  context.drawImage(above, area.left, area.top, area.width, area.height);
}

function serializedNode(node) {
  return new XMLSerializer().serializeToString(node);
}

// Fitted whole into its wrapper and turned by 180°, from the canvas that
// shows it at its white level.
function drawSkyImage(context) {
  const image = byId("sky-canvas");
  if (!image.width || byId("sky-wrapper").classList.contains("empty")) return;
  const box = byId("sky-wrapper").getBoundingClientRect();
  const ratio = image.width / image.height;
  const shown = box.width / box.height > ratio ? { w: box.height * ratio, h: box.height } : { w: box.width, h: box.width / ratio };
  context.save();
  context.beginPath();
  context.rect(box.left, box.top, box.width, box.height);
  context.clip();
  context.fillStyle = getComputedStyle(byId("sky-wrapper")).backgroundColor;
  context.fillRect(box.left, box.top, box.width, box.height);
  context.translate(box.left + box.width / 2, box.top + box.height / 2);
  context.rotate(Math.PI);
  context.imageSmoothingQuality = "high";
  context.drawImage(image, -shown.w / 2, -shown.h / 2, shown.w, shown.h);
  context.restore();
  drawSkyMarks(context);
}

function drawSkyMarks(context) {
  const reticle = byId("sky-reticle").getBoundingClientRect();
  const colour = getComputedStyle(byId("sky-reticle")).borderTopColor;
  const inner = parseFloat(getComputedStyle(byId("sky-reticle")).getPropertyValue("--inner-size")) || 0;
  const centre = { x: reticle.left + reticle.width / 2, y: reticle.top + reticle.height / 2 };
  context.save();
  context.strokeStyle = colour;
  for (const diameter of [reticle.width, inner]) {
    context.beginPath();
    context.arc(centre.x, centre.y, Math.max(0, diameter / 2 - 0.5), 0, 2 * Math.PI);
    context.stroke();
  }
  const slit = byId("sky-slit").getBoundingClientRect();
  context.strokeStyle = getComputedStyle(byId("sky-slit")).borderLeftColor;
  context.setLineDash([2, 2]);
  context.beginPath();
  context.moveTo(slit.left + 0.5, slit.top);
  context.lineTo(slit.left + 0.5, slit.bottom);
  context.stroke();
  context.restore();
}

// A mark as the page draws it: its fill and its left and right borders.
function drawMark(context, element) {
  if (!isDisplayed(element)) return;
  const style = getComputedStyle(element);
  const rect = element.getBoundingClientRect();
  context.save();
  context.fillStyle = style.backgroundColor;
  context.fillRect(rect.left, rect.top, rect.width, rect.height);
  const edges = [[rect.left, style.borderLeftWidth, style.borderLeftColor], [rect.right, style.borderRightWidth, style.borderRightColor]];
  for (const [x, width, colour] of edges) {
    const size = parseFloat(width) || 0;
    if (size === 0) continue;
    context.fillStyle = colour;
    context.fillRect(x === rect.left ? x : x - size, rect.top, size, rect.height);
  }
  context.restore();
}

// Placed on whole pixels of the figure, as the screen places it: a canvas
// drawn at its own resolution is copied pixel for pixel, not resampled half
// a pixel off (which greys its thin lines).
function drawCanvasAt(context, canvas) {
  if (!isDisplayed(canvas) || canvas.width === 0) return;
  const rect = canvas.getBoundingClientRect();
  const { a: scaleX, d: scaleY, e: offsetX, f: offsetY } = context.getTransform();
  const left = Math.round(rect.left * scaleX + offsetX);
  const top = Math.round(rect.top * scaleY + offsetY);
  context.save();
  context.setTransform(1, 0, 0, 1, 0, 0);
  context.globalAlpha = Number(getComputedStyle(canvas).opacity) || 1;
  context.drawImage(canvas, left, top, Math.round(rect.right * scaleX + offsetX) - left, Math.round(rect.bottom * scaleY + offsetY) - top);
  context.restore();
}

// The viewer area as it stands on screen, at the screen's resolution times
// `scale`.
async function composeFrameFigure(scale = 1) {
  const ratio = (window.devicePixelRatio || 1) * scale;
  const area = byId("viewer").getBoundingClientRect();
  const canvas = document.createElement("canvas");
  canvas.width = Math.round(area.width * ratio);
  canvas.height = Math.round(area.height * ratio);
  const context = canvas.getContext("2d");
  context.scale(ratio, ratio);
  context.translate(-area.left, -area.top);
  const page = getComputedStyle(document.body);
  context.fillStyle = page.backgroundColor;
  context.fillRect(area.left, area.top, area.width, area.height);
  for (const card of document.querySelectorAll(FIGURE_CARDS)) {
    if (!isDisplayed(card) || card.id === "slit-panel") continue;
    const style = getComputedStyle(card);
    roundedBox(context, card.getBoundingClientRect(), parseFloat(style.borderTopLeftRadius), style.backgroundColor, style.borderTopColor);
  }
  await drawPlots(context, area);
  drawSkyImage(context);
  const slitPanel = byId("slit-panel");
  if (isDisplayed(slitPanel)) {
    const style = getComputedStyle(slitPanel);
    roundedBox(context, slitPanel.getBoundingClientRect(), parseFloat(style.borderTopLeftRadius), style.backgroundColor, style.borderTopColor);
    drawCanvasAt(context, byId("slit-canvas"));
  }
  for (const id of FIGURE_OVERVIEW_CANVASES) drawCanvasAt(context, byId(id));
  for (const id of FIGURE_OVERVIEW_MARKS) drawMark(context, byId(id));
  for (const element of document.querySelectorAll(FIGURE_TEXTS)) {
    if (isDisplayed(element) && element.textContent !== "") drawElementText(context, element);
  }
  if (!byId("info").querySelector(".info-main")) drawElementText(context, byId("info"));
  return canvas;
}

// ---- The light theme, for print ----

// The figure's colours with their lightness turned over, hue kept: the dark
// page becomes white, light text and axes dark, and the trace and the lines
// keep their hues at a depth that prints. The images (the sky, the slit
// preview, the keogram, the spectrogram) keep their own colours.
const FIGURE_IMAGES = ["sky-wrapper", "slit-canvas", "overview-keogram", "overview-spectrogram"];

function lightenFigure(canvas, ratio) {
  const context = canvas.getContext("2d");
  const pixels = context.getImageData(0, 0, canvas.width, canvas.height);
  const area = byId("viewer").getBoundingClientRect();
  const kept = FIGURE_IMAGES.map(byId).filter(isDisplayed).map((element) => {
    const rect = element.getBoundingClientRect();
    return [rect.left, rect.top, rect.right, rect.bottom].map((edge, i) => Math.round((edge - (i % 2 ? area.top : area.left)) * ratio));
  });
  const background = colourLightness(parseColour(getComputedStyle(document.body).backgroundColor));
  invertLightness(pixels.data, canvas.width, kept, background);
  context.putImageData(pixels, 0, 0);
}

function parseColour(text) {
  const [r, g, b] = text.match(/[\d.]+/g).map(Number);
  return [r, g, b];
}

function colourLightness([r, g, b]) {
  return (Math.max(r, g, b) + Math.min(r, g, b)) / 510;
}

// Each pixel outside the kept boxes ([left, top, right, bottom] in pixels)
// with lightness L turned into (1 − L) / (1 − background), clipped, so that
// the page's background becomes white. Colours repeat: each is worked once.
function invertLightness(data, width, kept, background) {
  const done = new Map();
  const stretch = 1 / (1 - background);
  const height = data.length / 4 / width;
  for (let y = 0; y < height; y++) {
    const spans = kept.filter(([, top, , bottom]) => y >= top && y < bottom);
    for (let x = 0; x < width; x++) {
      const skipTo = keptSpanEnd(spans, x);
      if (skipTo > x) {
        x = skipTo - 1;
        continue;
      }
      const at = 4 * (y * width + x);
      const key = (data[at] << 16) | (data[at + 1] << 8) | data[at + 2];
      let turned = done.get(key);
      if (turned === undefined) {
        turned = lightnessTurned(data[at], data[at + 1], data[at + 2], stretch);
        done.set(key, turned);
      }
      data[at] = turned >> 16;
      data[at + 1] = (turned >> 8) & 0xff;
      data[at + 2] = turned & 0xff;
    }
  }
}

// Where the kept span holding column x ends; x itself when none holds it.
function keptSpanEnd(spans, x) {
  for (let i = 0; i < spans.length; i++) {
    if (x >= spans[i][0] && x < spans[i][2]) return spans[i][2];
  }
  return x;
}

// The colour of the same hue and saturation at the turned lightness, packed.
function lightnessTurned(r, g, b, stretch) {
  const max = Math.max(r, g, b) / 255;
  const min = Math.min(r, g, b) / 255;
  const lightness = (max + min) / 2;
  const turned = Math.min(1, (1 - lightness) * stretch);
  if (max === min) {
    const grey = Math.round(turned * 255);
    return (grey << 16) | (grey << 8) | grey;
  }
  // Each channel keeps its place between the darkest and the lightest
  // channel; the span scales with the room that the new lightness leaves.
  const span = max - min;
  const room = Math.min(lightness, 1 - lightness);
  const newSpan = room > 0 ? span * Math.min(turned, 1 - turned) / room : 0;
  const newMin = turned - newSpan / 2;
  const channel = (value) => Math.round(Math.min(1, Math.max(0, newMin + ((value / 255 - min) / span) * newSpan)) * 255);
  return (channel(r) << 16) | (channel(g) << 8) | channel(b);
}

// ---- The plots' own PNG button ----

// The bytes of a base64 data URL, as Plotly.toImage gives them.
function dataUrlBytes(url) {
  const binary = atob(url.slice(url.indexOf(",") + 1));
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

// In the host a download goes nowhere: the mode bar's camera saves through
// the host's dialog instead, under the library's own title.
async function savePlotImage(plot) {
  const item = currentItem();
  const name = (item ? frameBaseName(item) + "_" : "") + plot.id + ".png";
  return exportFile(name, PNG_TYPE, async () => {
    const rect = plot.getBoundingClientRect();
    const url = await Plotly.toImage(plot, { format: "png", width: rect.width, height: rect.height, scale: window.devicePixelRatio || 1 });
    return new Blob([dataUrlBytes(url)], { type: PNG_TYPE });
  });
}

function setupExports() {
  let stored = null;
  try {
    stored = localStorage.getItem(FIGURE_KIND_KEY);
  } catch {
    // The screen's kind, then.
  }
  if (Object.hasOwn(FIGURE_KINDS, stored)) byId("figure-kind").value = stored;
  if (!inHost()) return;
  plotConfig.modeBarButtonsToRemove = [...plotConfig.modeBarButtonsToRemove, "toImage"];
  plotConfig.modeBarButtonsToAdd = [{
    name: "saveImage",
    title: "Download plot as a png",
    icon: Plotly.Icons.camera,
    click: (plot) => savePlotImage(plot),
  }];
}
