// Building the index of a full night's spectra folder (2000 spectra of 4000
// samples): with the page's own scripts in Node reading the files directly
// (the cost of the document's work without the host's bridge), opened
// through the host as a pick opens it (listing, and the index under its
// status) over each of the bridge's transports, the index alone and the whole
// opening, and, as the references, Python loops over the same files: with
// fitsio, with astropy, and reading their bytes alone. The night is
// generated once into a cache folder outside git.
//
//   node bench/index.bench.js
//
// Other benchmarks reuse nightFolder(), indexInNode() and median().
"use strict";

const fs = require("node:fs");
const path = require("node:path");
const vm = require("node:vm");
const { execFileSync } = require("node:child_process");
const { SCRIPT_DIR, ImageData } = require("../tests/js/load-page-scripts");
const { generateSession } = require("../tools/gen-session");
const { hostBench, TRANSPORTS } = require("./host-run.js");

const ROOT = path.join(__dirname, "..");
const NIGHT_FOLDER = process.env.QUELMO_BENCH_NIGHT || path.join(ROOT, "build", "bench-night");
const SEED = 1;
const RUNS = 5;
// Debian's Python, where python3-astropy and python3-fitsio install (make
// bench installs them).
const PYTHON = "/usr/bin/python3";
const LOOP_RUNS = 3;

// The night's session folder, generated when missing (a few minutes).
function nightFolder() {
  if (!fs.existsSync(NIGHT_FOLDER)) {
    console.log(`Generating the full night into ${NIGHT_FOLDER} (once)...`);
    fs.mkdirSync(path.dirname(NIGHT_FOLDER), { recursive: true });
    const summary = generateSession({ out: NIGHT_FOLDER, size: "night", seed: SEED });
    console.log(`  ${summary.spectra[""]} spectra, ${summary.sky} sky images, ${summary.slit} slit frames`);
  }
  return NIGHT_FOLDER;
}

// The page's scripts in this process's own global scope, once. A vm context
// would do for behaviour, but there every global name (Math, NaN) is looked
// up through an interceptor, which makes hot loops many times slower than in
// a web view.
let page = null;
function loadPageHere() {
  if (!page) {
    globalThis.ImageData = ImageData;
    for (const name of ["fits.js", "slit.js", "dataset.js"]) {
      const file = path.join(SCRIPT_DIR, name);
      vm.runInThisContext(fs.readFileSync(file, "utf8"), { filename: file });
    }
    page = vm.runInThisContext("({ isRelevant, makeEntry, createDataset, buildIndex, SPECTRO_RE, READ_CONCURRENCY })");
  }
  return page;
}

// Entries of the picked folder that read the file straight from disk: what
// the host's listing gives, without the bridge.
function directEntries(folder) {
  const page = loadPageHere();
  return fs
    .readdirSync(folder, { withFileTypes: true })
    .filter((member) => member.isFile() && page.isRelevant("", member.name))
    .map((member) => {
      const file = path.join(folder, member.name);
      const getBytes = async () => fs.readFileSync(file);
      return page.makeEntry("", member.name, async () => new Blob([await getBytes()]), getBytes);
    });
}

// Builds the picked folder's index once; returns the figures of that build.
async function indexInNode(folder) {
  const page = loadPageHere();
  const dataset = page.createDataset(path.basename(folder), directEntries(folder));
  const started = process.hrtime.bigint();
  const index = await page.buildIndex(dataset, "");
  const seconds = Number(process.hrtime.bigint() - started) / 1e9;
  return { spectra: index.spectra.length, failed: index.failed.length, seconds, perSecond: index.spectra.length / seconds };
}

// The same files read with the same concurrency, and nothing else done:
// the share of the build that is the disk's.
async function readOnlyInNode(folder) {
  const page = loadPageHere();
  const entries = directEntries(folder).filter((entry) => page.SPECTRO_RE.test(entry.name));
  const started = process.hrtime.bigint();
  let next = 0;
  const worker = async () => {
    while (next < entries.length) await entries[next++].getBytes();
  };
  await Promise.all(Array.from({ length: page.READ_CONCURRENCY }, worker));
  return Number(process.hrtime.bigint() - started) / 1e9;
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)];
}

const perSecond = (spectra, seconds) => spectra / seconds;

// The machine's load, for figures taken on a shared machine.
function loadAverage() {
  return fs.readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ");
}

async function main() {
  const folder = nightFolder();
  console.log(`load average at the start: ${loadAverage()}`);
  const runs = [];
  for (let run = 0; run < RUNS; run++) runs.push(await indexInNode(folder));
  const reads = [];
  for (let run = 0; run < RUNS; run++) reads.push(await readOnlyInNode(folder));
  const readSeconds = median(reads);
  const { spectra, failed } = runs[0];
  const rates = runs.map((run) => run.perSecond);
  const best = Math.max(...rates);
  console.log(`Index of the night (${spectra} spectra, ${failed} unreadable), spectra per second, median and best` +
    ` (of ${RUNS} builds in Node, of each transport's openings through the host):`);
  console.log(`  in Node reading files directly   ${median(rates).toFixed(0).padStart(6)} ${best.toFixed(0).padStart(6)}` +
    `   (the bytes alone: ${(readSeconds * 1000).toFixed(0)} ms; heap after the builds: ${(process.memoryUsage().heapUsed / 2 ** 20).toFixed(0)} MiB)`);
  const loops = Object.fromEntries(LOOPS.map((loop) => [loop, loopRate(loop, folder)]));
  for (const [key, name] of TRANSPORTS) {
    const host = hostBench("--index", key, folder);
    const rates = (seconds) => seconds.map((s) => perSecond(host.spectra, s));
    const indexRates = rates(host.indexSeconds);
    const openingRates = rates(host.seconds);
    console.log(`  through the host, ${name.padEnd(14)} ${median(indexRates).toFixed(0).padStart(6)} ${Math.max(...indexRates).toFixed(0).padStart(6)}` +
      `   (the index; peak memory of the page process: ${host.peakPageMiB.toFixed(0)} MiB)`);
    console.log(`    its time against each loop's  ${againstLoops(median(indexRates), loops)}`);
    console.log(`    the whole opening, to frame 1 ${median(openingRates).toFixed(0).padStart(6)} ${Math.max(...openingRates).toFixed(0).padStart(6)}` +
      `   (listing, index, overview and frame 1 started)`);
  }
  for (const loop of LOOPS) {
    console.log(loops[loop] === null
      ? `  a Python loop, ${loop}: not installed (make bench installs it)`
      : `  a Python loop, ${LOOP_NAMES[loop].padEnd(24)}${loops[loop].toFixed(0).padStart(6)}`);
  }
  console.log("  goals: the index in at most 0.5x the fitsio loop's time, and within 10x the plain read's");
  console.log(`load average at the end: ${loadAverage()}`);
}

// The Python loops the index is held against (bench/index_loops.py).
const LOOPS = ["fitsio", "astropy", "bytes"];
const LOOP_NAMES = { fitsio: "fitsio (CFITSIO)", astropy: "astropy", bytes: "plain read of the bytes" };

// "0.45x fitsio, 0.12x astropy, 3.1x the plain read": the index's time as a
// share of each loop's.
function againstLoops(indexRate, loops) {
  return LOOPS.filter((loop) => loops[loop] !== null)
    .map((loop) => `${(loops[loop] / indexRate).toFixed(2)}x ${loop === "bytes" ? "the plain read" : loop}`).join(", ");
}

// The median rate of one Python loop over the same files, or null without its library.
function loopRate(loop, folder) {
  const library = { fitsio: "fitsio", astropy: "astropy", bytes: "numpy" }[loop];
  try {
    execFileSync(PYTHON, ["-c", "import " + library], { stdio: "ignore" });
  } catch {
    return null;
  }
  const output = execFileSync(PYTHON, [path.join(__dirname, "index_loops.py"), loop, folder, String(LOOP_RUNS)], { encoding: "utf8" });
  const { spectra, seconds } = JSON.parse(output);
  return median(seconds.map((s) => perSecond(spectra, s)));
}

if (require.main === module) {
  main().catch((error) => {
    console.error(error);
    process.exit(1);
  });
}

module.exports = { nightFolder, indexInNode, median, loadAverage, NIGHT_FOLDER };
