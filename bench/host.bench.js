// Host figures: the bridge's two transports side by side (the page channel
// through the page's own process, the private scheme alone), then the
// start-up, warm and cold. Each figure comes from a fresh run of
// build/bench/host-bench under a virtual display.
"use strict";

const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { nightFolder, median } = require("./index.bench.js");
const { hostBench, TRANSPORTS } = require("./host-run.js");

const STARTUP_RUNS = 7;

// The night's first raw slit frame: 3840 x 2160, 16 bits, Bayer.
function slitFrame(night) {
  const name = fs.readdirSync(night).filter((file) => /slit.*\.fits$/i.test(file)).sort()[0];
  return path.join(night, name);
}

function row(title, cells, goal = "") {
  console.log(title.padEnd(48) + cells.map((cell) => String(cell).padStart(16)).join("") + "   " + goal);
}

const ms = (value) => `${value.toFixed(1)} ms`;
const perSecond = (value) => `${Math.round(value).toLocaleString("en")}/s`;
const times = (value) => `${value.toFixed(1)}x`;

function printTransfers(figures) {
  const each = (pick) => TRANSPORTS.map(([key]) => pick(figures[key]));
  console.log("== the bridge's transports (median of 5 unless said) ==");
  row("", [...TRANSPORTS.map(([, name]) => name), "native"], "goal");
  for (const size of ["16", "64"]) {
    const read = (f) => f[`read${size}`];
    row(`read_file ${size} MiB`, [...each((f) => ms(read(f).pageMs)), ms(read(figures.channel).nativeMs)]);
    row("  as a multiple of the native read", each((f) => times(read(f).pageMs / read(f).nativeMs)),
      size === "16" ? "<= 2x" : "");
    row("  longest stall of the window's main loop", each((f) => ms(read(f).windowStallMs)),
      size === "64" ? "<= 16 ms" : "");
    row("  longest stall of the page's thread", each((f) => ms(read(f).pageStallMs)));
  }
  row("read_file 2000 x 32 KiB, 8 in flight", each((f) => perSecond(f.smallPerSecond)), ">= 10,000/s");
  row("read_dir of 2000 members", each((f) => ms(f.readDirMs)));
  row("slit frame 3840 x 2160: read, render, drawn", each((f) => ms(f.slit.wholeMs)), "< 100 ms");
  row("  of which the read", each((f) => ms(f.slit.readMs)));
}

// Each stage's median over the runs, in ms from process start.
function printStartup(kind, samples) {
  const stage = (name) => median(samples.map((sample) => sample[name]).filter((value) => value !== null));
  const painted = samples.some((sample) => sample.firstPaint !== null) ? ms(stage("firstPaint")) : "n/a";
  console.log(`${kind}: main() ${ms(stage("main"))}, window shown ${ms(stage("window"))},` +
    ` page's process up and its load started ${ms(stage("loadStarted"))},` +
    ` index.html received ${ms(stage("documentReceived"))},`);
  console.log(`  scripts parsed and run (Plotly.js and the page's own) ${ms(stage("scriptsRun"))},` +
    ` first paint ${painted}, load event ${ms(stage("loaded"))},` +
    ` a frame drawn and the page answering ${ms(stage("answered"))}`);
}

function main() {
  const night = nightFolder();
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), "quelmo-host-bench-"));
  try {
    const figures = {};
    for (const [key] of TRANSPORTS) figures[key] = hostBench("--transfers", key, scratch, slitFrame(night));
    printTransfers(figures);
  } finally {
    fs.rmSync(scratch, { recursive: true, force: true });
  }
  console.log(`\n== start-up, process start to each stage (median of ${STARTUP_RUNS}; goal: page answering warm < 500 ms) ==`);
  console.log("warm: the same profile as the run before; cold: a new profile (no shader cache, no storage)");
  console.log("and the program's libraries dropped from the page cache where no other process holds them");
  for (const kind of ["warm", "cold"]) printStartup(kind, hostBench("--startup", kind, String(STARTUP_RUNS)));
}

main();
