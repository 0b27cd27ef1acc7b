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

const { DIST, SCRIPT_FOLDER, pageScripts } = require("../../tools/page-files");

const SCRIPT_DIR = path.join(DIST, SCRIPT_FOLDER);
const STYLE_SHEET = path.join(DIST, "static", "css", "viewer.css");
// The page's scripts by file name, in the order index.html loads them.
const PAGE_ORDER = pageScripts().map((file) => file.slice(SCRIPT_FOLDER.length));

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

// Stand-ins for the page's root element and getComputedStyle, enough for
// the scripts to read the theme: the custom properties that viewer.css sets
// on :root, as the page computes them.
function styleSheetRoot() {
  const css = fs.readFileSync(STYLE_SHEET, "utf8").replace(/\/\*[\s\S]*?\*\//g, "");
  const properties = new Map();
  for (const [, block] of css.matchAll(/:root\s*\{([^}]*)\}/g)) {
    for (const [, name, value] of block.matchAll(/(--[\w-]+)\s*:\s*([^;]*);/g)) properties.set(name, value.trim());
  }
  const documentElement = {};
  const getComputedStyle = (element) => {
    if (element !== documentElement) throw new Error("Only the root's style is known outside the page");
    return { getPropertyValue: (name) => properties.get(name) ?? "" };
  };
  return { document: { documentElement }, getComputedStyle };
}

// names: script file names from PAGE_ORDER (any order; loaded in page order).
// globals: extra globals of the page (hostBridge, localStorage, console, ...);
// they replace the defaults (ImageData, TextDecoder, the root's style) of the
// same name.
function loadPageScripts(names, globals = {}) {
  for (const name of names) {
    if (!PAGE_ORDER.includes(name)) throw new Error("Not a page script: " + name);
  }
  const context = vm.createContext({ ImageData, TextDecoder, ...styleSheetRoot(), ...globals });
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
