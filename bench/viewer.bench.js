// The viewer on a full night (2000 spectra): frame changes in Chromium and in
// the host's window, each next to Plotly's own drawing of the same traces;
// in the host also the opening, the slit inset of 3840 x 2160 camera frames
// and playback at 10 fps. On a machine without a GPU, WebGL is drawn in
// software: absolute times there say little, the ratios more.
//
//   node bench/viewer.bench.js
"use strict";

const fs = require("node:fs");
const path = require("node:path");
const { execFileSync } = require("node:child_process");
const { startViewer } = require("../tests/e2e/browser");
const { nightFolder } = require("./index.bench");

const ROOT = path.join(__dirname, "..");
const PROBE = path.join(__dirname, "viewer-probe.js");

async function inChromium(night) {
  const viewer = await startViewer();
  try {
    const { page, close } = await viewer.openPage();
    await page.addScriptTag({ content: fs.readFileSync(PROBE, "utf8") });
    await page.setInputFiles("#dir-input", night);
    await page.waitForFunction(() => index.length > 0 && document.getElementById("timeline").value === "1", null, { timeout: 0 });
    const lines = await page.evaluate(async () => [...await benchFrameChanges(200), ...await benchOverview(100)]);
    await close();
    return lines;
  } finally {
    await viewer.close();
  }
}

async function main() {
  const night = nightFolder();
  console.log("== viewer: Chromium ==");
  for (const line of await inChromium(night)) console.log(line);
  console.log("== viewer: host ==");
  execFileSync(path.join(ROOT, "tests/host/support/run-headless.sh"),
    [path.join(ROOT, "build/bench/viewer-bench"), PROBE, night], { stdio: "inherit" });
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
