#!/usr/bin/env node
// Writes the viewer for browsers: a folder that opens from disk or from any
// static web server as it is, holding the document, the icons, the web
// application manifest and the service worker that keeps the files for use
// offline (sources in packaging/web/).
//
//   node tools/build-web.js --dist DIR --icons DIR --version V --out DIR
//
// The document's files are those that DIR/index.html loads; --icons holds
// the rendered 192.png and 512.png. The folder is written under a temporary
// name and renamed when complete.
"use strict";

const crypto = require("node:crypto");
const fs = require("node:fs");
const path = require("node:path");
const { PAGE, filesLoadedBy } = require("./page-files");

const ROOT = path.join(__dirname, "..");
const SOURCES = path.join(ROOT, "packaging", "web");
const ICON_SVG = path.join(ROOT, "icons", "icon.svg");
const MANIFEST = "manifest.webmanifest";
const SERVICE_WORKER = "service-worker.js";
const SET_UP = "static/js/web-app.js";
const WEB_ICON_SIDES = [192, 512];
const USAGE = "usage: node tools/build-web.js --dist DIR --icons DIR --version V --out DIR";

function copyInto(folder, name, source) {
  const target = path.join(folder, name);
  fs.mkdirSync(path.dirname(target), { recursive: true });
  fs.copyFileSync(source, target);
}

// The browser's copy of the page sets itself up as a web application (its
// manifest, its service worker); the desktop host embeds dist/index.html
// without it.
function webPage(page, themeColour) {
  const additions =
    `<meta name="theme-color" content="${themeColour}">\n` +
    `<script src="${SET_UP}"></script>\n`;
  const parts = page.split("</head>");
  if (parts.length !== 2) throw new Error("index.html must have exactly one </head>");
  return parts[0] + additions + "</head>" + parts[1];
}

function assembleWebFolder({ dist, icons, out }) {
  const page = fs.readFileSync(path.join(dist, PAGE), "utf8");
  for (const file of filesLoadedBy(page)) copyInto(out, file, path.join(dist, file));
  const manifest = JSON.parse(fs.readFileSync(path.join(SOURCES, MANIFEST), "utf8"));
  fs.writeFileSync(path.join(out, PAGE), webPage(page, manifest.theme_color));
  copyInto(out, MANIFEST, path.join(SOURCES, MANIFEST));
  copyInto(out, SET_UP, path.join(SOURCES, "web-app.js"));
  for (const side of WEB_ICON_SIDES) copyInto(out, `icons/icon-${side}.png`, path.join(icons, `${side}.png`));
  copyInto(out, "icons/icon.svg", ICON_SVG);
  for (const { src } of manifest.icons) {
    if (!fs.existsSync(path.join(out, src))) throw new Error(`the manifest's icon ${src} is not in the folder`);
  }
}

// Every file of the folder, as the page requests it: relative, with "/".
function folderFiles(folder, prefix = "") {
  const files = [];
  for (const entry of fs.readdirSync(path.join(folder, prefix), { withFileTypes: true })) {
    const name = prefix + entry.name;
    if (entry.isDirectory()) files.push(...folderFiles(folder, name + "/"));
    else if (name !== SERVICE_WORKER) files.push(name);
  }
  return files.sort();
}

function sha256(bytes) {
  return crypto.createHash("sha256").update(bytes).digest("hex");
}

// The service worker holds each file's digest, and takes a file into its
// cache and out of it only when its bytes match: a server with half of a
// new version, or a page that wrote the cache, cannot give it other files.
// Its cache is named by the version and a digest of itself and every file,
// so that any change of any of them is a new version to the browser.
function sealWebFolder(folder, version) {
  const digests = Object.fromEntries(folderFiles(folder).map((file) => [file, sha256(fs.readFileSync(path.join(folder, file)))]));
  const worker = fs.readFileSync(path.join(SOURCES, SERVICE_WORKER), "utf8");
  const buildId = `${version}-${sha256(worker + JSON.stringify(digests)).slice(0, 16)}`;
  const header =
    `// Written by tools/build-web.js.\n` +
    `const BUILD_ID = ${JSON.stringify(buildId)};\n` +
    `const FILE_DIGESTS = ${JSON.stringify(digests, null, 2)};\n\n`;
  fs.writeFileSync(path.join(folder, SERVICE_WORKER), header + worker);
  return buildId;
}

function buildWebFolder({ dist, icons, version, out }) {
  const partial = out + ".part";
  fs.rmSync(partial, { recursive: true, force: true });
  assembleWebFolder({ dist, icons, out: partial });
  const buildId = sealWebFolder(partial, version);
  fs.rmSync(out, { recursive: true, force: true });
  fs.renameSync(partial, out);
  return buildId;
}

function parseArguments(args) {
  const options = {};
  const flags = { "--dist": "dist", "--icons": "icons", "--version": "version", "--out": "out" };
  for (let i = 0; i < args.length; i++) {
    const flag = args[i];
    if (!(flag in flags)) throw new Error(`unknown option ${flag}`);
    if (args[i + 1] === undefined) throw new Error(`${flag} needs a value`);
    options[flags[flag]] = args[++i];
  }
  for (const [flag, key] of Object.entries(flags)) {
    if (!options[key]) throw new Error(`${flag} is required`);
  }
  return options;
}

function main() {
  try {
    const options = parseArguments(process.argv.slice(2));
    const buildId = buildWebFolder(options);
    console.log(`${options.out} (${buildId})`);
  } catch (error) {
    console.error(`build-web: ${error.message}\n${USAGE}`);
    process.exit(2);
  }
}

if (require.main === module) main();

module.exports = { buildWebFolder, sealWebFolder };
