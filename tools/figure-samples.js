// Makes the README's sample figures: the PNG figure of a generated night in
// each theme, as the viewer for browsers saves it in Debian's Chromium, into
// docs/figure-dark.png and docs/figure-light.png.
//   node tools/figure-samples.js      (make figures; needs make build)
"use strict";

const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { execFileSync } = require("node:child_process");
const { startViewer } = require("../tests/e2e/browser");

const ROOT = path.join(__dirname, "..");
const OUT = path.join(ROOT, "docs");
const VIEWPORT = { width: 1100, height: 780 };
const SAMPLES = [["screen", "figure-dark.png"], ["light", "figure-light.png"]];

async function main() {
  const scratch = fs.mkdtempSync(path.join(os.tmpdir(), "quelmo-figures-"));
  const viewer = await startViewer();
  try {
    const night = path.join(scratch, "night");
    execFileSync("node", [path.join(__dirname, "gen-session.js"), "--out", night, "--size", "small", "--seed", "7"], { stdio: "ignore" });
    const { page, close } = await viewer.openPage(VIEWPORT);
    try {
      await page.setInputFiles("#dir-input", night);
      await page.waitForFunction(() => index.length > 20 && plotFullInit && overview !== null);
      // A frame in the night, the loop around it, the lines shown, the slit
      // preview loaded, the keogram built.
      await page.evaluate(() => {
        byId("loop-start").value = "4";
        byId("loop-end").value = "12";
        byId("cb-loop").checked = true;
        toggleLoop(true);
        loadFrame(6);
      });
      await page.keyboard.press("l");
      await page.waitForFunction(() => document.getElementById("timeline").value === "7" && showLines &&
        !["stale", "empty"].some((name) => byId("slit-panel").classList.contains(name)) &&
        byId("overview-keogram").getAttribute("aria-busy") === "false");
      fs.mkdirSync(OUT, { recursive: true });
      for (const [kind, file] of SAMPLES) {
        const bytes = await page.evaluate(async (kind) => {
          const png = await canvasPng(await composeFigureOfKind(FIGURE_KINDS[kind]));
          return Array.from(new Uint8Array(await png.arrayBuffer()));
        }, kind);
        fs.writeFileSync(path.join(OUT, file), Buffer.from(bytes));
        console.log(`docs/${file}: ${bytes.length} bytes`);
      }
    } finally {
      await close();
    }
  } finally {
    await viewer.close();
    fs.rmSync(scratch, { recursive: true, force: true });
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
