// Opening sessions and moving through them in Chromium: the statuses, the
// spectra-folder selector and its switches, stepping, the keyboard,
// the loop and playback.
"use strict";

const { describe, it } = require("node:test");
const assert = require("node:assert/strict");
const {
  useViewerOnSessions, openThroughInput, pickerGives, openNight, waitForFrame, recordFrames,
} = require("./viewer-fixtures");

const shared = useViewerOnSessions();

async function withPage(body) {
  const opened = await shared.viewer.openPage();
  try {
    await body(opened.page, opened);
  } finally {
    await opened.close();
  }
}

// Types into a field and leaves it, which commits the text (its change event).
async function typeInto(page, selector, text) {
  await page.fill(selector, text);
  await page.$eval(selector, (field) => field.blur());
}

async function fastest(page) {
  for (let i = 0; i < 4; i++) await page.click("#speed-up");
  assert.deepEqual([await page.textContent("#speed-val"), await page.isDisabled("#speed-up")], ["10 fps", true]);
}

function controls(page) {
  return page.evaluate(() => {
    const field = (id) => document.getElementById(id);
    return {
      count: field("frame-count").textContent,
      timeline: [field("timeline").value, field("timeline").max, field("timeline").disabled],
      loop: [field("loop-start").value, field("loop-end").value],
      info: field("info").textContent,
      welcome: field("welcome").hidden ? "hidden" : field("welcome-status").textContent,
    };
  });
}

describe("opening a session", () => {
  it("reports a folder without spectra, and keeps the session shown before", async () => {
    await withPage(async (page) => {
      await openThroughInput(page, shared.sessions.empty);
      await page.waitForFunction(() => document.getElementById("welcome-status").textContent !== "");
      assert.equal((await controls(page)).welcome, "No 1D spectrum (*_1d*.fits or @spectro*.fits) in “empty” or its subfolders.");

      await openNight(page, shared.sessions.night);
      assert.deepEqual(await page.$$eval("#dir-select option", (options) => options.map((o) => [o.value, o.text])),
        [["", "night"], ["specinti", "specinti"]]);
      await openThroughInput(page, shared.sessions.empty);
      await page.waitForFunction(() => document.getElementById("info").textContent.startsWith("No 1D"));
      assert.equal(await page.evaluate(() => [dataset.name, index.length].join()), "night,61");
      await page.keyboard.press("ArrowRight");
      await waitForFrame(page, 2);
    });
  });

  // folder → the controls once it is shown
  const SIZES = [
    ["one", { count: "/ 1", timeline: ["1", "1", true], loop: ["1", "1"], welcome: "hidden" }],
    ["unreadable", {
      count: "/ 0", timeline: ["1", "1", true], loop: ["1", "0"], welcome: "hidden", info: "No readable spectrum in unreadable.",
    }],
  ];
  for (const [folder, expected] of SIZES) {
    it(`sizes the controls to a folder of ${folder === "one" ? "one spectrum" : "no readable spectrum"}`, async () => {
      await withPage(async (page) => {
        await openThroughInput(page, shared.sessions[folder]);
        await page.waitForFunction(() => document.getElementById("welcome").hidden && !document.getElementById("info").textContent.startsWith("Indexing"));
        const shown = await controls(page);
        if (!expected.info) delete shown.info;
        assert.deepEqual(shown, expected);
        const plots = await page.$$eval(".plot", (plots) => plots.map((plot) => plot.children.length));
        assert.deepEqual(plots, folder === "one" ? plots.map(() => 1) : [0, 0]);
      });
    });
  }

  it("opens the same folder picked twice in a row twice", async () => {
    await withPage(async (page) => {
      await page.evaluate(() => {
        window.openings = 0;
        const create = createDataset;
        window.createDataset = (...args) => (openings++, create(...args));
      });
      await openNight(page, shared.sessions.one);
      await openThroughInput(page, shared.sessions.one);
      await page.waitForFunction(() => openings === 2);
    });
  });

  it("shows only the latest switch when folders are switched while indexing", async () => {
    await withPage(async (page) => {
      // Every spectrum read waits for the test, so that no build ends early.
      await page.evaluate(() => {
        window.heldReads = [];
        window.realReadSpectrum = readSpectrum;
        window.readSpectrum = (entry) => new Promise((resolve) => heldReads.push(() => resolve(realReadSpectrum(entry))));
        window.statuses = [];
        const status = setStatus;
        window.setStatus = (text) => (statuses.push(text), status(text));
      });
      await openThroughInput(page, shared.sessions.night);
      await page.waitForFunction(() => heldReads.length === 8);
      await page.selectOption("#dir-select", "specinti");
      await page.waitForFunction(() => heldReads.length === 16);
      await page.selectOption("#dir-select", "");
      await page.waitForFunction(() => heldReads.length === 24);
      await page.evaluate(() => statuses.splice(0));
      // Released in rounds, as the readers ask, until the latest switch is shown.
      while (await page.evaluate(() => index.length === 0)) {
        await page.evaluate(() => heldReads.splice(0).forEach((go) => go()));
        await page.waitForFunction(() => heldReads.length > 0 || index.length > 0);
      }
      await waitForFrame(page, 1);
      const seen = await page.evaluate(() => ({
        statuses: [...new Set(statuses.map((text) => text.split(":")[0]))],
        index: index.length,
        select: document.getElementById("dir-select").value,
      }));
      assert.deepEqual(seen, { statuses: ["Indexing night"], index: 61, select: "" });
      // The superseded build still ends and fills the cache: a return is immediate.
      await page.evaluate(() => {
        window.readSpectrum = realReadSpectrum;
        heldReads.splice(0).forEach((go) => go());
      });
      await page.waitForFunction(() => dataset.indexes.has("specinti"));
      await page.selectOption("#dir-select", "specinti");
      await waitForFrame(page, 1);
      assert.equal(await page.evaluate(() => statuses.some((text) => text.startsWith("Indexing specinti"))), false);
    });
  });

  it("opens a remembered directory handle at start while it may be read, and asks first when not", async () => {
    await withPage(async (page) => {
      await pickerGives(page, shared.sessions.one, "kept-night");
      await page.click(".welcome-actions > .primary");
      await page.waitForFunction(() => document.getElementById("welcome").hidden && index.length === 1);

      await page.reload();
      await page.waitForFunction(() => document.getElementById("welcome").hidden && index.length === 1);

      await page.addInitScript(() => {
        FileSystemHandle.prototype.queryPermission = async () => "prompt";
        FileSystemHandle.prototype.requestPermission = async () => {
          window.permissionAsked = true;
          return "denied";
        };
      });
      await page.reload();
      await page.waitForFunction(() => !document.getElementById("btn-reopen").hidden);
      assert.equal(await page.textContent("#btn-reopen"), "Reopen “kept-night”");
      await page.click("#btn-reopen");
      await page.waitForFunction(() => window.permissionAsked === true);
      assert.equal(await page.evaluate(() => document.getElementById("welcome").hidden || dataset !== null), false);
    });
  });
});

describe("navigation", () => {
  function state(page) {
    return page.evaluate(() => ({
      frame: current + 1,
      playing,
      lines: showLines,
      speed: document.getElementById("speed-val").textContent,
      loop: document.getElementById("cb-loop").checked,
      focus: document.activeElement === document.body ? "body" : "#" + document.activeElement.id,
      menu: !document.getElementById("lines-menu").hidden,
    }));
  }

  // focus (none: the page), key → what changes
  const KEYS = [
    [null, "ArrowRight", { frame: 1 }],
    [null, "ArrowLeft", { frame: -1 }],
    [null, "Space", { playing: true }],
    [null, "Shift+L", { lines: true }],
    [null, "+", { speed: "2 fps" }],
    [null, "-", { speed: "0.5 fps" }],
    [null, "g", { focus: "#frame-jump" }],
    ["#cb-loop", "Space", { loop: true }],
    ["#cb-loop", "ArrowRight", { frame: 1 }],
    ["#cb-loop", "Escape", {}],
    ["#frame-jump", "Space", {}],
    ["#frame-jump", "ArrowRight", {}],
    ["#frame-jump", "l", {}],
    ["#frame-jump", "Escape", { focus: "body" }],
    ["#timeline", "Space", {}],
    ["#timeline", "ArrowRight", { frame: 1 }],
    ["#sky-high", "Escape", { focus: "body" }],
    ["#dir-select", "l", {}],
    ["#btn-play", "Space", { playing: true }],
    ["#btn-lines-menu", "Escape", { menu: false }],
  ];

  it("answers each key by what has the focus", async () => {
    await withPage(async (page) => {
      await openNight(page, shared.sessions.night);
      await page.keyboard.press("ArrowRight");
      await waitForFrame(page, 2);
      for (const [focus, key, change] of KEYS) {
        if (focus) await page.focus(focus);
        else await page.evaluate(() => document.activeElement.blur());
        if (key === "Escape") await page.evaluate(() => toggleLinesMenu(true));
        const before = await state(page);
        await page.keyboard.press(key);
        const after = await state(page);
        const expected = { ...before, focus: focus ?? "body", menu: key === "Escape" ? false : before.menu };
        for (const [name, value] of Object.entries(change)) expected[name] = name === "frame" ? before.frame + value : value;
        assert.deepEqual(after, expected, `${key} on ${focus ?? "the page"}`);
        // Back to where the next row starts.
        await page.evaluate(() => {
          if (playing) togglePlay();
          if (showLines) toggleLines(false);
          setSpeed(2);
          document.getElementById("cb-loop").checked = false;
          toggleLoop(false);
          toggleLinesMenu(false);
        });
        await waitForFrame(page, await page.evaluate(() => current + 1));
      }
    });
  });

  it("jumps to a typed frame, cutting fractions, and puts the current one back otherwise", async () => {
    await withPage(async (page) => {
      await openNight(page, shared.sessions.night);
      for (const [typed, expected] of [["2.5", "2"], ["0", "2"], ["62", "2"], ["", "2"], ["61", "61"]]) {
        await page.fill("#frame-jump", typed);
        await page.press("#frame-jump", "Enter");
        await waitForFrame(page, Number(expected));
        assert.equal(await page.inputValue("#frame-jump"), expected, `typed "${typed}"`);
      }
      await page.click(".group-nav > button:nth-of-type(2)");
      assert.equal(await page.evaluate("current"), 60, "▶ on the last frame does nothing");
    });
  });

  it("limits the loop fields to the sequence and paints the range on the timeline", async () => {
    await withPage(async (page) => {
      await page.check("#cb-loop");
      assert.deepEqual(await page.evaluate(() => [loopStart, loopEnd, document.getElementById("loop-start").disabled]), [0, 0, false]);
      await page.keyboard.press("i");
      assert.deepEqual(await page.evaluate(() => [loopStart, loopEnd]), [0, 0], "I without a sequence");
      await page.uncheck("#cb-loop");

      await openNight(page, shared.sessions.night);
      await page.check("#cb-loop");
      const range = () => page.$eval("#timeline", (el) => [el.style.getPropertyValue("--loop-from"), el.style.getPropertyValue("--loop-to")]);
      assert.deepEqual(await range(), ["0%", "100%"]);
      // typed start, typed end → fields as written back
      for (const [start, end, expected] of [["100", "5", ["61", "61"]], ["10", "3", ["10", "10"]], ["", "5", ["1", "5"]], ["2.7", "31", ["2", "31"]]]) {
        await typeInto(page, "#loop-start", start);
        await typeInto(page, "#loop-end", end);
        assert.deepEqual([await page.inputValue("#loop-start"), await page.inputValue("#loop-end")], expected, `${start}–${end}`);
      }
      assert.deepEqual(await range(), [`${(1 / 60) * 100}%`, "50%"]);

      for (const [frame, key, expected] of [[1, "o", ["2", "2"]], [40, "i", ["40", "40"]]]) {
        await page.fill("#frame-jump", String(frame));
        await page.press("#frame-jump", "Enter");
        await waitForFrame(page, frame);
        await page.keyboard.press(key);
        assert.deepEqual([await page.inputValue("#loop-start"), await page.inputValue("#loop-end")], expected, `${key} on frame ${frame}`);
      }
      await page.uncheck("#cb-loop");
      assert.deepEqual(await range(), ["0%", "0%"]);
    });
  });
});

describe("playback", () => {
  it("plays the loop range in order at 10 fps, entering it from outside", async () => {
    await withPage(async (page) => {
      await openNight(page, shared.sessions.night);
      await recordFrames(page);
      await page.check("#cb-loop");
      await typeInto(page, "#loop-start", "3");
      await typeInto(page, "#loop-end", "5");
      await fastest(page);
      await page.click("#btn-play");
      assert.equal(await page.textContent("#btn-play"), "⏸ Pause");
      await page.waitForFunction(() => shownFrames.length >= 7);
      await page.click("#btn-play");
      assert.deepEqual((await page.evaluate("shownFrames")).slice(0, 7), [3, 4, 5, 3, 4, 5, 3]);
      assert.equal(await page.textContent("#btn-play"), "▶ Play");
    });
  });

  it("waits for slow frames instead of skipping them, one request at a time", async () => {
    await withPage(async (page) => {
      await openNight(page, shared.sessions.night);
      await recordFrames(page);
      await page.evaluate(() => {
        window.inFlight = 0;
        window.mostInFlight = 0;
        const load = loadFrame;
        window.loadFrame = async (idx) => {
          mostInFlight = Math.max(mostInFlight, ++inFlight);
          try {
            return await load(idx);
          } finally {
            inFlight--;
          }
        };
        // Sky images that take three playback periods to arrive.
        const real = getSkyUrl;
        window.getSkyUrl = (openDataset, entry) => new Promise((resolve) => setTimeout(() => resolve(real(openDataset, entry)), 300));
      });
      await fastest(page);
      await page.evaluate(() => document.activeElement.blur());
      await page.keyboard.press("Space");
      await page.waitForFunction(() => shownFrames.length >= 5);
      await page.keyboard.press("Space");
      const { shown, most } = await page.evaluate(() => ({ shown: shownFrames.slice(0, 5), most: mostInFlight }));
      assert.deepEqual(shown, [2, 3, 4, 5, 6]);
      assert.equal(most, 1);
    });
  });
});
