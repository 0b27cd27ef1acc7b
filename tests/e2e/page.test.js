// The viewer page in Chromium before any session is open: its elements, the
// operations its controls call, its layout and the look of its controls.
"use strict";

const { describe, it, before, after } = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const jpeg = require("jpeg-js");
const { DIST, startViewer } = require("./browser");
const { PAGE, pageFiles, pageScripts } = require("../../tools/page-files");

const SCREENSHOT = path.join(os.tmpdir(), "quelmo-page.png");

// As index.html lists them: the page's own scripts end its body; the
// plotting library and the style sheet are in its head.
const PAGE_SCRIPTS = pageScripts();
const HEAD_RESOURCES = pageFiles().filter((file) => file !== PAGE && !PAGE_SCRIPTS.includes(file));

let viewer;
before(async () => {
  viewer = await startViewer();
});
after(() => viewer.close());

async function withPage(options, body) {
  const opened = await viewer.openPage(options);
  try {
    return await body(opened.page, opened);
  } finally {
    await opened.close();
  }
}

function rectOf(page, selector) {
  return page.$eval(selector, (el) => el.getBoundingClientRect().toJSON());
}

// Pixels of an element's screenshot, addressed in CSS pixels.
async function pixelsOf(page, selector, scale) {
  const image = jpeg.decode(await page.locator(selector).screenshot({ type: "jpeg", quality: 100 }));
  return (x, y) => {
    const i = (Math.floor(y * scale) * image.width + Math.floor(x * scale)) * 4;
    return [image.data[i], image.data[i + 1], image.data[i + 2]];
  };
}

function assertNear(actual, expected, what) {
  assert.ok(Math.abs(actual - expected) < 0.5, `${what}: ${actual} instead of ${expected}`);
}

function assertColour(actual, expected, what) {
  const far = actual.some((value, i) => Math.abs(value - expected[i]) > 14);
  assert.ok(!far, `${what}: rgb(${actual}) instead of about rgb(${expected})`);
}

// Every transition of the element has reached its end.
function settled(page, selector) {
  return page.$eval(selector, (el) => Promise.all(el.getAnimations().map((a) => a.finished)));
}

describe("loading", () => {
  it("loads its resources in order, with no error and nothing from the network", async () => {
    await withPage({ width: 1440, height: 900 }, async (page, { errors, notFound, offsite }) => {
      const loaded = await page.evaluate((PAGE_SCRIPTS) => ({
        lang: document.documentElement.lang,
        charset: document.characterSet,
        title: document.title,
        head: [...document.head.querySelectorAll("script[src^='static/'], link[href^='static/']")]
          .map((el) => el.getAttribute("src") || el.getAttribute("href")),
        // The plotting library adds its text-measuring element to the body.
        bodyEnd: [...document.body.children].filter((el) => el.id !== "js-plotly-tester")
          .slice(-PAGE_SCRIPTS.length).map((el) => el.tagName + " " + el.getAttribute("src")),
        plotly: typeof Plotly === "object" && typeof Plotly.newPlot === "function",
      }), PAGE_SCRIPTS);
      assert.deepEqual(
        { lang: loaded.lang, charset: loaded.charset, title: loaded.title },
        { lang: "en", charset: "UTF-8", title: "QUELMO Viewer" });
      assert.deepEqual(loaded.head, HEAD_RESOURCES);
      assert.deepEqual(loaded.bodyEnd, PAGE_SCRIPTS.map((src) => "SCRIPT " + src));
      assert.ok(loaded.plotly, "Plotly is loaded");

      // Scripts that are not written yet are the only resources allowed to be missing.
      const missing = PAGE_SCRIPTS.filter((file) => !fs.existsSync(path.join(DIST, file)));
      assert.deepEqual(notFound.map((url) => new URL(url).pathname.slice(1)), missing);
      assert.deepEqual(errors, []);
      assert.deepEqual(offsite, []);

      await page.screenshot({ path: SCREENSHOT });
    });
  });

  it("shows the green curve as page icon", async () => {
    await withPage({}, async (page) => {
      const icon = await page.evaluate(async () => {
        const href = document.querySelector("link[rel=icon]").href;
        const image = new Image();
        image.src = href;
        await image.decode();
        const canvas = document.createElement("canvas");
        canvas.width = canvas.height = 256;
        const context = canvas.getContext("2d");
        context.drawImage(image, 0, 0, 256, 256);
        const at = (x, y) => [...context.getImageData(x, y, 1, 1).data];
        return { type: href.slice(0, 19), onCurve: at(140, 110), offCurve: at(128, 230) };
      });
      assert.equal(icon.type, "data:image/svg+xml,");
      assert.deepEqual(icon.onCurve, [0x81, 0xc7, 0x84, 255]);
      assert.equal(icon.offCurve[3], 0);
    });
  });
});

describe("element tree", () => {
  // Every id of the page, in document order: the contract between the viewer's parts.
  const IDS = [
    "header", "logo", "logo-curve", "sw", "controls",
    "dir-input", "dir-select",
    "frame-jump", "frame-count", "timeline",
    "btn-play", "speed-down", "speed-val", "speed-up", "cb-loop", "loop-start", "loop-end",
    "lines-control", "cb-lines", "btn-lines-menu", "lines-menu", "lines-orders", "lines-species",
    "help", "help-title", "help-close", "help-keys",
    "viewer", "welcome", "btn-reopen", "welcome-status",
    "spectrum-container", "spectro-time", "info", "spectrum-full", "spectrum-zoom",
    "overview-card", "overview-toggle", "time-jump", "figure-kind", "btn-movie", "movie-progress", "movie-bar",
    "movie-count", "movie-cancel", "overview-readout", "overview-outliers", "overview-switches",
    "keogram-switches", "keogram-progress", "keogram-lines",
    "overview-body", "overview-keogram", "overview-spectrogram", "overview-series", "overview-loop", "overview-cursor",
    "measure", "measure-close", "measure-values", "measure-copy", "measure-track", "measure-band",
    "skipped-list", "skipped-items",
    "resize-handle", "sky-container", "sky-time", "sky-offset", "sky-high", "sky-high-val", "slit-toggle", "cb-slit",
    "sky-info", "sky-wrapper", "sky-img", "sky-canvas", "sky-reticle", "sky-slit",
    "slit-panel", "slit-time", "slit-offset", "slit-canvas", "slit-empty",
  ];

  // selector → the properties expected of the element (text is trimmed and
  // its white space collapsed; classes are those it must have).
  const ELEMENTS = [
    ["#logo", { tag: "H1", text: "QUELMO viewer" }],
    ["#logo .logo-main", { text: "QUELMO" }],
    ["#logo .logo-suffix", { text: "viewer" }],
    ["#controls > .group:nth-child(1) > button", { text: "Folder…", title: "Choose the session folder" }],
    ["#dir-input", { type: "file", hidden: true, directory: true }],
    ["#dir-select", { tag: "SELECT", title: "Spectra subfolder", hidden: true, text: "" }],
    ["#controls > .group:nth-child(2)", { classes: ["group", "group-nav"] }],
    [".group-nav > button:nth-of-type(1)", { text: "◀", title: "Previous frame (←)", classes: ["icon"] }],
    [".group-nav .frame-field", { text: "/ –" }],
    ["#frame-jump", { type: "number", min: "1", value: "1", title: "Go to frame (G, then Enter)", disabled: false }],
    ["#frame-count", { text: "/ –" }],
    [".group-nav > button:nth-of-type(2)", { text: "▶", title: "Next frame (→)", classes: ["icon"] }],
    ["#timeline", { type: "range", classes: ["range"], min: "1", max: "1", value: "1", disabled: true,
      title: "Scrub through the sequence" }],
    ["#btn-play", { text: "▶ Play", title: "Play / pause (Space)", classes: [] }],
    [".stepper", { title: "Playback speed (+ / -)" }],
    ["#speed-down", { text: "−", title: "Slower (-)", disabled: false }],
    ["#speed-val", { text: "1 fps" }],
    ["#speed-up", { text: "+", title: "Faster (+)", disabled: false }],
    [".loop-controls > label", { text: "Loop", title: "Loop between two frames" }],
    ["#cb-loop", { type: "checkbox", checked: false }],
    ["#loop-start", { type: "number", min: "1", value: "1", disabled: true, title: "Loop start (I: current frame)" }],
    [".loop-sep", { text: "–" }],
    ["#loop-end", { type: "number", min: "1", value: "1", disabled: true, title: "Loop end (O: current frame)" }],
    ["#controls > .group:nth-child(4)", { classes: ["group"], id: "lines-control" }],
    ["#lines-control .split > label", { text: "Lines", title: "Show the lines (L)" }],
    ["#cb-lines", { type: "checkbox", checked: false }],
    ["#btn-lines-menu", { text: "▾", title: "Choose the orders and species", classes: [] }],
    ["#lines-menu", { hidden: true }],
    ["#lines-menu > .menu-title:nth-child(1)", { text: "Order" }],
    ["#lines-menu > .menu-title:nth-child(3) .menu-links", { text: "all · none" }],
    ["#lines-orders", { children: 2 }],
    ["#lines-species", { children: 8 }],
    ["#welcome", { hidden: false }],
    [".welcome-logo", { tag: "svg" }],
    [".welcome-title", { text: "Choose an observation session folder" }],
    [".welcome-hint", { tag: "P", text: "The folder holding the *sky*.jpg images (and *slit*.fits) and the subfolders "
      + "of 1D spectra *_1d*.fits or @spectro*.fits. Files are read on your machine, nothing is sent over the network.",
    codes: ["*sky*.jpg", "*slit*.fits", "*_1d*.fits", "@spectro*.fits"] }],
    [".welcome-actions > .primary", { text: "Open a folder…" }],
    ["#btn-reopen", { hidden: true, text: "" }],
    ["#welcome-status", { tag: "P", text: "" }],
    ["#spectrum-container > .card:nth-child(1) .label-text", { text: "Spectrum" }],
    ["#spectro-time", { classes: ["label-time"], text: "" }],
    ["#info", { text: "" }],
    ["#spectrum-full", { classes: ["plot"], children: 1 }],
    ["#spectrum-container > .card:nth-child(2) .label-text", { text: "Zoomed spectrum" }],
    ["#spectrum-zoom", { classes: ["plot"], children: 1 }],
    ["#resize-handle", { title: "Resize" }],
    ["#sky-container", { classes: ["card"] }],
    ["#sky-container .card-header .label-text", { text: "Sky Camera" }],
    ["#sky-time", { classes: ["label-time"], text: "" }],
    [".sky-levels .level-label", { text: "Levels" }],
    ["#sky-high", { type: "range", classes: ["range"], min: "20", max: "255", step: "5", value: "100" }],
    ["#sky-high-val", { text: "100" }],
    ["#slit-toggle", { tag: "LABEL", hidden: true, title: "Closest slit image (S)", text: "Slit" }],
    ["#cb-slit", { type: "checkbox", checked: true }],
    ["#sky-info", { text: "-" }],
    ["#sky-img", { tag: "IMG", src: "" }],
    ["#sky-canvas", { tag: "CANVAS" }],
    ["#slit-panel", { hidden: true, classes: ["empty"] }],
    ["#slit-panel .slit-header .label-text", { text: "Slit" }],
    ["#slit-time", { classes: ["label-time"], text: "" }],
    ["#slit-canvas", { tag: "CANVAS" }],
    ["#slit-empty", { text: "" }],
  ];

  // Both tests only read the page.
  let opened;
  // The plots are made once the page is painted; the ids inside them are the
  // plotting library's.
  before(async () => {
    opened = await viewer.openPage();
    await opened.page.waitForFunction(() => PLOT_IDS.every(plotMade));
  });
  after(() => opened.close());

  it("has every id once, in the order of the page", async () => {
    const ids = await opened.page.$$eval("body [id]", (els) => els
      .filter((el) => !el.closest(".plot > *, #js-plotly-tester")).map((el) => el.id));
    assert.deepEqual(ids, IDS);
  });

  it("gives each element its text, title and initial state", async () => {
    const { page } = opened;
    for (const [selector, expected] of ELEMENTS) {
      const actual = await page.$eval(selector, (el) => ({
        tag: el.tagName,
        id: el.id,
        text: el.textContent.replace(/\s+/g, " ").trim(),
        title: el.title,
        hidden: el.hidden,
        disabled: el.disabled,
        checked: el.checked,
        type: el.type,
        min: el.min,
        max: el.max,
        step: el.step,
        value: el.value,
        src: el.getAttribute("src") || "",
        directory: el.webkitdirectory,
        children: el.children.length,
        classes: [...el.classList],
        codes: [...el.querySelectorAll("code")].map((code) => code.textContent),
      }));
      for (const [key, value] of Object.entries(expected)) {
        const seen = key === "classes" ? value.filter((name) => actual.classes.includes(name)) : actual[key];
        assert.deepEqual(seen, value, `${key} of ${selector}`);
      }
      if (expected.classes?.length === 0) assert.deepEqual(actual.classes, [], `classes of ${selector}`);
    }
  });
});

describe("controls", () => {
  const OPERATIONS = [
    "openFolder", "openFromInput", "switchDir", "navigate", "jumpToFrame", "loadFrame", "togglePlay",
    "changeSpeed", "toggleLoop", "updateLoop", "toggleLines", "toggleLinesMenu", "setAllSpecies",
    "updateSkyLevels", "toggleSlit", "toggleSlitSize",
  ];

  // Each operation is replaced by a recorder; elements passed to one are
  // recorded by their id.
  function recordCalls(page) {
    return page.evaluate((names) => {
      window.recordedCalls = [];
      for (const name of names) {
        window[name] = (...args) => {
          recordedCalls.push([name, ...args.map((arg) => (arg instanceof Element ? "#" + arg.id : arg))]);
        };
      }
    }, OPERATIONS);
  }

  // selector, action (click, or an event after setting a value), expected call
  const CASES = [
    ["#controls > .group:nth-child(1) > button", ["click"], ["openFolder"]],
    [".welcome-actions > .primary", ["click"], ["openFolder"]],
    ["#dir-input", ["change"], ["openFromInput", "#dir-input"]],
    ["#dir-select", ["change", "night-2"], ["switchDir", "night-2"]],
    [".group-nav > button:nth-of-type(1)", ["click"], ["navigate", -1]],
    [".group-nav > button:nth-of-type(2)", ["click"], ["navigate", 1]],
    ["#frame-jump", ["change", "12"], ["jumpToFrame"]],
    ["#timeline", ["input", "4"], ["loadFrame", 3]],
    ["#btn-play", ["click"], ["togglePlay"]],
    ["#speed-down", ["click"], ["changeSpeed", -1]],
    ["#speed-up", ["click"], ["changeSpeed", 1]],
    [".loop-controls > label", ["click"], ["toggleLoop", true]],
    ["#loop-start", ["change", "2"], ["updateLoop"]],
    ["#loop-end", ["change", "3"], ["updateLoop"]],
    ["#cb-lines", ["click"], ["toggleLines", true]],
    ["#btn-lines-menu", ["click"], ["toggleLinesMenu"]],
    [".menu-links > button:nth-of-type(1)", ["click"], ["setAllSpecies", true]],
    [".menu-links > button:nth-of-type(2)", ["click"], ["setAllSpecies", false]],
    ["#sky-high", ["input", "150"], ["updateSkyLevels", "150"]],
    ["#cb-slit", ["click"], ["toggleSlit", false]],
    ["#slit-canvas", ["click"], ["toggleSlitSize"]],
  ];

  it("call the operations named for them, with their arguments", async () => {
    await withPage({}, async (page) => {
      await recordCalls(page);
      for (const [selector, [action, value], call] of CASES) {
        const calls = await page.$eval(selector, (el, [action, value]) => {
          recordedCalls.length = 0;
          if (el.tagName === "SELECT") el.add(new Option(value, value));
          if (el.type === "range") el.max = 255;
          if (action === "click") {
            el.click();
          } else {
            if (value !== undefined) el.value = value;
            el.dispatchEvent(new Event(action, { bubbles: true }));
          }
          return recordedCalls.slice();
        }, [action, value]);
        assert.deepEqual(calls, [call], selector);
      }
    });
  });

  it("frame field: Enter leaves it and commits the number, Escape puts the current frame back", async () => {
    await withPage({}, async (page) => {
      await recordCalls(page);
      await page.evaluate(() => { current = 4; document.getElementById("frame-jump").value = 5; });
      await page.fill("#frame-jump", "9");
      await page.press("#frame-jump", "Escape");
      assert.equal(await page.inputValue("#frame-jump"), "5");
      assert.deepEqual(await page.evaluate("recordedCalls.splice(0)"), [["toggleLinesMenu", false]]);

      await page.fill("#frame-jump", "7");
      await page.press("#frame-jump", "Enter");
      assert.deepEqual(await page.evaluate(() => [document.activeElement.id, recordedCalls]), ["", [["jumpToFrame"]]]);
    });
  });
});

describe("help overlay", () => {
  // The README's key table, its rows as [keys, action], code marks dropped.
  function readmeKeys() {
    const readme = fs.readFileSync(path.join(DIST, "..", "README.md"), "utf8");
    const table = readme.slice(readme.indexOf("| Key | Action |")).split("\n\n")[0].split("\n").slice(2);
    return table.map((row) => row.split("|").slice(1, -1).map((cell) => cell.trim().replaceAll("`", "")));
  }

  it("lists the README's key table on ? and closes on Escape, on its × and on a click beside it", async () => {
    await withPage({}, async (page) => {
      await page.keyboard.press("?");
      assert.equal(await page.isVisible("#help-keys"), true);
      const listed = await page.$$eval("#help-keys tr", (rows) => rows.map((row) => [...row.children].map((cell) => cell.textContent)));
      assert.deepEqual(listed, readmeKeys());
      await page.keyboard.press("Escape");
      assert.equal(await page.isHidden("#help"), true);
      await page.keyboard.press("F1");
      await page.click("#help-close");
      assert.equal(await page.isHidden("#help"), true);
      await page.keyboard.press("?");
      await page.mouse.click(5, 300);
      assert.equal(await page.isHidden("#help"), true);
    });
  });
});

describe("layout", () => {
  it("keeps hidden elements undisplayed although the style sheet gives them a display mode", async () => {
    await withPage({}, async (page) => {
      const ids = ["welcome", "slit-toggle", "slit-panel", "lines-menu", "dir-select", "dir-input", "btn-reopen"];
      const displays = await page.evaluate((ids) => ids.map((id) => {
        const el = document.getElementById(id);
        const initial = el.hidden;
        el.hidden = true;
        const hidden = getComputedStyle(el).display;
        el.hidden = false;
        const shown = getComputedStyle(el).display;
        return { id, initial, hidden, shown };
      }), ids);
      for (const { id, initial, hidden, shown } of displays) {
        assert.equal(hidden, "none", `${id} with the hidden attribute`);
        assert.notEqual(shown, "none", `${id} without it`);
        assert.equal(initial, id !== "welcome", `${id} hidden at start`);
      }
    });
  });

  it("covers the viewer area, not the header, with the welcome overlay", async () => {
    await withPage({ width: 1440, height: 900 }, async (page) => {
      const [welcome, viewerArea, header] = await Promise.all(
        ["#welcome", "#viewer", "#header"].map((selector) => rectOf(page, selector)));
      assert.deepEqual(welcome, viewerArea);
      assert.ok(welcome.top >= header.bottom, "overlay under the header");

      const topmost = await page.evaluate(() => {
        const at = (el) => {
          const r = el.getBoundingClientRect();
          return document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
        };
        return {
          cards: [...document.querySelectorAll(".card:not([hidden])")].map((card) => at(card).closest("#welcome") !== null),
          controls: [...document.querySelectorAll("#controls .group > :not([hidden])")].map((el) => el.contains(at(el))),
        };
      });
      assert.deepEqual(topmost.cards, [true, true, true], "both spectrum cards and the sky card are covered");
      assert.ok(topmost.controls.every(Boolean), "header controls stay within reach");
    });
  });

  it("opens the Lines menu 8px under the lines group, right edges aligned, above the overlay", async () => {
    await withPage({ width: 960, height: 600 }, async (page) => {
      const menu = await page.evaluate(() => {
        const el = document.getElementById("lines-menu");
        el.hidden = false;
        const m = el.getBoundingClientRect();
        const group = document.getElementById("lines-control").getBoundingClientRect();
        const below = document.elementFromPoint(m.left + m.width / 2, m.bottom - 4);
        return { gap: m.top - group.bottom, rightDelta: m.right - group.right, width: m.width, onTop: el.contains(below) };
      });
      assert.deepEqual([menu.gap, menu.rightDelta], [8, 0]);
      assert.ok(menu.width >= 300, `menu ${menu.width}px wide`);
      assert.ok(menu.onTop, "the menu lies above the welcome overlay");
    });
  });

  it("holds the sky card between 200px and 70vw, 45vw at start", async () => {
    await withPage({}, async (page) => {
      for (const [width, height] of [[1440, 900], [960, 600]]) {
        await page.setViewportSize({ width, height });
        const widthWith = (style) => page.$eval("#sky-container", (el, style) => {
          el.style.width = style;
          return el.getBoundingClientRect().width;
        }, style);
        assertNear(await widthWith(""), 0.45 * width, `start in a ${width}px window`);
        assertNear(await widthWith("50px"), 200, `too narrow in a ${width}px window`);
        assertNear(await widthWith("5000px"), 0.7 * width, `too wide in a ${width}px window`);
      }
    });
  });

  it("floats the slit inset 10px from the sky card's lower left corner, 30% wide and at least 160px", async () => {
    await withPage({ width: 1440, height: 900 }, async (page) => {
      const inset = (cardWidth, large) => page.evaluate(([cardWidth, large]) => {
        const card = document.getElementById("sky-container");
        const panel = document.getElementById("slit-panel");
        card.style.width = cardWidth + "px";
        panel.hidden = false;
        panel.style.transition = "none";
        panel.classList.toggle("large", large);
        const c = card.getBoundingClientRect();
        const p = panel.getBoundingClientRect();
        // Offsets from the card's inner (padding) edges.
        return { left: p.left - c.left - 1, bottom: c.bottom - 1 - p.bottom, width: p.width };
      }, [cardWidth, large]);
      for (const [cardWidth, large, width] of [[1000, false, 0.3 * 998], [300, false, 160], [1000, true, 998 - 20]]) {
        const box = await inset(cardWidth, large);
        const what = `inset of a ${cardWidth}px card${large ? ", large" : ""}`;
        assert.deepEqual([box.left, box.bottom], [10, 10], what);
        assertNear(box.width, width, what);
      }
    });
  });

  it("wraps the header in a narrow window, navigation group at least 260px, timeline 100px", async () => {
    await withPage({}, async (page) => {
      for (const width of [1440, 960, 640, 480]) {
        await page.setViewportSize({ width, height: 700 });
        const layout = await page.evaluate(() => {
          const box = (el) => el.getBoundingClientRect();
          const groups = [...document.querySelectorAll("#controls > .group")].map(box);
          const nav = box(document.querySelector(".group-nav"));
          return {
            groups,
            nav,
            timeline: box(document.getElementById("timeline")).width,
            controls: box(document.getElementById("controls")),
            pageWidth: document.documentElement.scrollWidth,
            navLineEnd: Math.max(...groups.filter((g) => g.top === nav.top).map((g) => g.right)),
          };
        });
        const lines = new Set(layout.groups.map((g) => g.top)).size;
        const where = `in a ${width}px window`;
        if (width === 1440) assert.equal(lines, 1, `one line ${where}`);
        else assert.ok(lines > 1, `groups wrap onto further lines ${where}`);
        assert.ok(layout.nav.width >= 260, `navigation group ${layout.nav.width}px ${where}`);
        assert.ok(layout.timeline >= 100, `timeline ${layout.timeline}px ${where}`);
        assertNear(layout.navLineEnd, layout.controls.right, `navigation line filled ${where}`);
        assert.ok(layout.groups.every((g) => g.left >= layout.controls.left && g.right <= layout.controls.right + 0.5),
          `groups inside the controls ${where}`);
        assert.equal(layout.pageWidth, width, `nothing sticks out of the window ${where}`);
      }
    });
  });

  it("keeps the info line and the sky info on one line, cut with an ellipsis", async () => {
    await withPage({ width: 960, height: 600 }, async (page) => {
      const lines = await page.evaluate(() => ["info", "sky-info"].map((id) => {
        const el = document.getElementById(id);
        el.textContent = "x";
        const oneLine = el.getBoundingClientRect().height;
        el.textContent = "Frame 1234 / 5678 · spectro_20240301_211405_1d.fits · ".repeat(6);
        return {
          id,
          oneLine,
          height: el.getBoundingClientRect().height,
          top: el.getBoundingClientRect().top,
          headerTop: el.parentElement.firstElementChild.getBoundingClientRect().top,
          overflows: el.scrollWidth > el.clientWidth,
          textOverflow: getComputedStyle(el).textOverflow,
        };
      }));
      for (const line of lines) {
        assert.equal(line.height, line.oneLine, `${line.id} stays one line high`);
        assert.ok(line.overflows, `${line.id} is cut`);
        assert.equal(line.textOverflow, "ellipsis", line.id);
      }
      const info = lines[0];
      assert.ok(info.top < info.headerTop + info.oneLine, "info stays on the line of the card's label");
    });
  });
});

describe("look", () => {
  it("declares the dark theme's custom properties", async () => {
    const THEME = {
      "--bg": "#0a0a0a", "--header-bg": "#000000", "--panel": "#121212", "--control-bg": "#232323",
      "--control-hover": "#2e2e2e", "--control-border": "#353535", "--border": "#212121", "--text": "#e8e8e8",
      "--text-dim": "#b8b8b8", "--muted": "#8a8a8a", "--faint": "#666666", "--green": "#81c784",
      "--green-hover": "#9bd49e", "--focus-ring": "#81c784", "--yellow": "#e8a013",
      "--radius": "10px", "--radius-small": "7px", "--gap": "8px",
    };
    await withPage({}, async (page) => {
      const root = await page.evaluate((names) => {
        const style = getComputedStyle(document.documentElement);
        return {
          scheme: style.colorScheme,
          values: Object.fromEntries(names.map((name) => [name, style.getPropertyValue(name).trim().toLowerCase()])),
        };
      }, Object.keys(THEME));
      assert.equal(root.scheme, "dark");
      assert.deepEqual(root.values, THEME);
    });
  });

  // Values that depend on how the rules combine: selector, a state to set up
  // on it, property → computed value.
  const LOOKS = [
    ["body", null, { "background-color": "rgb(10, 10, 10)", color: "rgb(184, 184, 184)" }],
    ["#header", null, { "background-color": "rgb(0, 0, 0)", "row-gap": "6px", "column-gap": "18px" }],
    [".logo-main", null, { color: "rgb(255, 255, 255)", "font-weight": "700" }],
    [".logo-suffix", null, { color: "rgb(232, 160, 19)", "font-weight": "600" }],
    [".group", null, { "background-color": "rgb(18, 18, 18)", "border-radius": "10px", padding: "4px" }],
    ["#btn-play", null, { height: "28px", "min-width": "92px", "font-size": "13.6px",
      "background-color": "rgb(35, 35, 35)", color: "rgb(184, 184, 184)", cursor: "pointer" }],
    ["#btn-play", "active", { "background-color": "rgb(129, 199, 132)", color: "rgb(13, 13, 13)" }],
    [".group-nav > .icon", null, { "padding-left": "10px", "padding-right": "10px" }],
    ["#frame-jump", null, { width: "58px", "font-size": "13.6px", color: "rgb(129, 199, 132)", "font-weight": "600",
      "text-align": "center", "font-variant-numeric": "tabular-nums" }],
    ["#frame-count", null, { "min-width": "40px", color: "rgb(138, 138, 138)", "font-size": "13.6px" }],
    ["#loop-start", null, { width: "52px", "font-size": "13.6px", opacity: "0.4" }],
    [".loop-controls > label", null, { "font-size": "13.6px", "margin-right": "2px", cursor: "pointer" }],
    ["#speed-down", null, { "background-color": "rgba(0, 0, 0, 0)", "border-top-width": "0px", height: "26px",
      "font-size": "16px", cursor: "pointer" }],
    ["#speed-up", "disabled", { opacity: "0.35", cursor: "default" }],
    ["#speed-val", null, { "min-width": "62px", color: "rgb(129, 199, 132)", "font-size": "13.6px" }],
    [".split > label", null, { color: "rgb(184, 184, 184)", "font-size": "13.6px", height: "26px" }],
    ["#btn-lines-menu", null, { "background-color": "rgba(0, 0, 0, 0)", "border-left-color": "rgb(53, 53, 53)",
      height: "26px", "border-top-right-radius": "6px", "border-top-left-radius": "0px" }],
    ["#btn-lines-menu", "active", { "background-color": "rgb(129, 199, 132)", color: "rgb(13, 13, 13)" }],
    ["#lines-menu", null, { "z-index": "2000", "min-width": "300px", "font-size": "13.6px" }],
    [".menu-links > button", null, { "background-color": "rgba(0, 0, 0, 0)", "border-top-width": "0px",
      color: "rgb(129, 199, 132)", "text-transform": "none" }],
    [".menu-title", null, { "text-transform": "uppercase", color: "rgb(102, 102, 102)" }],
    [".card-header", null, { "text-transform": "uppercase", "min-height": "34px", "font-size": "12px" }],
    ["#sky-time", null, { "font-size": "19.2px", color: "rgb(129, 199, 132)", "text-transform": "none" }],
    ["#timeline", "disabled", { opacity: "0.4", cursor: "default" }],
    ["#sky-wrapper", null, { "background-color": "rgb(7, 7, 7)" }],
    ["#sky-img", null, { transform: "matrix(-1, 0, 0, -1, 0, 0)", "object-fit": "contain" }],
    ["#welcome", null, { "z-index": "10", "background-color": "rgb(10, 10, 10)" }],
    [".welcome-actions > .primary", null, { "background-color": "rgb(129, 199, 132)", "font-weight": "600",
      padding: "7px 16px" }],
    ["#welcome-status", null, { display: "none" }],
  ];

  it("styles the controls as the theme says", async () => {
    await withPage({}, async (page) => {
      for (const [selector, state, expected] of LOOKS) {
        const actual = await page.$eval(selector, (el, [state, names]) => {
          if (state === "active") el.classList.add("active");
          if (state === "disabled") el.disabled = true;
          el.style.transition = "none";
          const style = getComputedStyle(el);
          return Object.fromEntries(names.map((name) => [name, style.getPropertyValue(name)]));
        }, [state, Object.keys(expected)]);
        assert.deepEqual(actual, expected, `${selector}${state ? " (" + state + ")" : ""}`);
      }
    });
  });

  it("paints slider tracks from --fill, and the timeline's from the loop range", async () => {
    await withPage({}, async (page) => {
      const tracks = await page.evaluate(() => {
        const levels = document.getElementById("sky-high");
        const timeline = document.getElementById("timeline");
        levels.style.setProperty("--fill", "34.04%");
        timeline.style.setProperty("--loop-from", "10%");
        timeline.style.setProperty("--loop-to", "40%");
        const track = (el) => getComputedStyle(el).getPropertyValue("--track").replace(/\s+/g, " ");
        return { levels: track(levels), timeline: track(timeline) };
      });
      assert.equal(tracks.levels, "linear-gradient(to right, rgba(129, 199, 132, 0.55) 34.04%, #353535 34.04%)");
      assert.equal(tracks.timeline, "linear-gradient(to right, #353535 10%, rgba(129, 199, 132, 0.45) 10%, "
        + "rgba(129, 199, 132, 0.45) 40%, #353535 40%)");
    });
  });

  it("shows no spin buttons in number fields, which hold four digits", async () => {
    const SCALE = 2;
    await withPage({ deviceScaleFactor: SCALE }, async (page) => {
      for (const selector of ["#frame-jump", "#loop-start", "#loop-end"]) {
        const field = await page.$eval(selector, (el) => {
          el.disabled = false;
          el.value = "9999";
          const fits = el.scrollWidth <= el.clientWidth;
          el.value = "1";
          return { appearance: getComputedStyle(el).appearance, fits, width: el.clientWidth };
        });
        assert.equal(field.appearance, "textfield", selector);
        assert.ok(field.fits, `${selector} holds four digits`);

        // Chromium draws the spin buttons at the right end on hover.
        await page.hover(selector);
        const pixel = await pixelsOf(page, selector, SCALE);
        for (let x = field.width * 0.7; x < field.width - 1; x += 0.5) {
          assertColour(pixel(x, 14), [35, 35, 35], `${selector} at x ${x}`);
        }
      }
    });
  });

  it("draws a checked box green with a dark check mark, an unchecked one as a grey outline", async () => {
    const SCALE = 4;
    await withPage({ deviceScaleFactor: SCALE }, async (page) => {
      // The box is 14px: a 1.5px border around the mark's 11px square.
      const atMark = (x, y) => [1.5 + (x * 11) / 16, 1.5 + (y * 11) / 16];

      let pixel = await pixelsOf(page, "#cb-loop", SCALE);
      assertColour(pixel(0.6, 7), [90, 90, 90], "unchecked border");
      assertColour(pixel(7, 7), [18, 18, 18], "unchecked inside shows the group's panel");

      await page.$eval("#cb-loop", (el) => { el.checked = true; });
      await settled(page, "#cb-loop");
      pixel = await pixelsOf(page, "#cb-loop", SCALE);
      assertColour(pixel(0.6, 7), [129, 199, 132], "checked border");
      assertColour(pixel(...atMark(4, 4)), [129, 199, 132], "checked background");
      assertColour(pixel(...atMark(6.5, 11.5)), [13, 13, 13], "check mark's corner");
      assertColour(pixel(...atMark(9.5, 8)), [13, 13, 13], "check mark's long stroke");
    });
  });
});
