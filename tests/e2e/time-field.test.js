// The frames' times of day in Chromium on a generated night: the time
// field and the timeline's title, and the offsets of the sky and slit
// matches from the spectrum's time.
"use strict";

const { describe, it } = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { useViewerOnSessions, withNightOpen, waitForFrame } = require("./viewer-fixtures");

const shared = useViewerOnSessions();
const withNight = (body, options) => withNightOpen(shared, body, options);

describe("going to a time of day", () => {
  // typed text → the frame (from 1) it shows, by the night's times (22:30:15
  // onwards, every 20 s); null: refused, the frame stays
  const CASES = [
    ["20:00", (times) => 1, "before the first frame"],
    ["03:00:00", (times) => times.length, "after the last frame"],
    ["22:40:07", (times) => 1 + times.findIndex((t) => new Date(t).toISOString().slice(11, 19) >= "22:40:00"), "between two frames: the nearer"],
    ["22:4O", null, "a letter O for a zero"],
  ];
  it("takes HH:MM and HH:MM:SS in UTC after T, and refuses other text", async () => {
    await withNight(async (page) => {
      const times = await page.evaluate(() => overview.times);
      for (const [text, expected, name] of CASES) {
        await page.keyboard.press("Escape");
        await page.keyboard.press("t");
        assert.equal(await page.evaluate(() => document.activeElement.id), "time-jump", name);
        await page.keyboard.type(text);
        assert.equal(await page.$eval("#time-jump", (el) => el.value), text, `${name}: the T is not typed`);
        const before = await page.evaluate(() => current);
        await page.keyboard.press("Enter");
        if (expected === null) {
          assert.equal(await page.$eval("#time-jump", (el) => el.classList.contains("invalid")), true, name);
          assert.match(await page.$eval("#overview-readout", (el) => el.textContent), /^Not a time: “22:4O”/);
          assert.equal(await page.evaluate(() => current), before);
        } else {
          await waitForFrame(page, expected(times));
        }
      }
    });
  });

  it("shows on the timeline the time of the frame under the pointer", async () => {
    await withNight(async (page) => {
      const rect = await page.$eval("#timeline", (el) => el.getBoundingClientRect().toJSON());
      await page.mouse.move(rect.left + 6, rect.top + rect.height / 2);
      assert.equal(await page.$eval("#timeline", (el) => el.title), "Scrub through the sequence (frame 1, 22:30:15 UTC)");
      await page.mouse.move(rect.right - 6, rect.top + rect.height / 2);
      assert.equal(await page.$eval("#timeline", (el) => el.title), "Scrub through the sequence (frame 61, no time)");
    });
  });
});

describe("offsets of the matches", () => {
  it("gives the sky and slit offsets from the spectrum, in the warning colour past two minutes", async () => {
    // Ten spectra 20 s apart and only the first sky image and slit frame:
    // the later frames' matches lie further and further away.
    const { night, scratch } = shared.sessions;
    const folder = path.join(scratch, "far");
    fs.mkdirSync(folder);
    const names = fs.readdirSync(night).sort();
    const pick = [
      ...names.filter((name) => /^obs_\d{8}_\d{6}_1d\.fits$/.test(name)).slice(1, 11),
      names.find((name) => /^sky_\d{8}_\d{6}\.jpg$/.test(name)),
      names.find((name) => /^slit_\d{8}_\d{6}\.fits$/.test(name)),
    ];
    for (const name of pick) fs.copyFileSync(path.join(night, name), path.join(folder, name));
    await withNight(async (page) => {
      const seen = [];
      for (const frame of [1, 10]) {
        await page.evaluate((n) => loadFrame(n - 1), frame);
        await waitForFrame(page, frame);
        await page.waitForFunction(() => !document.getElementById("slit-panel").classList.contains("stale"));
        seen.push(await page.evaluate(() => ["sky-offset", "slit-offset"].map((id) => {
          const el = document.getElementById(id);
          return [el.textContent, el.classList.contains("far"), getComputedStyle(el).color];
        })));
      }
      const expected = await page.evaluate(() => {
        const times = index.map((item) => item.time);
        const sky = timeFromFilename(index[0].sky_name);
        const slit = timeFromFilename(index[0].slit_name);
        return [0, 9].map((k) => [sky - times[k], slit - times[k]].map((ms) => [formatOffset(ms), Math.abs(ms) > 120000]));
      });
      assert.deepEqual(seen.map((frame) => frame.map(([text, far]) => [text, far])), expected);
      assert.equal(expected[1][0][1], true, "the last frame's sky match is far");
      assert.equal(seen[1][0][2], "rgb(255, 158, 64)");
      assert.notEqual(seen[0][0][2], "rgb(255, 158, 64)");
    }, { folder });
  });
});
