// QUELMO Viewer: results out of the viewer. The frame on screen as a PNG
// figure (both plots with their overlays, the sky image with its marks, the
// slit preview and the info line), the spectrum on screen and the night's
// line intensities as CSV. In the host the file goes through its save
// dialog (the host writes only where that dialog says); in a browser through
// the save picker or as a download. viewer.js calls setupExports at start.
"use strict";

const PNG_TYPE = "image/png";
const CSV_TYPE = "text/csv";
const SAVE_FILE_COMMAND = "save_file";
const FIGURE_TEXTS = [
  ".card-header .label-text", ".slit-header .label-text", ".label-time", ".match-offset", "#sky-info", "#overview-readout",
  ".info-main", "#skipped-count", "#slit-empty",
].join(", ");
const FIGURE_CARDS = "#spectrum-container > .card, #sky-container, #slit-panel";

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

function bytesToBase64(bytes) {
  let binary = "";
  const chunk = 0x8000;
  for (let i = 0; i < bytes.length; i += chunk) binary += String.fromCharCode(...bytes.subarray(i, i + chunk));
  return btoa(binary);
}

// Each way of saving makes the bytes with makeBytes and resolves with the
// saved file's name, or null when the user cancelled.

// The host asks the user where, with its own dialog, and writes there; the
// page only suggests a name.
async function saveThroughHost(name, makeBytes) {
  return hostInvoke(SAVE_FILE_COMMAND, { name, data: bytesToBase64(await makeBytes()) });
}

// The picker is opened first: the browser grants it only close to the click.
async function saveThroughPicker(name, type, makeBytes) {
  let handle;
  try {
    handle = await window.showSaveFilePicker({ suggestedName: name, types: [{ accept: { [type]: ["." + name.split(".").pop()] } }] });
  } catch (error) {
    if (error && error.name === "AbortError") return null;
    throw error;
  }
  const bytes = await makeBytes();
  const writable = await handle.createWritable();
  await writable.write(new Blob([bytes], { type }));
  await writable.close();
  return handle.name;
}

async function saveAsDownload(name, type, makeBytes) {
  const url = URL.createObjectURL(new Blob([await makeBytes()], { type }));
  const link = document.createElement("a");
  link.href = url;
  link.download = name;
  link.click();
  // The download has taken the blob by the next turn.
  setTimeout(() => URL.revokeObjectURL(url), 0);
  return name;
}

function saveBytes(name, type, makeBytes) {
  if (inHost()) return saveThroughHost(name, makeBytes);
  if (typeof window.showSaveFilePicker === "function") return saveThroughPicker(name, type, makeBytes);
  return saveAsDownload(name, type, makeBytes);
}

// Makes the file, then saves it, with what happened in the overview's readout.
async function exportFile(name, type, makeBytes) {
  try {
    const saved = await saveBytes(name, type, makeBytes);
    if (saved) showReadout("Saved “" + saved + "”");
    return saved;
  } catch (error) {
    showReadout("Could not save “" + name + "”: " + failureMessage(error));
    return null;
  }
}

function frameBaseName(item) {
  return item.spectro_name.replace(/\.fits?$/i, "");
}

function exportSpectrumCsv() {
  const item = currentItem();
  if (!item) return Promise.resolve(null);
  return exportFile(frameBaseName(item) + ".csv", CSV_TYPE, () => new TextEncoder().encode(spectrumCsv(item)));
}

function exportOverviewCsv() {
  if (!overview || overview.items.length === 0) return Promise.resolve(null);
  const name = "overview_" + frameBaseName(overview.items[0]) + ".csv";
  return exportFile(name, CSV_TYPE, () => new TextEncoder().encode(overviewCsv(overview)));
}

function exportFramePng() {
  const item = currentItem();
  if (!item || !plotFullInit) return Promise.resolve(null);
  return exportFile(frameBaseName(item) + ".png", PNG_TYPE, async () => canvasPng(await composeFrameFigure()));
}

async function canvasPng(canvas) {
  const blob = await new Promise((resolve) => canvas.toBlob(resolve, PNG_TYPE));
  if (!blob) throw new Error("The figure could not be encoded as PNG");
  return new Uint8Array(await blob.arrayBuffer());
}

// ---- The frame as a figure ----

function isDisplayed(element) {
  return element.getClientRects().length > 0 && getComputedStyle(element).visibility !== "hidden";
}

function loadedImage(url) {
  const image = new Image();
  image.src = url;
  return image.decode().then(() => image);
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
// cut at its box.
function drawElementText(context, element) {
  const style = getComputedStyle(element);
  const rect = element.getBoundingClientRect();
  let text = element.textContent;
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
  const right = style.textAlign === "right" && fits;
  context.textAlign = right ? "right" : style.textAlign === "center" && fits ? "center" : "left";
  const x = right ? rect.right : context.textAlign === "center" ? rect.left + rect.width / 2 : rect.left;
  context.fillText(text, x + (right ? -parseFloat(style.paddingRight) : parseFloat(style.paddingLeft) || 0), rect.top + rect.height / 2);
  context.restore();
}

async function drawPlots(context, ratio) {
  for (const id of PLOT_IDS) {
    const element = byId(id);
    if (!element.layout) continue;
    const rect = element.getBoundingClientRect();
    const url = await Plotly.toImage(element, { format: "png", width: rect.width, height: rect.height, scale: ratio });
    context.drawImage(await loadedImage(url), rect.left, rect.top, rect.width, rect.height);
  }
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
  await drawPlots(context, ratio);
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
    return dataUrlBytes(url);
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
