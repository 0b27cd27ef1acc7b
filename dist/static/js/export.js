// QUELMO Viewer: results out of the viewer. The frame on screen as a PNG
// figure of the viewer's area as it stands: its cards, both plots with their
// overlays, the night overview's spectrogram and series, the sky image with
// its marks, the slit preview, and the cards' texts (labels, times, match
// offsets, the info line, the overview's readout). The spectrum on screen
// and the night's line intensities as CSV. In the host the file goes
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
  ".card-header .label-text", ".slit-header .label-text", ".label-time", ".match-offset", "#sky-info", "#overview-readout",
  ".info-name", ".info-rest", "#skipped-count", "#slit-empty",
].join(", ");
const FIGURE_CARDS = "#spectrum-container > .card, #sky-container, #slit-panel";
const SVG_TYPE = "image/svg+xml";
const SVG_NAMESPACE = "http://www.w3.org/2000/svg";
const XLINK_NAMESPACE = "http://www.w3.org/1999/xlink";
const ELLIPSIS = "…";

// ---- CSV ----

// A field as CSV carries it: quoted when it holds a comma, a quote or a line break.
function csvField(value) {
  const text = String(value);
  return /[",\r\n]/.test(text) ? '"' + text.replace(/"/g, '""') + '"' : text;
}

function csvLine(fields) {
  return fields.map(csvField).join(",") + "\r\n";
}

function csvNumber(value) {
  return Number.isFinite(value) ? String(value) : "";
}

function spectrumCsv(item) {
  const rows = [csvLine(["wavelength (Å)", "intensity (as stored in " + item.spectro_name + ")"])];
  for (let i = 0; i < item.wavelength.length; i++) {
    rows.push(csvNumber(item.wavelength[i]) + "," + csvNumber(item.flux[i]) + "\r\n");
  }
  return rows.join("");
}

// One column per emission; its heading names the unit and the windows.
function emissionHeading(emission) {
  return emission.label + " [intensity × Å; line " + windowText(emission.line) + ", continuum " +
    windowText(emission.sides[0]) + " and " + windowText(emission.sides[1]) + "]";
}

function overviewCsv(view) {
  const heading = ["UTC time", "frame file", ...OVERVIEW_EMISSIONS.map(emissionHeading),
    OVERVIEW_RATIO.label + " [ratio of the two columns above]"];
  const rows = [csvLine(heading)];
  view.items.forEach((item, position) => {
    const time = item.time === null || item.time === undefined ? "" : new Date(item.time).toISOString();
    const values = view.intensities[position];
    rows.push(csvLine([time, item.spectro_name,
      ...OVERVIEW_EMISSIONS.map((emission) => csvNumber(values[emission.id])), csvNumber(values[OVERVIEW_RATIO.id])]));
  });
  return rows.join("");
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
async function saveThroughHost(name, makeFile) {
  return hostInvoke(SAVE_FILE_COMMAND, { name, data: await blobBase64(await makeFile()) });
}

// The picker is opened first: the browser grants it only close to the click.
async function saveThroughPicker(name, type, makeFile) {
  let handle;
  try {
    handle = await window.showSaveFilePicker({ suggestedName: name, types: [{ accept: { [type]: ["." + name.split(".").pop()] } }] });
  } catch (error) {
    if (error && error.name === "AbortError") return null;
    throw error;
  }
  const file = await makeFile();
  const writable = await handle.createWritable();
  await writable.write(file);
  await writable.close();
  return handle.name;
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
    const text = failureMessage(error);
    showReadout(text.startsWith(SAVE_FAILED) ? text : SAVE_FAILED + "“" + name + "”: " + text);
    return null;
  }
}

function frameBaseName(item) {
  return item.spectro_name.replace(/\.fits?$/i, "");
}

function exportSpectrumCsv() {
  const item = currentItem();
  if (!item) return Promise.resolve(null);
  return exportFile(frameBaseName(item) + ".csv", CSV_TYPE, () => new Blob([spectrumCsv(item)], { type: CSV_TYPE }));
}

function exportOverviewCsv() {
  if (!overview || overview.items.length === 0) return Promise.resolve(null);
  const name = "overview_" + frameBaseName(overview.items[0]) + ".csv";
  return exportFile(name, CSV_TYPE, () => new Blob([overviewCsv(overview)], { type: CSV_TYPE }));
}

function exportFramePng() {
  const item = currentItem();
  if (!item || !plotFullInit) return Promise.resolve(null);
  return exportFile(frameBaseName(item) + ".png", PNG_TYPE, async () => canvasPng(await composeFrameFigure()));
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

// Fitted whole into its wrapper and turned by 180°, with the white level
// the page applies as a filter.
function drawSkyImage(context) {
  const image = byId("sky-img");
  if (!image.naturalWidth || byId("sky-wrapper").classList.contains("empty")) return;
  const box = byId("sky-wrapper").getBoundingClientRect();
  const ratio = image.naturalWidth / image.naturalHeight;
  const shown = box.width / box.height > ratio ? { w: box.height * ratio, h: box.height } : { w: box.width, h: box.width / ratio };
  context.save();
  context.beginPath();
  context.rect(box.left, box.top, box.width, box.height);
  context.clip();
  context.fillStyle = getComputedStyle(byId("sky-wrapper")).backgroundColor;
  context.fillRect(box.left, box.top, box.width, box.height);
  context.translate(box.left + box.width / 2, box.top + box.height / 2);
  context.rotate(Math.PI);
  context.filter = image.style.filter || "none";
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

function drawCanvasAt(context, canvas) {
  if (!isDisplayed(canvas) || canvas.width === 0) return;
  const rect = canvas.getBoundingClientRect();
  context.save();
  context.globalAlpha = Number(getComputedStyle(canvas).opacity) || 1;
  context.drawImage(canvas, rect.left, rect.top, rect.width, rect.height);
  context.restore();
}

// The viewer area as it stands on screen, at the screen's resolution.
async function composeFrameFigure() {
  const ratio = window.devicePixelRatio || 1;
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
  for (const id of ["overview-spectrogram", "overview-series"]) drawCanvasAt(context, byId(id));
  for (const element of document.querySelectorAll(FIGURE_TEXTS)) {
    if (isDisplayed(element) && element.textContent !== "") drawElementText(context, element);
  }
  if (!byId("info").querySelector(".info-main")) drawElementText(context, byId("info"));
  return canvas;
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
  if (!inHost()) return;
  plotConfig.modeBarButtonsToRemove = [...plotConfig.modeBarButtonsToRemove, "toImage"];
  plotConfig.modeBarButtonsToAdd = [{
    name: "saveImage",
    title: "Download plot as a png",
    icon: Plotly.Icons.camera,
    click: (plot) => savePlotImage(plot),
  }];
}
