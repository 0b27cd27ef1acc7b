// Folder switching, soaked: the spectra-folder selector switched back and
// forth between the two folders of a small generated night, as a user does,
// with the page's JavaScript heap and its DOM counts read after a garbage
// collection every SAMPLE_EVERY switches. Prints the heap's slope (least
// squares) per 100 switches: what each switch keeps shows as a slope well
// above zero.
//
//   node bench/switch-soak.bench.js
// QUELMO_SOAK_SWITCHES sets the number of switches (1000 by default).
"use strict";

const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { startViewer } = require("../tests/e2e/browser");
const { generateSession } = require("../tools/gen-session");

const SWITCHES = Number(process.env.QUELMO_SOAK_SWITCHES || 1000);
const SAMPLE_EVERY = 100;
const MIB = 1024 * 1024;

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

// One switch through the selector, done when the new folder's first frame
// is on screen.
function switchTo(page, dir) {
  return page.evaluate(async (dir) => {
    const select = document.getElementById("dir-select");
    select.value = dir;
    select.dispatchEvent(new Event("change"));
    while (!(byId("dir-select").value === dir && index.length > 0 && current === 0 &&
             document.getElementById("info").textContent.startsWith("\u2068" + index[0].spectro_name + "\u2069"))) {
      await new Promise((resolve) => requestAnimationFrame(resolve));
    }
    await new Promise((resolve) => requestAnimationFrame(resolve));
  }, dir);
}

async function main() {
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), "quelmo-soak-"));
  const viewer = await startViewer();
  try {
    const night = path.join(scratch, "night");
    generateSession({ out: night, size: "small", seed: 1 });
    const { page, close } = await viewer.openPage();
    await page.setInputFiles("#dir-input", night);
    await page.waitForFunction(() => index.length > 0 && document.getElementById("timeline").value === "1", null, { timeout: 0 });
    const dirs = await page.evaluate(() => dataset.dirs);
    if (dirs.length < 2) throw new Error("the night needs two spectra folders");
    const cdp = await page.context().newCDPSession(page);
    await cdp.send("HeapProfiler.enable");
    // Both folders indexed once before the first sample: the index of each is kept by design.
    for (const dir of dirs) await switchTo(page, dir);
    const samples = [[0, await sample(cdp)]];
    for (let done = 1; done <= SWITCHES; done++) {
      await switchTo(page, dirs[done % dirs.length]);
      if (done % SAMPLE_EVERY === 0) samples.push([done, await sample(cdp)]);
    }
    await close();
    const first = samples[0][1];
    const last = samples[samples.length - 1][1];
    console.log(`Folder switching, ${SWITCHES} switches in Chromium (load ${os.loadavg()[0].toFixed(1)} on ${os.cpus().length} CPUs):`);
    console.log(`  JS heap ${first.heap.toFixed(1)} -> ${last.heap.toFixed(1)} MiB, ` +
      `slope ${(slope(samples.map(([x, s]) => [x, s.heap])) * 100).toFixed(3)} MiB per 100 switches`);
    console.log(`  DOM nodes ${first.nodes} -> ${last.nodes}, listeners ${first.listeners} -> ${last.listeners}`);
  } finally {
    await viewer.close();
    fs.rmSync(scratch, { recursive: true, force: true });
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
