// The keogram in Chromium on a session whose sky images hold one bright
// band across the slit, moving along it through the night: its columns read
// back from the canvas, a gap, an image that does not decode, the switches,
// the pointer and the PNG figure.
"use strict";

const { describe, it, before } = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const jpeg = require("jpeg-js");
const { useViewerOnSessions, withNightOpen, waitForOverview, waitForFrame } = require("./viewer-fixtures");
const { NIGHT_START, MINUTE, fileStamp } = require("../../tools/gen-night");

const shared = useViewerOnSessions();

// Landscape images, so that the field's diameter is their height; the band
// runs across the image (across the slit) at row bandRow(m) of minute m.
const SKY = { width: 240, height: 160 };
const BAND = { half: 5, colour: [30, 70, 40] };
const BACKGROUND = [6, 6, 6];
const MINUTES = 20;
const GAP = [8, 9, 10, 11];  // minutes without an image
const BROKEN = 14;           // the image of this minute does not decode
const bandRow = (m) => 145 - 6 * m;
const skyName = (m) => `sky_${fileStamp(NIGHT_START + m * MINUTE + 5000)}.jpg`;

function bandImage(m) {
  const { width, height } = SKY;
  const rgba = Buffer.alloc(width * height * 4);
  for (let y = 0; y < height; y++) {
    const colour = Math.abs(y - bandRow(m)) <= BAND.half ? BAND.colour : BACKGROUND;
    for (let x = 0; x < width; x++) rgba.set([...colour, 255], 4 * (y * width + x));
  }
  return jpeg.encode({ data: rgba, width, height }, 95).data;
}

// The demo night's spectra beside the band's images.
function bandSession(night, folder) {
  fs.mkdirSync(folder);
  for (const name of fs.readdirSync(night).filter((name) => /^obs_\d{8}_\d{6}_1d\.fits$/.test(name)).sort().slice(1)) {
    fs.copyFileSync(path.join(night, name), path.join(folder, name));
  }
  for (let m = 0; m < MINUTES; m++) {
    if (GAP.includes(m)) continue;
    fs.writeFileSync(path.join(folder, skyName(m)), m === BROKEN ? "not an image\n" : bandImage(m));
  }
}

let folder;
before(() => {
  folder = path.join(shared.sessions.scratch, "band");
  bandSession(shared.sessions.night, folder);
});

function withBand(body, options = {}) {
  return withNightOpen(shared, async (page, opened) => {
    await page.waitForFunction(() => dataset.keogram?.done === dataset.keogram?.images.length);
    await waitForOverview(page);
    await body(page, opened);
  }, { folder, ...options });
}

// Each image's column as the canvas holds it: the middle pixel column of
// its span on the overview's time axis, from top to bottom, as [r, g, b];
// and a column a minute after the span of the image before the gap.
function keogramColumns(page) {
  return page.evaluate((gapAfter) => {
    const canvas = document.getElementById("overview-keogram");
    const { data } = canvas.getContext("2d").getImageData(0, 0, canvas.width, canvas.height);
    const ratio = window.devicePixelRatio;
    const column = (t) => {
      const x = Math.round(timeToX(overview, t, canvas.clientWidth) * ratio);
      return Array.from({ length: canvas.height }, (_, y) => Array.from(data.subarray(4 * (y * canvas.width + x), 4 * (y * canvas.width + x) + 3)));
    };
    const { images, times, spans } = dataset.keogram;
    return {
      height: canvas.height,
      images: images.map((image, k) => ({ name: image.entry.name, pixels: column(times[k] + spans[k] / 2) })),
      gap: column(times[gapAfter] + spans[gapAfter] + 60000),
    };
  }, GAP[0] - 1);
}

// The rows of a column that differ from the background, first and last.
function litRows(pixels) {
  const lit = pixels.map((rgb, y) => (rgb.some((value, c) => Math.abs(value - BACKGROUND_SHOWN[c]) > 12) ? y : -1)).filter((y) => y >= 0);
  return lit.length === 0 ? null : [lit[0], lit[lit.length - 1]];
}

const LEVEL = 255 / 100;  // the sky's white level at its start value
const BACKGROUND_SHOWN = BACKGROUND.map((value) => Math.round(value * LEVEL));
const near = (got, expected, tolerance) => got.every((value, c) => Math.abs(value - expected[c]) <= tolerance);

describe("the keogram", () => {
  it("stacks each image's pixels along the slit by its time, through the sky's level, with gaps and undecodable images left empty", async () => {
    await withBand(async (page) => {
      const { height, images, gap } = await keogramColumns(page);
      const minutes = Array.from({ length: MINUTES }, (_, m) => m).filter((m) => !GAP.includes(m));
      assert.deepEqual(images.map((image) => image.name), minutes.map(skyName));
      for (const [k, m] of minutes.entries()) {
        const lit = litRows(images[k].pixels);
        if (m === BROKEN) {
          assert.equal(lit, null, `the column of ${skyName(m)} stays empty`);
          continue;
        }
        // The slit runs down the card from the image's bottom: the band shows
        // at 1 − row / height of the strip.
        const middle = (1 - bandRow(m) / SKY.height) * height;
        assert.ok(lit && Math.abs((lit[0] + lit[1]) / 2 - middle) <= 2, `${skyName(m)}: band at ${lit}, not about ${middle}`);
        const colour = images[k].pixels[Math.round(middle)];
        assert.ok(near(colour, BAND.colour.map((value) => Math.round(value * LEVEL)), 12), `${skyName(m)}: ${colour}`);
      }
      assert.equal(litRows(gap), null, "the pause in the images stays a gap");
      assert.equal(await page.textContent("#keogram-progress"), "");
      assert.equal(await page.getAttribute("#overview-keogram", "aria-busy"), "false");
      await page.click("#skipped-count");
      const listed = await page.$$eval("#skipped-items li .skipped-name", (names) => names.map((name) => name.textContent));
      assert.deepEqual(listed, [skyName(BROKEN)]);
      assert.match(await page.textContent("#info"), /1 unreadable file\(s\) skipped$/);
    });
  });

  it("follows the level, shows the luminance or the north–south line on request, and remembers the choice", async () => {
    await withBand(async (page) => {
      const at = async () => {
        const { height, images } = await keogramColumns(page);
        const lit = litRows(images[0].pixels);
        return { middle: lit && (lit[0] + lit[1]) / 2 / height, colour: images[0].pixels[Math.round(((lit[0] + lit[1]) / 2))] };
      };
      await page.$eval("#sky-high", (slider) => {
        slider.value = 255;
        slider.dispatchEvent(new Event("input"));
      });
      await page.evaluate(() => new Promise(requestAnimationFrame));
      assert.ok(near((await at()).colour, BAND.colour, 12), "at 255 the stored colour");
      await page.click('#keogram-lines input[data-keogram="quelmo-keogram-luminance"]');
      const grey = Math.round(0.2126 * BAND.colour[0] + 0.7152 * BAND.colour[1] + 0.0722 * BAND.colour[2]);
      assert.ok(near((await at()).colour, [grey, grey, grey], 10), `luminance ${(await at()).colour}`);
      await page.click('#keogram-lines input[data-keogram="quelmo-keogram-meridian"]');
      // North (the image's top) at the strip's top.
      assert.ok(Math.abs((await at()).middle - bandRow(0) / SKY.height) < 0.04, `north–south: ${(await at()).middle}`);
      await page.reload({ waitUntil: "load" });
      assert.deepEqual(await page.$$eval("#keogram-lines input", (boxes) => boxes.map((box) => box.checked)), [true, true]);
    });
  });

  it("names the image under the pointer, goes to the spectrum nearest its time on a click, and carries the frame mark", async () => {
    await withBand(async (page) => {
      const target = await page.evaluate(() => {
        const canvas = document.getElementById("overview-keogram");
        const rect = canvas.getBoundingClientRect();
        const k = 5;
        const { times, spans } = dataset.keogram;
        const x = rect.left + timeToX(overview, times[k] + spans[k] * 0.8, canvas.clientWidth);
        let nearest = 0;
        overview.times.forEach((t, i) => {
          if (Math.abs(t - times[k]) < Math.abs(overview.times[nearest] - times[k])) nearest = i;
        });
        return { x, y: rect.top + 20, frame: overview.positions[nearest] + 1, time: clockTime(times[k]) };
      });
      await page.mouse.move(target.x, target.y);
      assert.equal(await page.textContent("#overview-readout"), `${target.time} UTC · \u2068${skyName(5)}\u2069`);
      await page.mouse.click(target.x, target.y);
      await waitForFrame(page, target.frame);
      const covered = await page.evaluate(() => {
        const strip = document.getElementById("overview-keogram").getBoundingClientRect();
        const mark = document.getElementById("overview-cursor").getBoundingClientRect();
        return mark.top <= strip.top && mark.bottom >= strip.bottom;
      });
      assert.equal(covered, true, "the frame mark runs over the keogram");
    });
  });

  it("zooms with the overview under the wheel, each image's band still in its column", async () => {
    await withBand(async (page) => {
      const box = await page.$eval("#overview-keogram", (el) => el.getBoundingClientRect().toJSON());
      await page.mouse.move(box.x + box.width * 0.4, box.y + box.height / 2);
      await page.mouse.wheel(0, -600);
      const { height, images } = await keogramColumns(page);
      const shown = await page.evaluate(() => {
        const { times, spans } = dataset.keogram;
        return times.map((t, k) => t + spans[k] / 2 > overview.shown.start && t + spans[k] / 2 < overview.shown.end);
      });
      const whole = await page.evaluate(() => overview.end - overview.start);
      const span = await page.evaluate(() => overview.shown.end - overview.shown.start);
      assert.ok(span < whole / 2, `zoomed to ${span} ms of ${whole}`);
      const minutes = Array.from({ length: MINUTES }, (_, m) => m).filter((m) => !GAP.includes(m));
      const checked = minutes.filter((m, k) => shown[k] && m !== BROKEN).map((m) => {
        const lit = litRows(images[minutes.indexOf(m)].pixels);
        const middle = (1 - bandRow(m) / SKY.height) * height;
        assert.ok(lit && Math.abs((lit[0] + lit[1]) / 2 - middle) <= 2, `${skyName(m)} zoomed: band at ${lit}, not about ${middle}`);
        return m;
      });
      assert.ok(checked.length >= 2, `images in the zoomed range: ${checked}`);
    });
  });

  it("is part of the PNG figure", async () => {
    await withBand(async (page) => {
      // The first image's column on the canvas and in the figure, at the
      // screen's resolution (1 here), as [r, g, b] from top to bottom.
      const { strip, figure } = await page.evaluate(async () => {
        const image = await composeFrameFigure();
        const canvas = document.getElementById("overview-keogram");
        const rect = canvas.getBoundingClientRect();
        const area = document.getElementById("viewer").getBoundingClientRect();
        const { times, spans } = dataset.keogram;
        const x = Math.round(timeToX(overview, times[0] + spans[0] / 2, canvas.clientWidth));
        const rows = (data) => Array.from({ length: data.length / 4 }, (_, y) => Array.from(data.subarray(4 * y, 4 * y + 3)));
        return {
          strip: rows(canvas.getContext("2d").getImageData(x, 0, 1, canvas.height).data),
          figure: rows(image.getContext("2d").getImageData(Math.round(rect.left - area.left) + x, Math.round(rect.top - area.top), 1, canvas.height).data),
        };
      });
      const [shown, drawn] = [litRows(strip), litRows(figure)];
      assert.ok(shown && drawn && Math.abs(shown[0] - drawn[0]) <= 1 && Math.abs(shown[1] - drawn[1]) <= 1, `${shown} on screen, ${drawn} in the figure`);
      const middle = Math.round((shown[0] + shown[1]) / 2);
      // A strip of a fractional height is scaled a little as it is drawn.
      assert.ok(near(figure[middle], strip[middle], 12), `${figure[middle]} in the figure, ${strip[middle]} on screen`);
    });
  });
});
