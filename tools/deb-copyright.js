#!/usr/bin/env node
// Writes the Debian package's copyright file (machine-readable format): the
// program's own paragraphs, then one for each npm package that the bundler
// put into the document, with its copyright lines and licence, then the
// text of each licence named.
//
//   node tools/deb-copyright.js HEAD LICENSES OUT METAFILE...
//
// HEAD: the header and the program's own paragraphs; LICENSES: a folder with
// one licence text per SPDX name; METAFILE: esbuild's metafile of each
// bundle, its paths relative to the working folder.
"use strict";

const fs = require("node:fs");
const path = require("node:path");

const LICENSE_FILE = /^(licen[cs]e|copying)(\.|$)/i;
const COPYRIGHT_LINE = /^\s*(copyright\b|\(c\)|©)/i;
// Licence wording that starts with the word, not a holder.
const LICENSE_WORDING = /\b(holders?|notice|liable|permission)\b/i;

// The folders of the npm packages whose files the bundle holds, innermost
// package for nested ones.
function bundledPackages(metafiles) {
  const folders = new Set();
  for (const metafile of metafiles) {
    for (const input of Object.keys(JSON.parse(fs.readFileSync(metafile, "utf8")).inputs)) {
      const match = /^(.*node_modules\/(?:@[^/]+\/)?[^/]+)\//.exec(input);
      if (match) folders.add(match[1]);
    }
  }
  return [...folders].sort();
}

function authorName(author) {
  if (!author) return null;
  return typeof author === "string" ? author : author.name;
}

// Copyright lines from the package's licence file, else its author.
function copyrightHolders(folder, manifest) {
  const licenseFile = fs.readdirSync(folder).find((name) => LICENSE_FILE.test(name));
  const lines = licenseFile
    ? fs.readFileSync(path.join(folder, licenseFile), "utf8").split("\n")
      .filter((line) => COPYRIGHT_LINE.test(line) && !LICENSE_WORDING.test(line))
    : [];
  const holders = lines.map((line) => line.trim().replace(/^(copyright\s*)?((\(c\)|©)\s*)?[,\s]*/i, "").trim()).filter(Boolean);
  if (holders.length > 0) return [...new Set(holders)];
  return [authorName(manifest.author) ?? `the authors of ${manifest.name}`];
}

function packageParagraph(folder) {
  const manifest = JSON.parse(fs.readFileSync(path.join(folder, "package.json"), "utf8"));
  const license = manifest.license;
  if (typeof license !== "string" || !/^[A-Za-z0-9.-]+$/.test(license)) {
    throw new Error(`${manifest.name}: no single SPDX licence name in package.json (${JSON.stringify(license)})`);
  }
  const holders = copyrightHolders(folder, manifest);
  return {
    license,
    text: [
      `Files: ${folder}/*`,
      `Copyright: ${holders.join("\n ")}`,
      `License: ${license}`,
      `Comment: ${manifest.name} ${manifest.version}, bundled into the program's document.`,
    ].join("\n"),
  };
}

// A licence text as a paragraph: each line indented, empty lines as " .".
function licenseParagraph(licenses, name) {
  const file = path.join(licenses, name);
  if (!fs.existsSync(file)) throw new Error(`no text for the licence ${name}: add it as ${file}`);
  const body = fs.readFileSync(file, "utf8").trimEnd().split("\n").map((line) => (line.trim() ? ` ${line}` : " ."));
  return [`License: ${name}`, ...body].join("\n");
}

function main() {
  const [head, licenses, out, ...metafiles] = process.argv.slice(2);
  if (metafiles.length === 0) {
    console.error("usage: node tools/deb-copyright.js HEAD LICENSES OUT METAFILE...");
    process.exit(2);
  }
  const own = fs.readFileSync(head, "utf8").trimEnd();
  const bundled = bundledPackages(metafiles).map(packageParagraph);
  const named = new Set([...own.matchAll(/^License: (\S+)$/gm)].map((match) => match[1]).concat(bundled.map((p) => p.license)));
  // The program's own licence has its text in its paragraph.
  const texts = [...named].filter((name) => !name.startsWith("LicenseRef-")).sort().map((name) => licenseParagraph(licenses, name));
  fs.writeFileSync(out, [own, ...bundled.map((p) => p.text), ...texts].join("\n\n") + "\n");
}

main();
