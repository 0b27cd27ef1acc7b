// Benchmark of the FITS reader and the slit preview renderer in V8 (Node) and
// in JavaScriptCore (the jsc shell; WebKit's engine, that of the web view on
// macOS), on the generated night's files: a 3840 x 2160 16-bit RGGB frame of
// the slit camera with BZERO 32768, and its 2000 spectra of 4000 samples.
// Prints the median of each step and its multiple of one plain pass that sums
// the frame's 16-bit values. Usage: node bench/fits-slit.bench.js [--no-jsc]
"use strict";

const childProcess = require("node:child_process");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const vm = require("node:vm");
const { SCRIPT_DIR, ImageData } = require("../tests/js/load-page-scripts.js");
const { slitFrameMaker } = require("../tools/gen-slit.js");
const { mainSpectra } = require("../tools/gen-spectra.js");
const { SIZES, NIGHT_START, activity, nightFraction } = require("../tools/gen-night.js");

const RUN_SCRIPT = path.join(__dirname, "fits-slit-run.js");
const JSC = process.env.JSC || "/usr/bin/jsc";
const GOAL_MS = 40;
const SEED = 2026;

// The night's slit frame at its first auroral burst, and its spectra.
function makeFiles() {
  const { slitWidth, slitHeight } = SIZES.night;
  const time = NIGHT_START + 3 * 3600 * 1000;
  const frame = Buffer.from(slitFrameMaker(slitWidth, slitHeight, SEED)(time, activity(nightFraction("night", time))));
  const spectra = mainSpectra("night", SEED).map((file) => file.bytes);
  return { frame, spectra };
}

// The scripts run in this process's own realm, as in a page: in a vm context
// every look-up of a global (Math, Number, a page function) is far slower.
function runNode({ frame, spectra }) {
  globalThis.ImageData = ImageData;
  for (const file of [path.join(SCRIPT_DIR, "fits.js"), path.join(SCRIPT_DIR, "slit.js"), RUN_SCRIPT]) {
    vm.runInThisContext(fs.readFileSync(file, "utf8"), { filename: file });
  }
  return vm.runInThisContext("fitsSlitBench")(frame, spectra, () => performance.now());
}

// The same run in the jsc shell, on the same bytes, written to a temporary folder.
function runJsc({ frame, spectra }) {
  if (!fs.existsSync(JSC)) return null;
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "fits-slit-bench-"));
  try {
    fs.writeFileSync(path.join(dir, "frame.fits"), frame);
    fs.writeFileSync(path.join(dir, "spectra.bin"), Buffer.concat(spectra));
    const lengths = spectra.map((s) => s.length);
    const driver = path.join(dir, "driver.js");
    fs.writeFileSync(driver, [
      // The shell has no TextDecoder: header text one chunk of bytes at a time.
      "class TextDecoder { decode(bytes) { let text = ''; for (let i = 0; i < bytes.length; i += 4096) text += String.fromCharCode.apply(null, bytes.subarray(i, i + 4096)); return text; } }",
      `load(${JSON.stringify(path.join(SCRIPT_DIR, "fits.js"))});`,
      `load(${JSON.stringify(path.join(SCRIPT_DIR, "slit.js"))});`,
      `load(${JSON.stringify(RUN_SCRIPT)});`,
      "class ImageData { constructor(data, width, height) { this.data = data; this.width = width; this.height = height; } }",
      `const frame = readFile(${JSON.stringify(path.join(dir, "frame.fits"))}, "binary");`,
      `const all = readFile(${JSON.stringify(path.join(dir, "spectra.bin"))}, "binary");`,
      `const spectra = []; let offset = 0;`,
      `for (const length of ${JSON.stringify(lengths)}) { spectra.push(all.slice(offset, offset + length)); offset += length; }`,
      "print(JSON.stringify(fitsSlitBench(frame, spectra, () => preciseTime() * 1000)));",
    ].join("\n"));
    const out = childProcess.execFileSync(JSC, [driver], { encoding: "utf8", maxBuffer: 1 << 20 });
    return JSON.parse(out.trim().split("\n").pop());
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

function main() {
  const files = makeFiles();
  const engines = [["V8 (Node " + process.version + ")", runNode(files)]];
  if (!process.argv.includes("--no-jsc")) engines.push(["JavaScriptCore (jsc)", runJsc(files)]);
  const rows = [
    ["plain pass: sum of the 16-bit values", "plainPass"],
    ["new memory: allocate and fill 10.4 MB", "freshMemory"],
    ["readFitsHdus (HDU walk)", "walk"],
    ["readFitsStoredImage", "storedRead"],
    ["binFitsImage (bin 4, cell 2)", "bin"],
    ["renderSlitPreview", "render"],
    ["2000 spectra: walk + image (or columns)", "spectra"],
  ];
  console.log("FITS reader and slit preview: 3840 x 2160 16-bit RGGB frame with BZERO 32768,");
  console.log("2000 spectra of 4000 samples; median of 10 runs after 2 warm-up runs, in ms");
  console.log("(xN: N times the plain pass)\n");
  const width = 24;
  console.log("".padEnd(42) + engines.map(([name]) => name.padStart(width)).join(""));
  for (const [title, key] of rows) {
    const cells = engines.map(([, r]) => {
      if (r === null) return "not installed".padStart(width);
      const times = key === "plainPass" ? "" : ` (x${(r[key] / r.plainPass).toFixed(1)})`;
      return (r[key].toFixed(2) + " ms" + times.padEnd(9)).padStart(width);
    });
    console.log(title.padEnd(42) + cells.join(""));
  }
  console.log("\nrenderSlitPreview allocates 10.4 MB of new arrays (binned phases, RGBA); the \"new memory\"");
  console.log("row shows what their first use costs on this machine, part of every render's time.\n");
  for (const [name, r] of engines) {
    if (r === null) continue;
    const verdict = r.render <= GOAL_MS ? "within" : "OVER";
    const runs = r.renderTimes.map((t) => t.toFixed(1)).join(" ");
    console.log(`${name}: renderSlitPreview ${r.render.toFixed(1)} ms, ${verdict} the goal of ${GOAL_MS} ms (runs: ${runs})`);
  }
}

main();
