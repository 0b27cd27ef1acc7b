// Folder switching, soaked: the spectra-folder selector switched back and
// forth between the two folders of a small generated night, as a user does
// (benchFolderSwitches in viewer-probe.js). In Chromium the page's
// JavaScript heap and its DOM counts are read after a garbage collection
// every SAMPLE_EVERY switches; in the host's window the page's process
// resident memory (viewer-bench --switches). Prints the slopes (least
// squares) per 100 switches: what each switch keeps shows as a slope that
// stays above zero.
//
//   node bench/switch-soak.bench.js
// QUELMO_SOAK_SWITCHES sets the number of switches (1000 by default).
"use strict";

const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { execFileSync } = require("node:child_process");
const { startViewer } = require("../tests/e2e/browser");
const { generateSession } = require("../tools/gen-session");

const SWITCHES = Number(process.env.QUELMO_SOAK_SWITCHES || 1000);
const SAMPLE_EVERY = 100;
const MIB = 1024 * 1024;
const ROOT = path.join(__dirname, "..");
const PROBE = path.join(__dirname, "viewer-probe.js");
const HEADLESS = path.join(ROOT, "tests/host/support/run-headless.sh");

// Least-squares slope of y over x.
function slope(points) {
  const n = points.length;
  const meanX = points.reduce((sum, [x]) => sum + x, 0) / n;
  const meanY = points.reduce((sum, [, y]) => sum + y, 0) / n;
  let covariance = 0;
  let variance = 0;
  for (const [x, y] of points) {
    covariance += (x - meanX) * (y - meanY);
    variance += (x - meanX) ** 2;
  }
  return covariance / variance;
}

async function sample(cdp) {
  await cdp.send("HeapProfiler.collectGarbage");
  const { usedSize } = await cdp.send("Runtime.getHeapUsage");
  const { nodes, jsEventListeners } = await cdp.send("Memory.getDOMCounters");
  return { heap: usedSize / MIB, nodes, listeners: jsEventListeners };
}

async function inChromium(night) {
  const viewer = await startViewer();
  try {
    const { page, close } = await viewer.openPage();
    await page.addScriptTag({ content: fs.readFileSync(PROBE, "utf8") });
    await page.setInputFiles("#dir-input", night);
    await page.waitForFunction(() => index.length > 0 && document.getElementById("timeline").value === "1", null, { timeout: 0 });
    const cdp = await page.context().newCDPSession(page);
    await cdp.send("HeapProfiler.enable");
    // The first sample follows a batch of switches: the index of each folder
    // is kept by design, and the engine's compiled code fills in the first hundred.
    await page.evaluate((count) => benchFolderSwitches(count), SAMPLE_EVERY);
    const samples = [[0, await sample(cdp)]];
    for (let done = SAMPLE_EVERY; done <= SWITCHES; done += SAMPLE_EVERY) {
      await page.evaluate((count) => benchFolderSwitches(count), SAMPLE_EVERY);
      samples.push([done, await sample(cdp)]);
    }
    await close();
    const first = samples[0][1];
    const last = samples[samples.length - 1][1];
    console.log(`  JS heap ${first.heap.toFixed(1)} -> ${last.heap.toFixed(1)} MiB, ` +
      `slope ${(slope(samples.map(([x, s]) => [x, s.heap])) * 100).toFixed(3)} MiB per 100 switches`);
    console.log(`  DOM nodes ${first.nodes} -> ${last.nodes}, listeners ${first.listeners} -> ${last.listeners}`);
  } finally {
    await viewer.close();
  }
}

async function main() {
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), "quelmo-soak-"));
  try {
    const night = path.join(scratch, "night");
    generateSession({ out: night, size: "small", seed: 1 });
    console.log(`== folder switching, ${SWITCHES} switches (load ${os.loadavg()[0].toFixed(1)} on ${os.cpus().length} CPUs) ==`);
    console.log("Chromium:");
    await inChromium(night);
    console.log("host:");
    execFileSync(HEADLESS, [path.join(ROOT, "build/bench/viewer-bench"), PROBE, "--switches", night, String(SWITCHES)], { stdio: "inherit" });
  } finally {
    fs.rmSync(scratch, { recursive: true, force: true });
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
