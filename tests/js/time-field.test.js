// The frames' times of day: a time typed into the time field to the frame
// nearest to it, and the offsets of the sky and slit matches.
"use strict";

const { describe, it } = require("node:test");
const assert = require("node:assert/strict");
const { loadPageScripts } = require("./load-page-scripts");

const page = loadPageScripts(["dataset.js", "theme.js", "lines.js", "time-field.js", "overview.js"], { console });

describe("a time of day typed into the time field", () => {
  // A night over midnight: 23:58:00, 23:59:00, 00:00:30 and 00:02:00.
  const day = Date.UTC(2026, 9, 5);
  const times = [[23, 58, 0], [23, 59, 0], [24, 0, 30], [24, 2, 0]].map(([h, m, s]) => day + ((h * 60 + m) * 60 + s) * 1000);
  // text → dated frame k, or null for text that is no time of day
  const CASES = [
    ["23:00", 0, "before the first frame: the first"],
    ["03:00", 3, "after the last frame, on the next day: the last"],
    ["00:00", 2, "between two frames over midnight: the nearer"],
    ["23:59:45", 1, "halfway between two frames: the earlier"],
    ["0:02:00", 3, "a one-digit hour"],
    [" 23:58 ", 0, "spaces around it"],
    ["24:00", null, "an hour past 23"],
    ["12:60", null, "minutes past 59"],
    ["12", null, "no minutes"],
    ["ab:cd", null, "letters"],
    ["", null, "nothing"],
    ["12:00:00:00", null, "too many parts"],
  ];
  for (const [text, expected, name] of CASES) {
    it(`${JSON.stringify(text)}: ${name}`, () => {
      const dayTime = page.parseTimeOfDay(text);
      if (expected === null) assert.equal(dayTime, null);
      else assert.equal(page.frameAtTimeOfDay(times, dayTime), expected);
    });
  }
});

describe("offsets of the sky and slit matches", () => {
  const spectrumTime = Date.UTC(2026, 9, 5, 22, 30, 15);
  // image name's time less the spectrum's → text, warned
  const CASES = [
    ["sky_20261005_223040.jpg", "+25 s", false],
    ["sky_20261005_222705.jpg", "−3 min 10 s", true],
    ["sky_20261005_223015.jpg", "±0 s", false],
    ["sky_20261005_223215.jpg", "+2 min", false],
    ["sky_20261005_223216.jpg", "+2 min 1 s", true],
    ["sky_20261005_222814.jpg", "−2 min 1 s", true],
    ["sky_20261005_233545.jpg", "+1 h 5 min", true],
    ["sky_20261005_222805.jpg", "−2 min 10 s", true],
    ["sky_20261006_223015.jpg", "+1 d", true],
    ["sky_20280316_013115.jpg", "+527 d 3 h", true],
    ["sky_20261004_212914.jpg", "−1 d 1 h", true],
  ];
  for (const [name, text, far] of CASES) {
    it(`${name}: ${text}${far ? ", warned" : ""}`, () => {
      const offset = page.matchOffset(name, spectrumTime);
      assert.deepEqual({ ...offset }, { text, far });
    });
  }

  it("shows nothing without an image or without the spectrum's time", () => {
    assert.equal(page.matchOffset(null, spectrumTime), null);
    assert.equal(page.matchOffset("slit_20261005_223040.fits", null), null);
    assert.equal(page.matchOffset("slit_overview.fits", spectrumTime), null);
  });
});
