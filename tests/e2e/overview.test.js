// The night overview in Chromium on a generated night: its image against
// the spectra, clicks and drags to frames, and the exported files.
"use strict";

const { describe, it } = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { useViewerOnSessions, openNight, waitForOverview, withNightOpen, waitForFrame, catchSavedFiles } = require("./viewer-fixtures");

const shared = useViewerOnSessions();
// A night open with its overview built.
const withNight = (body, options) => withNightOpen(shared, async (page, opened) => {
  await waitForOverview(page);
  await body(page, opened);
}, options);

async function openNightWithOverview(page, folder) {
  await openNight(page, folder);
  await waitForOverview(page);
}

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
  it("draws in each frame's column that frame's binned spectrum, every bin of it, through the colour map", async () => {
    await withNight(async (page, { errors }) => {
      const drawn = await page.evaluate(() => {
        const canvas = document.getElementById("overview-spectrogram");
        const pixels = new Uint32Array(canvas.getContext("2d").getImageData(0, 0, canvas.width, canvas.height).data.buffer);
        const ratio = window.devicePixelRatio;
        const rows = rowBins(canvas.height);
        const bad = [];
        // The substorm's brightest frame and the pixel row of its [O I] 5577 bin.
        const ks = overview.positions.map((_, k) => k);
        const brightest = ks.reduce((best, k) => overview.intensities[overview.positions[k]].oi5577 > overview.intensities[overview.positions[best]].oi5577 ? k : best, 0);
        const [low, high] = overview.extent;
        const greenBin = Math.floor(((5577 - low) / (high - low)) * OVERVIEW_ROWS);
        const greenRow = rows.first.findIndex((first, y) => first <= greenBin && greenBin < rows.end[y]);
        for (const k of [0, 10, 29, 45, brightest, overview.positions.length - 1]) {
          const box = frameBox(overview, k, canvas.clientWidth);
          const x = Math.round((box.left + box.width / 2) * ratio);
          for (let y = 0; y < canvas.height; y++) {
            let level = 0;
            for (let bin = rows.first[y]; bin < rows.end[y]; bin++) level = Math.max(level, overview.levels[k * OVERVIEW_ROWS + bin]);
            if (pixels[y * canvas.width + x] !== SPECTROGRAM_COLOURS[level]) bad.push({ k, y, level });
          }
        }
        const box = frameBox(overview, brightest, canvas.clientWidth);
        const green = overview.levels[brightest * OVERVIEW_ROWS + greenBin];
        const greenPixel = pixels[greenRow * canvas.width + Math.round((box.left + box.width / 2) * ratio)];
        return { bad: bad.slice(0, 5), rows: canvas.height < OVERVIEW_ROWS, green: green > 200 && greenPixel === SPECTROGRAM_COLOURS[green] };
      });
      assert.deepEqual(drawn, { bad: [], rows: true, green: true });
      assert.deepEqual(errors, []);
    });
  });

  it("tells the wavelength and value under the pointer on the spectrogram, each series' value under it on the series", async () => {
    await withNight(async (page) => {
      const over = await framePoint(page, 30, 20);
      await page.mouse.move(over.x, over.y);
      const spectrogram = await page.$eval("#overview-readout", (el) => el.textContent);
      assert.match(spectrogram, /^\d\d:\d\d:\d\d UTC · frame 31 · \d{4} Å · [−\d.]+$/);
      const series = await page.evaluate(() => document.getElementById("overview-series").getBoundingClientRect().top + 30);
      await page.mouse.move(over.x, series);
      const values = await page.$eval("#overview-readout", (el) => el.textContent);
      assert.match(values, /^\d\d:\d\d:\d\d UTC · frame 31 · 5577 [−\d.]+ · 6300 [−\d.]+ · 4278 [−\d.]+ · Hα [−\d.]+$/);
    });
  });

  it("zooms its time axis under the wheel, the marks in step, and shows the whole night again on a double click", async () => {
    await withNight(async (page) => {
      await page.evaluate(() => loadFrame(overview.positions[30]));
      await waitForFrame(page, 31);
      const at = await framePoint(page, 30);
      await page.mouse.move(at.x, at.y);
      await page.mouse.wheel(0, -600);
      await page.waitForFunction(() => overview.shown.end - overview.shown.start < (overview.end - overview.start) / 2);
      const zoomed = await page.evaluate(() => {
        const width = document.getElementById("overview-body").clientWidth;
        const box = frameBox(overview, 30, width);
        return {
          cursor: Math.abs(parseFloat(document.getElementById("overview-cursor").style.left) - box.left) < 0.5,
          wide: box.width > 20,
        };
      });
      assert.deepEqual(zoomed, { cursor: true, wide: true });
      await page.mouse.dblclick(at.x, at.y);
      await page.waitForFunction(() => overview.shown.start === overview.start && overview.shown.end === overview.end);
    });
  });

  it("leaves each spectrum plot 120 px at the smallest window, the overview giving way", async () => {
    await withNight(async (page) => {
      await page.waitForFunction(() => document.getElementById("slit-offset").textContent !== "");
      const heights = await page.evaluate(() => ({
        plots: PLOT_IDS.map((id) => document.getElementById(id).clientHeight >= 120),
        overview: document.getElementById("overview-body").clientHeight > 40,
        offset: (() => {
          const offset = document.getElementById("slit-offset");
          const header = offset.parentElement.getBoundingClientRect();
          return offset.scrollWidth <= offset.clientWidth + 1 && offset.getBoundingClientRect().right <= header.right;
        })(),
      }));
      assert.deepEqual(heights, { plots: [true, true], overview: true, offset: true });
    }, { width: 960, height: 600 });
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
          cursor: Math.abs(parseFloat(cursor.style.left) - shown.left) < 0.5,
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

  it("keeps a frame dated year 1, a +Inf sample and a NaN first wavelength from spoiling the rest", async () => {
    // Copies of the demo night's spectra, three of them spoiled in their bytes.
    const folder = path.join(shared.sessions.scratch, "spoiled");
    fs.mkdirSync(folder, { recursive: true });
    const names = fs.readdirSync(shared.sessions.night).filter((name) => /^obs_.*_1d\.fits$/.test(name)).sort();
    // Of the spectra written as a primary image with DATE-OBS, the 6th, 21st and 31st.
    let eligible = 0;
    for (const name of names) {
      const bytes = fs.readFileSync(path.join(shared.sessions.night, name));
      const header = bytes.subarray(0, 2880).toString("latin1");
      const date = header.indexOf("DATE-OBS= '");
      const crval = header.indexOf("CRVAL1  =");
      const i = date >= 0 && crval >= 0 ? eligible++ : -1;
      if (i === 5) bytes.write("0001", date + 11, "latin1");
      // The image's floats, big-endian, from the first block after the header.
      if (i === 20) bytes.writeFloatBE(Infinity, Math.ceil((header.indexOf("END     ") + 80) / 2880) * 2880 + 4 * 1400);
      if (i === 30) bytes.write("CRVAL1  =                  NaN", crval, "latin1");
      fs.writeFileSync(path.join(folder, name), bytes);
    }
    await withNight(async (page) => {
      const state = await page.evaluate(() => ({
        outliers: document.getElementById("overview-outliers").textContent,
        left: overview.outliers.map((position) => new Date(index[position].time).getUTCFullYear()),
        series: overview.positions.every((position) => Object.values(overview.intensities[position]).every((value) => !Number.isFinite(value) || Math.abs(value) < 1e6)),
        scale: Math.max(...overview.positions.map((position) => overview.intensities[position].oi5577).filter(Number.isFinite)) > 50,
        extent: overview.extent.every(Number.isFinite) && overview.extent[0] < 4000 && overview.extent[1] > 8900,
        start: new Date(overview.start).getUTCFullYear(),
        spoiled: [index.some((item) => item.max_flux === Infinity), index.some((item) => Number.isNaN(item.wavelength[0]))],
      }));
      assert.deepEqual(state, {
        outliers: "1 frame far outside the night left out", left: [1], series: true, scale: true, extent: true, start: 2026, spoiled: [true, true],
      });
    }, { folder });
  });

  it("stays collapsed once collapsed, after a reload as well", async () => {
    const opened = await shared.viewer.openPage();
    try {
      const { page } = opened;
      await openNightWithOverview(page, shared.sessions.night);
      const plotHeight = () => page.$eval("#spectrum-full", (el) => el.clientHeight);
      const open = await plotHeight();
      await page.click("#overview-toggle");
      assert.equal(await page.$eval("#overview-body", (el) => el.offsetHeight), 0);
      assert.ok(await plotHeight() > open, "the spectra take the room");
      assert.equal(await page.evaluate(() => localStorage.getItem("quelmo-overview-collapsed")), "true");
      await page.reload({ waitUntil: "load" });
      await openNightWithOverview(page, shared.sessions.night);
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

// The figure and the page's own screenshot of the viewer, region by region,
// both decoded in the page: the sky's 8 × 8 block means (and the same with
// the figure turned once more, which must differ: the check can see a sky
// not turned), each shown series' pixels in the overview, the frame mark's
// column and the readout's box.
function figureAgainstScreen(page, figure, screen) {
  return page.evaluate(async ([figure, screen]) => {
    const decode = async (bytes) => {
      const image = await createImageBitmap(new Blob([new Uint8Array(bytes)], { type: "image/png" }));
      const canvas = new OffscreenCanvas(image.width, image.height);
      const context = canvas.getContext("2d");
      context.drawImage(image, 0, 0);
      return { width: image.width, data: context.getImageData(0, 0, image.width, image.height).data };
    };
    const [shot, made] = await Promise.all([decode(screen), decode(figure)]);
    const ratio = figure.length && made.width / document.getElementById("viewer").getBoundingClientRect().width;
    const viewer = document.getElementById("viewer").getBoundingClientRect();
    const box = (element) => {
      const rect = element.getBoundingClientRect();
      return { left: Math.round((rect.left - viewer.left) * ratio), top: Math.round((rect.top - viewer.top) * ratio),
        width: Math.round(rect.width * ratio), height: Math.round(rect.height * ratio) };
    };
    const blocks = (image, area, turned) => {
      const means = [];
      for (let by = 0; by < 8; by++) {
        for (let bx = 0; bx < 8; bx++) {
          let sum = 0;
          let count = 0;
          for (let y = Math.floor(by * area.height / 8); y < Math.floor((by + 1) * area.height / 8); y += 2) {
            for (let x = Math.floor(bx * area.width / 8); x < Math.floor((bx + 1) * area.width / 8); x += 2) {
              const [px, py] = turned ? [area.width - 1 - x, area.height - 1 - y] : [x, y];
              const at = 4 * ((area.top + py) * image.width + area.left + px);
              sum += image.data[at] + image.data[at + 1] + image.data[at + 2];
              count += 3;
            }
          }
          means.push(sum / count);
        }
      }
      return means;
    };
    const largestGap = (a, b) => Math.max(...a.map((value, i) => Math.abs(value - b[i])));
    const sky = box(document.getElementById("sky-wrapper"));
    const screenSky = blocks(shot, sky, false);
    const mean = (values) => values.reduce((sum, value) => sum + value, 0) / values.length;
    const hex = (colour) => [1, 3, 5].map((at) => parseInt(colour.slice(at, at + 2), 16));
    const colourCount = (image, area, [r, g, b]) => {
      let count = 0;
      for (let y = area.top; y < area.top + area.height; y++) {
        for (let x = area.left; x < area.left + area.width; x++) {
          const at = 4 * (y * image.width + x);
          if (Math.abs(image.data[at] - r) + Math.abs(image.data[at + 1] - g) + Math.abs(image.data[at + 2] - b) < 40) count++;
        }
      }
      return count;
    };
    const seriesBox = box(document.getElementById("overview-series"));
    const series = shownSeries().filter((one) => one.scale === "left").map((emission) => ({
      id: emission.id, screen: colourCount(shot, seriesBox, hex(emission.color)), figure: colourCount(made, seriesBox, hex(emission.color)),
    }));
    const cursor = box(document.getElementById("overview-cursor"));
    const cursorColumn = { left: cursor.left, top: cursor.top, width: Math.max(1, Math.round(ratio)), height: cursor.height };
    const readout = box(document.getElementById("overview-readout"));
    const background = getComputedStyle(document.getElementById("overview-card")).backgroundColor.match(/\d+/g).slice(0, 3).map(Number);
    return {
      skyGap: largestGap(blocks(made, sky, false), screenSky),
      skyTurnedGap: largestGap(blocks(made, sky, true), screenSky),
      skyMeans: [mean(blocks(made, sky, false)), mean(screenSky)],
      series,
      cursor: colourCount(made, cursorColumn, [255, 255, 255]) / cursorColumn.height,
      readout: [colourCount(made, readout, background) / (readout.width * readout.height), colourCount(shot, readout, background) / (readout.width * readout.height)],
    };
  }, [Array.from(figure), Array.from(screen)]);
}

describe("exports", () => {
  it("make a figure that holds what the page shows: the sky turned and at its level, the series, the frame mark, no readout", async () => {
    await withNight(async (page) => {
      // The slit inset, which loads after a pause, is left out of both.
      await page.evaluate(async () => {
        toggleSlit(false);
        updateSkyLevels("60");
        loadFrame(20);
      });
      await waitForFrame(page, 21);
      // The keogram builds in the background: both pictures are taken once it is whole.
      await page.waitForSelector("#overview-keogram[aria-busy='false']");
      await page.evaluate(() => showReadout("Saved “a figure with a long name.png”"));
      const viewer = await page.$eval("#viewer", (el) => el.getBoundingClientRect().toJSON());
      const screen = await page.screenshot({ clip: viewer });
      await page.evaluate(() => showReadout(""));
      const figure = await page.evaluate(async () => {
        showReadout("Saved “a figure with a long name.png”");
        const png = await canvasPng(await composeFigureOfKind(FIGURE_KINDS.screen));
        return Array.from(new Uint8Array(await png.arrayBuffer()));
      });
      const seen = await figureAgainstScreen(page, figure, screen);
      assert.ok(seen.skyGap < 12, `the sky's blocks differ by up to ${seen.skyGap}`);
      assert.ok(seen.skyTurnedGap > 3 * seen.skyGap + 10, `a sky turned once more differs by ${seen.skyTurnedGap} only`);
      assert.ok(Math.abs(seen.skyMeans[0] - seen.skyMeans[1]) < 3, `sky levels ${seen.skyMeans}`);
      for (const one of seen.series) {
        assert.ok(one.screen > 20 && one.figure > 0.7 * one.screen, `series ${one.id}: ${one.figure} pixels in the figure, ${one.screen} on screen`);
      }
      assert.ok(seen.cursor > 0.8, `the frame mark covers ${seen.cursor} of its column`);
      assert.ok(seen.readout[0] > 0.97, `the readout's box is bare over ${seen.readout[0]} in the figure`);
    }, { deviceScaleFactor: 2, width: 1200, height: 800 });
  });

  it("make the figure at twice the resolution and in a light theme, as chosen beside its button and remembered", async () => {
    await withNight(async (page) => {
      await catchSavedFiles(page);
      const viewer = await page.$eval("#viewer", (el) => el.getBoundingClientRect().toJSON());
      // kind, suggested name's end, scale
      const KINDS = [["double", "_2x.png", 2], ["light", "_light.png", 1], ["light-double", "_light_2x.png", 2]];
      for (const [kind, ending, scale] of KINDS) {
        await page.selectOption("#figure-kind", kind);
        await page.evaluate(() => { picked.length = 0; });
        await page.click(".export-buttons button:nth-of-type(1)");
        await page.waitForFunction(() => picked.length === 1);
        const [file] = await page.evaluate(() => picked);
        assert.ok(file.name.endsWith(ending), file.name);
        assert.deepEqual(pngSize(file.bytes), { width: Math.round(viewer.width * scale), height: Math.round(viewer.height * scale) }, kind);
        const corner = await page.evaluate(async (bytes) => {
          const image = await createImageBitmap(new Blob([new Uint8Array(bytes)], { type: "image/png" }));
          const canvas = new OffscreenCanvas(image.width, image.height);
          canvas.getContext("2d").drawImage(image, 0, 0);
          return Array.from(canvas.getContext("2d").getImageData(2, 2, 1, 1).data.slice(0, 3));
        }, file.bytes);
        if (kind.startsWith("light")) assert.deepEqual(corner, [255, 255, 255], `${kind}: the page's background`);
        else assert.ok(Math.max(...corner) < 60, `${kind}: the page's dark background ${corner}`);
      }
      await page.reload({ waitUntil: "load" });
      assert.equal(await page.$eval("#figure-kind", (select) => select.value), "light-double");
    });
  });

  it("saves the frame as a PNG figure at the screen's resolution through the save picker", async () => {
    await withNight(async (page) => {
      await catchSavedFiles(page);
      await page.click(".export-buttons button:nth-of-type(1)");
      await page.waitForFunction(() => /^Saved “.*obs_20261005_223015_1d\.png”$/.test(document.getElementById("overview-readout").textContent));
      const files = await page.evaluate(() => picked);
      assert.equal(files.length, 1);
      const [file] = files;
      const viewer = await page.$eval("#viewer", (el) => el.getBoundingClientRect().toJSON());
      assert.match(file.name, /^[^_]+_(spectro_)?2026-10-05_obs_20261005_223015_1d\.png$/);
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
      const spectrum = await read(".export-buttons button:nth-of-type(2)");
      const expected = await page.evaluate(() => ({ wavelength: Array.from(index[0].wavelength), flux: Array.from(index[0].flux) }));
      // The headings, then the lines of context, then the table.
      const records = (text) => text.replace(/^\ufeff/, "").trim().split("\r\n").filter((line) => !line.startsWith("#"));
      const rows = records(spectrum.text);
      const session = await page.evaluate(() => resultBaseName(dataset, shownDir(), index));
      assert.match(session, /_2026-10-05$/);
      assert.equal(spectrum.name, session + "_obs_20261005_223015_1d.csv");
      assert.ok(spectrum.text.includes("\r\n# file,obs_20261005_223015_1d.fits\r\n"), "the file is named in the context");
      assert.equal(rows.length, 1 + expected.wavelength.length);
      assert.deepEqual(rows[1000].split(",").map(Number).map((value, i) => i ? Math.fround(value) : value), [expected.wavelength[999], expected.flux[999]]);

      const night = await read(".export-buttons button:nth-of-type(3)");
      assert.equal(night.name, session + "_night.csv");
      const series = await page.evaluate(() => overview.intensities.map((values, i) =>
        [index[i].spectro_name, values.oi5577, values.oi6300]));
      const lines = records(night.text);
      assert.match(lines[0], /^frame,UTC time,frame file,exposure \(s\),"\[O I\] 5577 \[intensity × Å; line 5572–5582 Å, continuum 5555–5565 Å and 5590–5600 Å\]"/);
      assert.equal(lines.length, 1 + series.length);
      const row = lines[30].split(",");
      assert.equal(row[0], "30");
      assert.deepEqual([row[2], Number(row[4]), Number(row[5])], series[29]);
      assert.match(row[1], /^2026-10-05T22:\d\d:\d\d\.\d{3}Z$/);
    });
  });
});
