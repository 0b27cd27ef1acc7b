// Opening sessions and moving through them in Chromium: the statuses, the
// spectra-folder selector and its switches, stepping, the keyboard,
// the loop and playback.
"use strict";

const { describe, it } = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const {
  isolated, useViewerOnSessions, openThroughInput, pickerGives, openNight, waitForFrame, goToFrame, recordFrames,
  holdSkyImages, holdTime, playOneStep,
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
  while (!(await page.isDisabled("#speed-up"))) await page.click("#speed-up");
  assert.equal(await page.textContent("#speed-val"), "10 fps");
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

// Every spectrum read waits until the test lets it go (heldReads), and every
// status written is recorded (statuses).
function holdReadsAndRecordStatuses(page) {
  return page.evaluate(() => {
    window.heldReads = [];
    window.realReadSpectrumBytes = readSpectrumBytes;
    window.readSpectrumBytes = (entry) => new Promise((resolve) => heldReads.push(() => resolve(realReadSpectrumBytes(entry))));
    window.statuses = [];
    const status = setStatus;
    window.setStatus = (text) => (statuses.push(text), status(text));
  });
}

describe("opening a session", () => {
  it("takes the session's files picked together where the browser cannot pick a folder, and says so", async () => {
    await withPage(async (page) => {
      // A browser with neither directory picker nor folder input.
      await page.addInitScript(() => {
        delete window.showDirectoryPicker;
        delete HTMLInputElement.prototype.webkitdirectory;
      });
      await page.reload();
      assert.deepEqual(await page.$eval("#dir-input", (input) => [input.multiple, input.hasAttribute("webkitdirectory")]), [true, false]);
      assert.match(await page.textContent("#files-note"), /^This browser picks files, not folders: .*Chrome, Edge and Firefox pick the whole folder\.$/);
      const night = shared.sessions.night;
      const files = fs.readdirSync(night, { withFileTypes: true }).filter((entry) => entry.isFile()).map((entry) => path.join(night, entry.name));
      await page.setInputFiles("#dir-input", files);
      await waitForFrame(page, 1);
      assert.deepEqual(await page.evaluate(() => [dataset.name, dataset.dirs, index.length, dataset.sky.length > 0]),
        ["the chosen files", [""], 61, true]);
    });
  });

  it("reports a folder without spectra, and keeps the session shown before", async () => {
    await withPage(async (page) => {
      await openThroughInput(page, shared.sessions.empty);
      await page.waitForFunction(() => document.getElementById("welcome-status").textContent !== "");
      assert.equal((await controls(page)).welcome, `No 1D spectrum (*_1d*.fits or @spectro*.fits) in “${isolated("empty")}” or its subfolders.`);

      await openNight(page, shared.sessions.night);
      assert.deepEqual(await page.$$eval("#dir-select option", (options) => options.map((o) => [o.value, o.text])),
        [["", isolated("night")], ["specinti", isolated("specinti")]]);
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
      count: "/ 0", timeline: ["1", "1", true], loop: ["1", "0"], welcome: "hidden", info: `No readable spectrum in ${isolated("unreadable")}.`,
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
        // The plots are made at the start: an empty folder leaves them blank.
        const traces = await page.evaluate(() => PLOT_IDS.map((id) => document.getElementById(id).data[0].y.some(Number.isFinite)));
        assert.deepEqual(traces, folder === "one" ? [true, true] : [false, false]);
      });
    });
  }

  it("makes the plots while the welcome shows, and draws frame 1 into them at their size", async () => {
    await withPage(async (page) => {
      await page.waitForFunction(() => PLOT_IDS.every(plotMade));
      assert.equal(await page.isVisible("#welcome"), true);
      await page.evaluate(() => {
        window.plotsMade = 0;
        const make = Plotly.newPlot;
        Plotly.newPlot = (...args) => (plotsMade++, make(...args));
      });
      await openNight(page, shared.sessions.night);
      const plots = await page.evaluate(() => ({
        made: plotsMade,
        sized: PLOT_IDS.map((id) => {
          const plot = document.getElementById(id);
          // Whole pixels on the element, the layout's own fractions in the plot.
          return Math.abs(plot._fullLayout.width - plot.clientWidth) < 1 && Math.abs(plot._fullLayout.height - plot.clientHeight) < 1;
        }),
        drawn: PLOT_IDS.map((id) => document.getElementById(id).data[0].y.length > 100),
      }));
      assert.deepEqual(plots, { made: 0, sized: [true, true], drawn: [true, true] });
    });
  });

  it("parses a folder's spectra in workers beside the page, into the index the page makes itself", async () => {
    await withPage(async (page) => {
      await page.evaluate(() => {
        window.parsedOnPage = 0;
        const parse = spectrumRecord;
        window.spectrumRecord = (...args) => (parsedOnPage++, parse(...args));
      });
      await openNight(page, shared.sessions.night);
      const compared = await page.evaluate(async () => {
        const inWorkers = { parsedOnPage, spectra: index, failed: dataset.indexes.get("").failed };
        // The same folder parsed here, as where no worker starts.
        const open = openSpectrumReaders;
        window.openSpectrumReaders = async () => null;
        const onPage = await buildIndex(dataset, "");
        window.openSpectrumReaders = open;
        // Each spectrum's fields with its arrays, as text.
        const described = ({ spectra, failed }) => ({
          items: spectra.map(({ wavelength, flux, sky, slit, ...fields }) => JSON.stringify({ ...fields, wavelength: [...wavelength], flux: [...flux] })),
          failed: [...failed].sort(),
        });
        return { parsedOnPage: inWorkers.parsedOnPage, inWorkers: described(inWorkers), onPage: described(onPage) };
      });
      assert.equal(compared.parsedOnPage, 0);
      assert.equal(compared.inWorkers.items.length, 61);
      assert.deepEqual(compared.inWorkers, compared.onPage);
    });
  });

  it("shows frame 1's own sky image when the earliest time in a file name is another frame's", async () => {
    await withPage(async (page) => {
      await page.evaluate(() => {
        window.skyNames = [];
        const real = getSkyUrl;
        window.getSkyUrl = (opened, entry) => (skyNames.push(entry.name), real(opened, entry));
      });
      await openNight(page, shared.sessions.guessed);
      const shown = await page.evaluate(async () => ({
        frames: index.map((item) => [item.spectro_name, item.sky_name]),
        asked: skyNames.slice(),
        card: document.getElementById("sky-info").textContent,
        image: document.getElementById("sky-img").src === (await getSkyUrl(dataset, index[0].sky)),
      }));
      assert.deepEqual(shown, {
        frames: [["first_1d.fits", "sky_20261005_223020.jpg"], ["obs_20261005_223655_1d.fits", "sky_20261005_223720.jpg"]],
        // The image read while the folder was indexed, then frame 1's own.
        asked: ["sky_20261005_223720.jpg", "sky_20261005_223020.jpg"],
        card: isolated("sky_20261005_223020.jpg"),
        image: true,
      });
    });
  });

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
      await holdReadsAndRecordStatuses(page);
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
      assert.deepEqual(seen, { statuses: [`Indexing ${isolated("night")}`], index: 61, select: "" });
      // The superseded build still ends and fills the cache: a return is immediate.
      await page.evaluate(() => {
        window.readSpectrumBytes = realReadSpectrumBytes;
        heldReads.splice(0).forEach((go) => go());
      });
      await page.waitForFunction(() => dataset.indexes.has("specinti"));
      await page.selectOption("#dir-select", "specinti");
      await waitForFrame(page, 1);
      assert.equal(await page.evaluate(() => statuses.some((text) => text.startsWith("Indexing \u2068specinti"))), false);
    });
  });

  it("leaves nothing of a session overtaken while it was indexed on screen", async () => {
    await withPage(async (page) => {
      await holdReadsAndRecordStatuses(page);
      await openThroughInput(page, shared.sessions.guessed);
      await page.waitForFunction(() => heldReads.length === 2);
      await openThroughInput(page, shared.sessions.noslit);
      await page.waitForFunction(() => heldReads.length === 8);
      // The first session's index ends, overtaken: its opening gives the
      // welcome up to the second one's indexing.
      await page.evaluate(() => heldReads.splice(0, 2).forEach((go) => go()));
      await page.waitForFunction(() => document.getElementById("welcome").hidden);
      const onScreen = () => page.evaluate(async () => ({
        session: dataset.name,
        frame: shownItem && shownItem.spectro_name,
        traced: PLOT_IDS.map((id) => document.getElementById(id).data[0].y.some(Number.isFinite)),
        sky: document.getElementById("sky-img").getAttribute("src") === (shownItem ? await getSkyUrl(dataset, shownItem.sky) : null),
      }));
      assert.deepEqual(await onScreen(), { session: "noslit", frame: null, traced: [false, false], sky: true });
      await page.evaluate(() => heldReads.splice(0).forEach((go) => go()));
      await waitForFrame(page, 1);
      assert.deepEqual(await onScreen(), { session: "noslit", frame: "obs_20261005_223015_1d.fits", traced: [true, true], sky: true });
    });
  });

  it("shows a re-opening's progress in the info line, which keeps its header's size", async () => {
    await withPage(async (page) => {
      await openNight(page, shared.sessions.night);
      const header = () => page.$eval("#info", (info) => {
        const box = info.parentElement.getBoundingClientRect();
        const line = info.getBoundingClientRect();
        return { box: [box.x, box.y, box.width, box.height].join(), inside: line.top >= box.top && line.bottom <= box.bottom };
      });
      const before = await header();
      await holdReadsAndRecordStatuses(page);
      await openThroughInput(page, shared.sessions.night);
      await page.waitForFunction(() => heldReads.length === 8);
      await page.evaluate(() => heldReads.splice(0).forEach((go) => go()));
      await page.waitForFunction(() => document.getElementById("info").textContent.startsWith("Indexing"));
      assert.equal(await page.isVisible("#info"), true);
      assert.deepEqual(await header(), before);
      // However long the status, the header stays as it is.
      await page.evaluate(() => setStatus("Indexing " + "a very long folder name ".repeat(40) + ": 8 / 61"));
      assert.deepEqual(await header(), before);
    });
  });

  it("shows the indexing progress at most every tenth of a second, and always the last count", async () => {
    await withPage(async (page) => {
      // Reads wait for the test, and timers fire when the test runs the clock.
      await holdTime(page);
      await holdReadsAndRecordStatuses(page);
      await openThroughInput(page, shared.sessions.night);
      await page.waitForFunction(() => heldReads.length === 8);
      await page.evaluate(() => heldReads.splice(0).forEach((go) => go()));
      // The readers ask for their next files, and more readers come once the
      // first spectra are known to be small.
      await page.waitForFunction(() => heldReads.length === Math.min(WIDE_READ_CONCURRENCY, dataset.spectro.get("").length - 8));
      await page.clock.runFor(99);
      assert.deepEqual(await page.evaluate(() => statuses.filter((text) => text.startsWith("Indexing"))), []);
      await page.clock.runFor(1);
      await page.evaluate(() => {
        window.readSpectrumBytes = realReadSpectrumBytes;
        heldReads.splice(0).forEach((go) => go());
      });
      await page.waitForFunction(() => index.length > 0);
      const total = await page.evaluate(() => dataset.spectro.get("").length);
      assert.deepEqual(await page.evaluate(() => statuses.filter((text) => text.startsWith("Indexing"))),
        [`Indexing ${isolated("night")}: 8 / ${total}`, `Indexing ${isolated("night")}: ${total} / ${total}`]);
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
      assert.equal(await page.textContent("#btn-reopen"), `Reopen “${isolated("kept-night")}”`);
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
      help: !document.getElementById("help").hidden,
    }));
  }

  // focus (none: the page), key → what changes (frame: by how many; to: the frame)
  const KEYS = [
    [null, "Home", { to: 1 }],
    [null, "PageUp", {}],
    [null, "PageDown", { to: 11 }],
    [null, "End", { to: 61 }],
    [null, "PageDown", {}],
    [null, "PageUp", { to: 51 }],
    [null, "?", { help: true }],
    [null, "F1", { help: true }],
    ["#btn-play", "?", { help: true }],
    ["#frame-jump", "?", {}],
    ["#frame-jump", "Home", {}],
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
      // Playback started by a row takes no step before the row is read.
      await holdTime(page);
      await openNight(page, shared.sessions.night);
      await page.keyboard.press("ArrowRight");
      await waitForFrame(page, 2);
      for (const [focus, key, change] of KEYS) {
        if (focus) await page.focus(focus);
        else await page.evaluate(() => document.activeElement.blur());
        if (key === "Escape") await page.evaluate(() => { toggleLinesMenu(true); toggleHelp(true); });
        const before = await state(page);
        await page.keyboard.press(key);
        const after = await state(page);
        const closes = key === "Escape";
        const expected = { ...before, focus: focus ?? "body", menu: closes ? false : before.menu, help: closes ? false : before.help };
        for (const [name, value] of Object.entries(change)) {
          if (name === "to") expected.frame = value;
          else expected[name] = name === "frame" ? before.frame + value : value;
        }
        assert.deepEqual(after, expected, `${key} on ${focus ?? "the page"}`);
        // Back to where the next row starts.
        await page.evaluate(() => {
          if (playing) togglePlay();
          if (showLines) toggleLines(false);
          setSpeed(2);
          document.getElementById("cb-loop").checked = false;
          toggleLoop(false);
          toggleLinesMenu(false);
          toggleHelp(false);
        });
        await waitForFrame(page, await page.evaluate(() => current + 1));
      }
    });
  });

  it("gives the focus back to the page once a folder is chosen, so the arrows step frames again", async () => {
    await withPage(async (page) => {
      await openNight(page, shared.sessions.night);
      await page.focus("#dir-select");
      await page.selectOption("#dir-select", "specinti");
      await page.waitForFunction(() => index.length === 8);
      await waitForFrame(page, 1);
      await page.keyboard.press("ArrowRight");
      await waitForFrame(page, 2);
      assert.deepEqual(await page.evaluate(() => [document.activeElement === document.body, index.length]), [true, 8]);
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
  // frame played from, loop range (none: loop off) → frames shown at 10 fps
  const PLAYS = [
    ["after the last frame comes the first", 60, null, [61, 1, 2]],
    ["the loop range in order, entering it from outside", 1, ["3", "5"], [3, 4, 5, 3, 4, 5, 3]],
  ];
  for (const [name, from, loop, expected] of PLAYS) {
    it(`plays ${name}`, async () => {
      await withPage(async (page) => {
        await holdTime(page);
        await openNight(page, shared.sessions.night);
        if (from !== 1) await goToFrame(page, from);
        if (loop) {
          await page.check("#cb-loop");
          await typeInto(page, "#loop-start", loop[0]);
          await typeInto(page, "#loop-end", loop[1]);
        }
        await fastest(page);
        await recordFrames(page);
        await page.click("#btn-play");
        assert.equal(await page.textContent("#btn-play"), "⏸ Pause");
        // Entering the loop shows its start at once, before the first step.
        if (loop) await page.waitForFunction(() => settledFrames.length === 1);
        // One step a frame at most: playback that fails to move on fails the test, never holds it.
        for (let steps = 0; steps < expected.length && await page.evaluate((n) => shownFrames.length < n, expected.length); steps++) {
          await playOneStep(page, 100);
        }
        await page.click("#btn-play");
        assert.deepEqual(await page.evaluate("shownFrames"), expected);
        assert.equal(await page.textContent("#btn-play"), "▶ Play");
      });
    });
  }

  it("offers seven speeds, from 0.25 to 10 frames a second", async () => {
    await withPage(async (page) => {
      const speeds = [];
      while (!(await page.isDisabled("#speed-down"))) await page.click("#speed-down");
      speeds.push(await page.textContent("#speed-val"));
      while (!(await page.isDisabled("#speed-up"))) {
        await page.click("#speed-up");
        speeds.push(await page.textContent("#speed-val"));
      }
      assert.deepEqual(speeds, ["0.25 fps", "0.5 fps", "1 fps", "2 fps", "3 fps", "5 fps", "10 fps"]);
    });
  });

  it("pausing while a frame loads still shows that frame, and nothing follows it", async () => {
    await withPage(async (page) => {
      await holdTime(page);
      await openNight(page, shared.sessions.night);
      await recordFrames(page);
      await holdSkyImages(page);
      await page.keyboard.press("Space");
      await page.clock.runFor(1000);
      assert.equal(await page.evaluate("skyRequests.length"), 1, "the step asks for frame 2");
      await page.keyboard.press("Space");
      assert.equal(await page.textContent("#btn-play"), "▶ Play");
      await page.evaluate(() => skyRequests[0]());
      await page.waitForFunction(() => settledFrames.length === 1);
      await page.clock.runFor(10000);
      assert.deepEqual(await page.evaluate(() => [shownFrames, skyRequests.length]), [[2], 1]);

      // Play again: one playback, one frame a period.
      await page.keyboard.press("Space");
      await page.clock.runFor(1000);
      assert.equal(await page.evaluate("skyRequests.length"), 2);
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
