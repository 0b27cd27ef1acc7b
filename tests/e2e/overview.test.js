// The night overview in Chromium on a generated night: its image against
// the spectra, clicks and drags to frames, and the exported files.
"use strict";

const { describe, it } = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const { useViewerOnSessions, openNight, withNightOpen, waitForFrame } = require("./viewer-fixtures");

const shared = useViewerOnSessions();
const withNight = (body, options) => withNightOpen(shared, body, options);

// Where the middle of dated frame k lies on the page, y px below the
// spectrogram's top edge.
function framePoint(page, k, y = 30) {
  return page.evaluate(([k, y]) => {
    const body = document.getElementById("overview-body");
    const rect = body.getBoundingClientRect();
    const box = frameBox(overview, k, body.clientWidth);
    const top = document.getElementById("overview-spectrogram").getBoundingClientRect().top;
    return { x: rect.left + box.left + box.width / 2, y: top + y, position: overview.positions[k] };
  }, [k, y]);
}

describe("the night overview", () => {
  it("draws in each frame's column that frame's binned spectrum through the colour map", async () => {
    await withNight(async (page, { errors }) => {
      const mismatches = await page.evaluate(() => {
        const canvas = document.getElementById("overview-spectrogram");
        const pixels = new Uint32Array(canvas.getContext("2d").getImageData(0, 0, canvas.width, canvas.height).data.buffer);
        const ratio = window.devicePixelRatio;
        const bad = [];
        for (const k of [0, 10, 29, 45, overview.positions.length - 1]) {
          const box = frameBox(overview, k, canvas.clientWidth);
          const x = Math.round((box.left + box.width / 2) * ratio);
          for (const y of [0, 20, 55, canvas.height - 1]) {
            const row = Math.min(OVERVIEW_ROWS - 1, Math.floor(((canvas.height - 1 - y) / canvas.height) * OVERVIEW_ROWS));
            const bin = overview.bins[k * OVERVIEW_ROWS + row];
            const level = Math.min(255, Math.round(Math.sqrt(Math.max(0, bin) / overview.top) * 255));
            if (pixels[y * canvas.width + x] !== VIRIDIS_TABLE[level]) bad.push({ k, y, level });
          }
        }
        return bad;
      });
      assert.deepEqual(mismatches, []);
      assert.deepEqual(errors, []);
    });
  });

  it("moves to the frame under a click, follows a drag, and marks the frame on screen and the loop", async () => {
    await withNight(async (page) => {
      const target = await framePoint(page, 20);
      await page.mouse.click(target.x, target.y);
      await waitForFrame(page, target.position + 1);

      const from = await framePoint(page, 5, 120);
      const to = await framePoint(page, 40, 120);
      await page.mouse.move(from.x, from.y);
      await page.mouse.down();
      await waitForFrame(page, from.position + 1);
      await page.mouse.move(to.x, to.y, { steps: 8 });
      await page.mouse.up();
      await waitForFrame(page, to.position + 1);

      // Stepping moves the mark; I and O shade the loop from frame 3 to 6.
      await page.keyboard.press("ArrowRight");
      await waitForFrame(page, to.position + 2);
      for (const [frame, key] of [[3, "i"], [6, "o"]]) {
        await page.evaluate((n) => loadFrame(n - 1), frame);
        await waitForFrame(page, frame);
        await page.keyboard.press(key);
      }
      const marks = await page.evaluate(() => {
        const width = document.getElementById("overview-body").clientWidth;
        const at = (position) => frameBox(overview, overview.positions.indexOf(position), width);
        const cursor = document.getElementById("overview-cursor");
        const loop = document.getElementById("overview-loop");
        const [first, last, shown] = [at(2), at(5), at(current)];
        return {
          cursor: Math.abs(parseFloat(cursor.style.left) - (shown.left + shown.width / 2)) < 0.5,
          loopFrom: Math.abs(parseFloat(loop.style.left) - first.left) < 0.5,
          loopTo: Math.abs(parseFloat(loop.style.left) + parseFloat(loop.style.width) - (last.left + last.width)) < 0.5,
          hidden: [cursor.hidden, loop.hidden],
        };
      });
      assert.deepEqual(marks, { cursor: true, loopFrom: true, loopTo: true, hidden: [false, false] });
      await page.click("#cb-loop");
      assert.equal(await page.$eval("#overview-loop", (el) => el.hidden), true);
    });
  });

  it("stays collapsed once collapsed, after a reload as well", async () => {
    const opened = await shared.viewer.openPage();
    try {
      const { page } = opened;
      await openNight(page, shared.sessions.night);
      const plotHeight = () => page.$eval("#spectrum-full", (el) => el.clientHeight);
      const open = await plotHeight();
      await page.click("#overview-toggle");
      assert.equal(await page.$eval("#overview-body", (el) => el.offsetHeight), 0);
      assert.ok(await plotHeight() > open, "the spectra take the room");
      assert.equal(await page.evaluate(() => localStorage.getItem("quelmo-overview-collapsed")), "true");
      await page.reload({ waitUntil: "load" });
      await openNight(page, shared.sessions.night);
      assert.deepEqual(await page.$eval("#overview-card", (el) => [el.classList.contains("collapsed"), el.hidden]), [true, false]);
      await page.click("#overview-toggle");
      assert.equal(await page.evaluate(() => localStorage.getItem("quelmo-overview-collapsed")), "false");
    } finally {
      await opened.close();
    }
  });

  it("switches each series on and off, and remembers the choice", async () => {
    await withNight(async (page) => {
      await page.click('#overview-switches input[data-series="ratio"]');
      await page.click('#overview-switches input[data-series="oi5577"]');
      const stored = await page.evaluate(() => JSON.parse(localStorage.getItem("quelmo-overview-series")));
      assert.deepEqual(stored, { oi5577: false, oi6300: true, n2p4278: true, ha6563: true, ratio: true });
    });
  });
});

// The IHDR's width and height of a PNG.
function pngSize(bytes) {
  const buffer = Buffer.from(bytes);
  assert.equal(buffer.subarray(0, 8).toString("latin1"), "\x89PNG\r\n\x1a\n");
  return { width: buffer.readUInt32BE(16), height: buffer.readUInt32BE(20) };
}

// Of each plot's area in a PNG figure of the page, the share of its pixel
// columns that hold a pixel of the trace: green well above red and blue, as
// the trace's colour is, drawn whole or blended into the dark background.
function traceColumnShares(page, bytes) {
  return page.evaluate(async (bytes) => {
    const image = await createImageBitmap(new Blob([new Uint8Array(bytes)], { type: "image/png" }));
    const canvas = new OffscreenCanvas(image.width, image.height);
    const context = canvas.getContext("2d");
    context.drawImage(image, 0, 0);
    const { data } = context.getImageData(0, 0, image.width, image.height);
    const ratio = window.devicePixelRatio;
    const viewer = document.getElementById("viewer").getBoundingClientRect();
    return PLOT_IDS.map((id) => {
      const plot = document.getElementById(id);
      const rect = plot.getBoundingClientRect();
      const { l, t, w, h } = plot._fullLayout._size;
      const [left, top] = [Math.ceil((rect.left - viewer.left + l) * ratio), Math.ceil((rect.top - viewer.top + t) * ratio)];
      const [right, bottom] = [Math.floor(left + w * ratio), Math.floor(top + h * ratio)];
      let columns = 0;
      for (let x = left; x < right; x++) {
        for (let y = top; y < bottom; y++) {
          const at = 4 * (y * image.width + x);
          if (data[at + 1] >= 60 && data[at + 1] - Math.max(data[at], data[at + 2]) >= 30) {
            columns++;
            break;
          }
        }
      }
      return columns / (right - left);
    });
  }, bytes);
}

describe("exports", () => {
  it("saves the frame as a PNG figure at the screen's resolution through the save picker", async () => {
    await withNight(async (page) => {
      await page.evaluate(() => {
        window.picked = [];
        window.showSaveFilePicker = async (options) => ({
          name: options.suggestedName,
          createWritable: async () => ({
            write: async (blob) => picked.push({ name: options.suggestedName, bytes: Array.from(new Uint8Array(await blob.arrayBuffer())) }),
            close: async () => {},
          }),
        });
      });
      await page.click(".export-buttons button:nth-child(1)");
      await page.waitForFunction(() => document.getElementById("overview-readout").textContent === "Saved “obs_20261005_223015_1d.png”");
      const files = await page.evaluate(() => picked);
      assert.equal(files.length, 1);
      const [file] = files;
      const viewer = await page.$eval("#viewer", (el) => el.getBoundingClientRect().toJSON());
      assert.equal(file.name, "obs_20261005_223015_1d.png");
      assert.deepEqual(pngSize(file.bytes), { width: Math.round(viewer.width * 2), height: Math.round(viewer.height * 2) });
      assert.ok(file.bytes.length > 20000, `${file.bytes.length} bytes`);
      const shares = await traceColumnShares(page, file.bytes);
      assert.ok(shares.every((share) => share > 0.9), `the trace across each plot: ${shares}`);
    }, { deviceScaleFactor: 2, width: 1200, height: 800 });
  });

  it("downloads the spectrum and the overview as CSV when there is no save picker", async () => {
    await withNight(async (page) => {
      await page.evaluate(() => delete window.showSaveFilePicker);
      const read = async (button) => {
        const [download] = await Promise.all([page.waitForEvent("download"), page.click(button)]);
        return { name: download.suggestedFilename(), text: fs.readFileSync(await download.path(), "utf8") };
      };
      const spectrum = await read(".export-buttons button:nth-child(2)");
      const expected = await page.evaluate(() => ({ wavelength: Array.from(index[0].wavelength), flux: Array.from(index[0].flux) }));
      const rows = spectrum.text.trim().split("\r\n");
      assert.equal(spectrum.name, "obs_20261005_223015_1d.csv");
      assert.equal(rows.length, 1 + expected.wavelength.length);
      assert.deepEqual(rows[1000].split(",").map(Number), [expected.wavelength[999], expected.flux[999]]);

      const night = await read(".export-buttons button:nth-child(3)");
      const series = await page.evaluate(() => overview.intensities.map((values, i) =>
        [index[i].spectro_name, values.oi5577, values.oi6300]));
      const lines = night.text.trim().split("\r\n");
      assert.match(lines[0], /^UTC time,frame file,"\[O I\] 5577 \[intensity × Å; line 5572–5582 Å, continuum 5555–5565 Å and 5590–5600 Å\]"/);
      assert.equal(lines.length, 1 + series.length);
      const row = lines[30].split(",");
      assert.deepEqual([row[1], Number(row[2]), Number(row[3])], series[29]);
      assert.match(row[0], /^2026-10-05T22:\d\d:\d\d\.\d{3}Z$/);
    });
  });
});
