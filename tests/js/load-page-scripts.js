// Loads the page's scripts into one node:vm context, in the order the page
// loads them, so that they share one global scope as they do in the page.
//
//   const { loadPageScripts, pageValue } = require("./load-page-scripts");
//   const page = loadPageScripts(["fits.js", "slit.js"], { console });
//   page.readFitsHdus(bytes);            // top-level functions are properties
//   pageValue(page, "FITS_BLOCK");       // top-level const/let are not: evaluate them
//
// Values made in the context have the context's prototypes: copy them into this
// realm (Array.from, { ...object }) before a deep comparison.
"use strict";

const fs = require("node:fs");
const path = require("node:path");
const vm = require("node:vm");

const SCRIPT_DIR = path.join(__dirname, "..", "..", "dist", "static", "js");
const PAGE_ORDER = ["fits.js", "slit.js", "dataset.js", "time-field.js", "overview.js", "export.js", "viewer.js"];

// Stand-in for the web platform's ImageData (RGBA bytes, width, height).
class ImageData {
  constructor(data, width, height) {
    if (!(width > 0) || !(height > 0) || data.length !== width * height * 4) {
      throw new RangeError("ImageData: bad size " + width + " x " + height + " for " + data.length + " bytes");
    }
    this.data = data;
    this.width = width;
    this.height = height;
    this.colorSpace = "srgb";
  }
}

// names: script file names from PAGE_ORDER (any order; loaded in page order).
// globals: extra globals of the page (hostBridge, localStorage, console, ...);
// they replace the defaults (ImageData, TextDecoder) of the same name.
function loadPageScripts(names, globals = {}) {
  for (const name of names) {
    if (!PAGE_ORDER.includes(name)) throw new Error("Not a page script: " + name);
  }
  const context = vm.createContext({ ImageData, TextDecoder, ...globals });
  for (const name of PAGE_ORDER) {
    if (!names.includes(name)) continue;
    const file = path.join(SCRIPT_DIR, name);
    vm.runInContext(fs.readFileSync(file, "utf8"), context, { filename: file });
  }
  return context;
}

// Value of an expression in the page's global scope (reaches top-level const and let).
function pageValue(context, expression) {
  return vm.runInContext(expression, context);
}

module.exports = { loadPageScripts, pageValue, PAGE_ORDER, SCRIPT_DIR, ImageData };
