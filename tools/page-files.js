#!/usr/bin/env node
// The document's files: those that dist/index.html loads. Its <script src>
// and <link href> elements are the one list of them, in the order the page
// loads them (data: URLs, such as the page's icon, are no files). The build,
// the viewer for browsers and the tests all read the list from here.
//
//   node tools/page-files.js [PAGE]   prints the files of PAGE (default
//                                     dist/index.html), one a line, with
//                                     index.html first
"use strict";

const fs = require("node:fs");
const path = require("node:path");

const DIST = path.join(__dirname, "..", "dist");
const PAGE = "index.html";
// The page's own scripts, beside the plotting library's bundle and the style sheet.
const SCRIPT_FOLDER = "static/js/";

const LOADED_FILE = /<(?:script|link)\b[^>]*?\s(?:src|href)="([^"]*)"/g;

// The files that the page in `html` loads, relative to its folder.
function filesLoadedBy(html) {
  return Array.from(html.matchAll(LOADED_FILE), (match) => match[1]).filter((url) => !url.startsWith("data:"));
}

// The document's files, index.html first.
function pageFiles(pagePath = path.join(DIST, PAGE)) {
  return [PAGE, ...filesLoadedBy(fs.readFileSync(pagePath, "utf8"))];
}

// The page's own scripts, relative to the document's folder, in load order.
function pageScripts(pagePath) {
  return pageFiles(pagePath).filter((file) => file.startsWith(SCRIPT_FOLDER));
}

if (require.main === module) {
  try {
    process.stdout.write(pageFiles(process.argv[2]).join("\n") + "\n");
  } catch (error) {
    console.error(`page-files: ${error.message}`);
    process.exit(2);
  }
}

module.exports = { DIST, PAGE, SCRIPT_FOLDER, filesLoadedBy, pageFiles, pageScripts };
