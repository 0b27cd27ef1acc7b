// The frame display in Chromium on a generated night: both plots with the
// texts of the frame, the info line's list of the files skipped, the line
// overlays, the sky card and the slit inset.
"use strict";

const { describe, it } = require("node:test");
const assert = require("node:assert/strict");
const {
  HOSTILE_NAMES, isolated, useViewerOnSessions, openThroughInput, openNight, waitForFrame, goToFrame, recordFrames,
  holdSkyImages, holdTime, playOneStep, plotState, screenPixels,
} = require("./viewer-fixtures");

const shared = useViewerOnSessions();

// options.heldTime: the page's clock runs only as the test runs it.
async function withNight(body, options = {}) {
  const opened = await shared.viewer.openPage({ width: options.width, height: options.height });
  try {
    if (options.heldTime) await holdTime(opened.page);
    await openNight(opened.page, options.folder ?? shared.sessions.night);
    await body(opened.page, opened);
  } finally {
    await opened.close();
  }
}

// Zooms a plot into its wavelengths as the user does: a drag across it.
async function dragZoom(page, id) {
  const area = await page.$eval(`#${id} .nsewdrag`, (el) => el.getBoundingClientRect().toJSON());
  const y = area.y + area.height / 2;
  await page.mouse.move(area.x + area.width * 0.4, y);
  await page.mouse.down();
  await page.mouse.move(area.x + area.width * 0.5, y, { steps: 5 });
  await page.mouse.up();
  await page.waitForFunction((id) => document.getElementById(id).layout.xaxis.autorange === false, id);
}

function text(page, id) {
  return page.$eval("#" + id, (el) => el.textContent);
}

// What each plot was handed of the frame on screen, against its spectrum.
function drawnPoints(page) {
  return page.evaluate(() => ["spectrum-full", "spectrum-zoom"].map((id) => {
    const plot = document.getElementById(id);
    const { x, y } = plot.data[0];
    const { wavelength, flux } = shownItem;
    const ends = (values) => [Math.min(...values), Math.max(...values)].join();
    return {
      fewer: y.length < flux.length,
      perColumn: y.length <= 2 * Math.ceil(plot._fullLayout._size.w * devicePixelRatio) + 4,
      extremes: ends(y) === ends(flux) && ends(x) === ends(wavelength),
    };
  }));
}

describe("a frame on screen", () => {
  it("draws both plots on their fixed intensity axes, with the frame's texts", async () => {
    await withNight(async (page, { errors }) => {
      const expected = await page.evaluate(() => ({
        yMax: Math.ceil(Math.max(...index.map((item) => item.max_flux))) + 5,
        date: index[0].date_obs,
      }));
      const full = await plotState(page, "spectrum-full");
      const zoom = await plotState(page, "spectrum-zoom");
      assert.deepEqual([full.type, full.y], ["scattergl", { range: [-5, expected.yMax], autorange: false }]);
      assert.deepEqual([zoom.type, zoom.y], ["scattergl", { range: [-0.5, 6.5], autorange: false }]);
      // 4000 points in fewer pixel columns: each column's lowest and highest.
      assert.deepEqual(await drawnPoints(page), [
        { fewer: true, perColumn: true, extremes: true },
        { fewer: true, perColumn: true, extremes: true },
      ]);
      assert.equal(await text(page, "info"),
        `${isolated("obs_20261005_223015_1d.fits")}  |  ${expected.date}  |  Exp: 18s  |  3 unreadable file(s) skipped`);
      assert.deepEqual(
        [await text(page, "spectro-time"), await text(page, "sky-time"), await text(page, "sky-info"), await text(page, "frame-count")],
        ["22:30:15", "22:30:20", isolated("sky_20261005_223020.jpg"), "/ 61"]);
      assert.equal(await page.$eval("#sky-img", (img) => img.src.startsWith("blob:") && img.naturalWidth > 0), true);
      assert.deepEqual(errors, []);
    });
  });

  // frame → the date piece of the info line, spectro-time, sky-time, sky-info
  const DATE_CASES = [
    ["a header without DATE-OBS: the time of its file name", 8,
      (item) => [`2026-10-05T22:32:35 (file name)`, "22:32:35", "22:32:20", isolated(item.sky_name)]],
    ["neither DATE-OBS nor a time in its name: no date, no sky image", 61,
      () => ["no date", "", "", "No sky image"]],
  ];
  for (const [name, frame, expected] of DATE_CASES) {
    it(`shows ${name}`, async () => {
      await withNight(async (page) => {
        await goToFrame(page, frame);
        const item = await page.evaluate((n) => ({ sky_name: index[n - 1].sky_name, date_obs: index[n - 1].date_obs }), frame);
        assert.equal(item.date_obs, "");
        const [date, spectroTime, skyTime, skyInfo] = expected(item);
        assert.equal((await text(page, "info")).split("  |  ")[1], date);
        assert.deepEqual([await text(page, "spectro-time"), await text(page, "sky-time"), await text(page, "sky-info")],
          [spectroTime, skyTime, skyInfo]);
        assert.equal(await page.$eval("#sky-wrapper", (el) => el.classList.contains("empty")), skyInfo === "No sky image");
      });
    });
  }

  // Whatever direction marks a file name holds, the rest of the info line
  // reads as written: the characters of each piece stand left to right.
  for (const [marks, fileName] of HOSTILE_NAMES) {
    it(`keeps the info line's order around a name with ${marks}`, async () => {
      const { page, close } = await shared.viewer.openPage();
      try {
        await openThroughInput(page, shared.sessions.renamed[fileName]);
        await page.waitForFunction(() => index.length === 1 && document.getElementById("info").textContent.includes("Exp: "));
        const shown = await page.evaluate(() => {
          const info = document.getElementById("info");
          const text = info.textContent;
          const lefts = (piece) => {
            const walker = document.createTreeWalker(info, NodeFilter.SHOW_TEXT);
            let line = walker.nextNode();
            while (!line.data.includes(piece)) line = walker.nextNode();
            return [...piece].map((_, i) => {
              const range = document.createRange();
              range.setStart(line, line.data.lastIndexOf(piece) + i);
              range.setEnd(line, line.data.lastIndexOf(piece) + i + 1);
              return range.getBoundingClientRect().left;
            });
          };
          const pieces = [index[0].date_obs, "Exp: " + index[0].exptime + "s"];
          return { text, pieces, inOrder: pieces.map((piece) => lefts(piece).every((left, i, all) => i === 0 || left > all[i - 1])) };
        });
        assert.equal(shown.text.startsWith("\u2068") && shown.text.endsWith("\u2069  |  " + shown.pieces.join("  |  ")), true, shown.text);
        assert.deepEqual(shown.inOrder, [true, true]);
      } finally {
        await close();
      }
    });
  }

  it("does not decode a sky image that declares more pixels than the limit, and its card says why", async () => {
    await withNight(async (page) => {
      const skyName = await page.evaluate(() => index[0].sky_name);
      assert.equal(await text(page, "sky-info"),
        isolated(skyName) + ": not shown: 16000 × 16000 pixels, more than the limit of 100 million");
      assert.equal(await page.$eval("#sky-wrapper", (el) => el.classList.contains("empty")), true);
    }, { folder: shared.sessions.hugesky });
  });

  it("shows only the frame requested last, whichever sky image is ready first", async () => {
    await withNight(async (page) => {
      await recordFrames(page);
      await holdSkyImages(page);
      const release = (i) => page.evaluate((i) => skyRequests[i](), i);
      await page.keyboard.press("ArrowRight");
      await page.keyboard.press("ArrowRight");
      await release(1);
      await release(0);
      await page.waitForFunction(() => settledFrames.length === 2);
      await page.keyboard.press("ArrowRight");
      await page.keyboard.press("ArrowRight");
      await release(2);
      await page.waitForFunction(() => settledFrames.length === 3);
      await release(3);
      await page.waitForFunction(() => settledFrames.length === 4);
      assert.deepEqual(await page.evaluate("shownFrames"), [3, 5]);
      assert.equal(await page.inputValue("#frame-jump"), "5");
    });
  });

  it("never shows a frame overtaken by a folder switch", async () => {
    await withNight(async (page) => {
      await page.keyboard.press("ArrowRight");
      await waitForFrame(page, 2);
      await recordFrames(page);
      await holdSkyImages(page);
      const release = (i) => page.evaluate((i) => skyRequests[i](), i);
      // Back to frame 1, whose place the new folder's first frame takes.
      await page.keyboard.press("ArrowLeft");
      await page.selectOption("#dir-select", "specinti");
      await page.waitForFunction(() => skyRequests.length === 2);
      await release(0);
      await page.waitForFunction(() => settledFrames.length === 1);
      await release(1);
      await page.waitForFunction(() => settledFrames.length === 2);
      assert.deepEqual(await page.evaluate("shownNames"), ["@spectro-1.fits"]);
    });
  });

  it("keeps each plot's wavelength zoom from frame to frame until R, the intensity axis never", async () => {
    await withNight(async (page) => {
      await page.evaluate(() => Plotly.relayout("spectrum-full", { "xaxis.range": [5550, 5600], "yaxis.range": [0, 50] }));
      await page.keyboard.press("ArrowRight");
      await waitForFrame(page, 2);
      const full = await plotState(page, "spectrum-full");
      const zoom = await plotState(page, "spectrum-zoom");
      assert.deepEqual(full.x, { range: [5550, 5600], autorange: false });
      // Fewer points in the view than pixel columns: every one of them.
      assert.equal(await page.evaluate(() => {
        const inView = (values) => Array.from(values).filter((x) => x >= 5550 && x <= 5600).length;
        return inView(document.getElementById("spectrum-full").data[0].x) === inView(shownItem.wavelength);
      }), true);
      assert.equal(full.y.range[0], -5);
      assert.equal(zoom.x.autorange, true);

      await dragZoom(page, "spectrum-zoom");
      const dragged = (await plotState(page, "spectrum-zoom")).x;
      await page.keyboard.press("ArrowRight");
      await waitForFrame(page, 3);
      assert.deepEqual((await plotState(page, "spectrum-zoom")).x, dragged);

      await page.keyboard.press("r");
      await page.keyboard.press("ArrowRight");
      await waitForFrame(page, 4);
      for (const id of ["spectrum-full", "spectrum-zoom"]) {
        const reset = (await plotState(page, id)).x;
        assert.equal(reset.autorange, true, id);
        assert.ok(reset.range[0] < 3900 && reset.range[1] > 8900, `${id} fits the data: ${reset.range}`);
      }
    });
  });
});

describe("the plots' tool bar", () => {
  it("shows every button's icon, in the icons' grey, once the pointer is over the plot", async () => {
    await withNight(async (page) => {
      const area = await page.$eval("#spectrum-full .nsewdrag", (el) => el.getBoundingClientRect().toJSON());
      await page.mouse.move(area.x + area.width / 2, area.y + area.height / 2);
      await page.waitForFunction(() => getComputedStyle(document.querySelector("#spectrum-full .modebar-group")).opacity === "1");
      const buttons = await page.$$eval("#spectrum-full .modebar-btn", (all) => all.map((button) => ({
        title: button.getAttribute("data-title"), box: button.getBoundingClientRect().toJSON(),
      })));
      assert.ok(buttons.length >= 6, "the library's buttons less lasso and select");
      for (const { title, box } of buttons) {
        const { data } = await screenPixels(page, box);
        let inked = 0;
        for (let at = 0; at < data.length; at += 4) if (Math.min(data[at], data[at + 1], data[at + 2]) >= 60) inked++;
        assert.ok(inked >= 20, `${title}: ${inked} pixels of its icon`);
      }
    });
  });
});

describe("keyboard focus", () => {
  // WCAG's relative luminance of an sRGB colour, and the contrast of two.
  function luminance([r, g, b]) {
    const linear = (c) => (c / 255 <= 0.04045 ? c / 255 / 12.92 : ((c / 255 + 0.055) / 1.055) ** 2.4);
    return 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b);
  }

  function contrast(a, b) {
    const [high, low] = [luminance(a), luminance(b)].sort((x, y) => y - x);
    return (high + 0.05) / (low + 0.05);
  }

  // The controls that Tab reaches and that the user can see, each with a
  // box a little larger than itself, where its ring is drawn.
  async function tabbedControls(page) {
    const controls = [];
    for (let i = 0; i < 60; i++) {
      await page.keyboard.press("Tab");
      const control = await page.evaluate(() => {
        const el = document.activeElement;
        window.tabbed ??= [];
        tabbed.push(el);
        const rect = el.getBoundingClientRect();
        const top = document.elementFromPoint(rect.left + rect.width / 2, rect.top + rect.height / 2);
        const seen = rect.width > 0 && (top === el || el.contains(top) || el.closest("label")?.contains(top));
        const name = el.id ? "#" + el.id : el.tagName.toLowerCase() + " " + (el.title || el.textContent.trim());
        return { name, seen, at: tabbed.length - 1, box: { x: rect.left - 6, y: rect.top - 6, width: rect.width + 12, height: rect.height + 12 } };
      });
      if (controls.some((known) => known.name === control.name)) break;
      controls.push(control);
    }
    return controls.filter((control) => control.seen);
  }

  it("rings every control it reaches at 3:1 at least against what was there before", async () => {
    await withNight(async (page) => {
      const controls = await tabbedControls(page);
      assert.ok(controls.length >= 15, controls.map((control) => control.name).join());
      await page.evaluate(() => document.activeElement.blur());
      const before = [];
      for (const control of controls) before.push(await screenPixels(page, control.box));
      for (const [k, control] of controls.entries()) {
        // Focused from the script after a key: the page shows its keyboard ring.
        await page.keyboard.press("Shift");
        await page.evaluate((at) => {
          tabbed[at].focus();
          return Promise.all(tabbed[at].getAnimations().map((animation) => animation.finished));
        }, control.at);
        const after = await screenPixels(page, control.box);
        let ringed = 0;
        for (let at = 0; at < after.data.length; at += 4) {
          const was = before[k].data.slice(at, at + 3);
          if (contrast(was, after.data.slice(at, at + 3)) >= 3) ringed++;
        }
        assert.ok(ringed >= 20, `${control.name}: ${ringed} pixels of its ring at 3:1`);
      }
    });
  });
});

describe("skipped files", () => {
  it("keeps the count whole in a narrow window and lists the files with their reasons", async () => {
    await withNight(async (page) => {
      const count = await page.$eval("#skipped-count", (el) => {
        const info = document.getElementById("info").getBoundingClientRect();
        const rect = el.getBoundingClientRect();
        return { text: el.textContent, whole: el.scrollWidth <= el.clientWidth && rect.right <= info.right + 0.5 && rect.left >= info.left };
      });
      assert.deepEqual(count, { text: "3 unreadable file(s) skipped", whole: true });
      assert.match(await page.$eval("#info", (el) => el.textContent), /  \|  3 unreadable file\(s\) skipped$/);
      await page.click("#skipped-count");
      const listed = await page.$$eval("#skipped-items li", (items) => items.map((li) =>
        li.querySelector(".skipped-name").textContent + ": " + li.querySelector(".skipped-reason").textContent));
      const failed = await page.evaluate(() => dataset.indexes.get("").failed);
      assert.deepEqual(listed, failed);
      assert.equal(listed.length, 3);
      await page.keyboard.press("Escape");
      assert.equal(await page.$eval("#skipped-list", (el) => el.hidden), true);
    }, { width: 960, height: 700 });
  });

  // Beside the count, a line short of room gives way: the file name is cut,
  // the frame's date and exposure stay whole.
  it("keeps the date and the exposure whole beside the count in a window 1440 px wide", async () => {
    await withNight(async (page) => {
      const seen = await page.evaluate(() => {
        const info = document.getElementById("info");
        const box = info.querySelector(".info-main").getBoundingClientRect();
        const rectOf = (piece) => {
          const walker = document.createTreeWalker(info, NodeFilter.SHOW_TEXT);
          let line = walker.nextNode();
          while (!line.data.includes(piece)) line = walker.nextNode();
          const range = document.createRange();
          range.setStart(line, line.data.indexOf(piece));
          range.setEnd(line, line.data.indexOf(piece) + piece.length);
          return range.getBoundingClientRect();
        };
        const within = (rect, outer) => rect.left >= outer.left - 0.5 && rect.right <= outer.right + 0.5;
        const rest = info.querySelector(".info-rest");
        const count = document.getElementById("skipped-count");
        return {
          nameCut: !within(rectOf(index[0].spectro_name), info.querySelector(".info-name").getBoundingClientRect()),
          restWhole: rest.scrollWidth <= rest.clientWidth && within(rest.getBoundingClientRect(), box),
          date: within(rectOf(index[0].date_obs), rest.getBoundingClientRect()),
          exposure: within(rectOf("Exp: " + index[0].exptime + "s"), rest.getBoundingClientRect()),
          count: count.scrollWidth <= count.clientWidth && count.getBoundingClientRect().left >= box.right - 0.5,
        };
      });
      assert.deepEqual(seen, { nameCut: true, restWhole: true, date: true, exposure: true, count: true });
    }, { width: 1440, height: 800 });
  });
});

// The WebGL canvas of a plot as pixels (its drawing buffer is kept).
function plotPixels(page, id) {
  return page.evaluate((id) => {
    const source = document.querySelector(`#${id} .gl-canvas-context`);
    const copy = document.createElement("canvas");
    copy.width = source.width;
    copy.height = source.height;
    const context = copy.getContext("2d");
    context.drawImage(source, 0, 0);
    return Array.from(context.getImageData(0, 0, copy.width, copy.height).data);
  }, id);
}

const PLOTS = ["spectrum-full", "spectrum-zoom"];

// A plot drawn one way holds the same pixels as drawn whole, and its trace.
function assertSamePixels(pixels, whole, what) {
  const differing = pixels.filter((value, k) => value !== whole[k]).length;
  assert.equal(differing, 0, `${what}: ${differing} of ${pixels.length} channels differ`);
  assert.ok(pixels.some((value, k) => k % 4 === 1 && value > 150), `${what}: the trace is drawn`);
}

// Where a point of the full plot lies on the page, and the hover label it
// gets; the highest point by default.
function fullPlotPoint(page, pick = "peak") {
  return page.evaluate((pick) => {
    const plot = document.getElementById("spectrum-full");
    const { x, y } = plot.data[0];
    let k = Math.floor(y.length / 2);
    if (pick === "peak") for (let i = 0, top = -Infinity; i < y.length; i++) if (y[i] > top) [k, top] = [i, y[i]];
    const box = plot.querySelector(".nsewdrag").getBoundingClientRect();
    const { xaxis, yaxis } = plot._fullLayout;
    return { x: box.x + xaxis.l2p(x[k]), y: box.y + yaxis.l2p(y[k]), label: `${x[k].toFixed(1)} Å${y[k].toFixed(2)}` };
  }, pick);
}

// The labels the full plot's points would get.
function fullPlotLabels(page) {
  return page.evaluate(() => {
    const { x, y } = document.getElementById("spectrum-full").data[0];
    return Array.from(x, (value, i) => `${value.toFixed(1)} Å${y[i].toFixed(2)}`);
  });
}

// The plot draws its hover label after the pointer's event or the new
// points, on a busy machine well after: the label is waited for, never read
// at once.
function hoverLabelWhen(page, accepted) {
  return page.waitForFunction((accepted) => {
    const label = document.querySelector("#spectrum-full .hovertext")?.textContent;
    return label !== undefined && accepted.includes(label) && label;
  }, accepted).then((handle) => handle.jsonValue());
}

// The label at a point: its own, or any in `accepted` where points lie
// closer together than a pixel.
async function hoverAt(page, point, accepted = [point.label]) {
  await page.mouse.move(point.x, point.y);
  return hoverLabelWhen(page, accepted);
}

describe("a frame change that changes only the points", () => {
  it("draws them as a whole redraw of the plot would, and hovering reads the new frame", async () => {
    await withNight(async (page) => {
      for (const n of [2, 3]) {
        await page.keyboard.press("ArrowRight");
        await waitForFrame(page, n);
      }
      const quick = [await plotPixels(page, "spectrum-full"), await plotPixels(page, "spectrum-zoom")];
      const peak = await fullPlotPoint(page);
      assert.equal(await hoverAt(page, peak), peak.label);
      // With the pointer held still, the label follows the next frame's points.
      const before = await hoverAt(page, await fullPlotPoint(page, "middle"),
        (await fullPlotLabels(page)).filter((label) => label !== peak.label));
      await page.keyboard.press("ArrowRight");
      await waitForFrame(page, 4);
      const after = await hoverLabelWhen(page, (await fullPlotLabels(page)).filter((label) => label !== before));
      assert.notEqual(after, before);
      await page.mouse.move(0, 0);
      await page.keyboard.press("ArrowLeft");
      await waitForFrame(page, 3);
      // The same frame again, drawn whole.
      await page.evaluate(() => {
        drawnPlots.clear();
        lastPoints = null;
        return drawFrame(current, index[current], null);
      });
      const whole = [await plotPixels(page, "spectrum-full"), await plotPixels(page, "spectrum-zoom")];
      for (const [i, id] of PLOTS.entries()) assertSamePixels(quick[i], whole[i], id);
    });
  });
});

describe("frame 1 of a folder", () => {
  // Each plot as drawn: its axes' ranges, its tick labels where they stand
  // and its WebGL canvas's pixels.
  async function plotsAsDrawn(page) {
    const axes = await page.evaluate(() => PLOT_IDS.map((id) => {
      const plot = document.getElementById(id);
      return {
        x: plot._fullLayout.xaxis.range.slice(),
        y: plot._fullLayout.yaxis.range.slice(),
        ticks: [...plot.querySelectorAll(".xtick text, .ytick text")].map((tick) => tick.textContent + " at " + tick.getAttribute("transform")).sort(),
      };
    }));
    return Promise.all(PLOTS.map(async (id, i) => ({ ...axes[i], pixels: await plotPixels(page, id) })));
  }

  it("goes into the plots made at the start as its points and axes, drawn as a whole redraw would, opened and switched to", async () => {
    const opened = await shared.viewer.openPage();
    try {
      const { page } = opened;
      await page.waitForFunction(() => PLOT_IDS.every(plotMade));
      await page.evaluate(() => {
        window.wholeDraws = 0;
        for (const name of ["newPlot", "react"]) {
          const draw = Plotly[name];
          Plotly[name] = (...args) => (wholeDraws++, draw(...args));
        }
      });
      const shows = [
        ["the night opened", () => openNight(page, shared.sessions.night)],
        ["a switch to specINTI", async () => {
          await page.selectOption("#dir-select", "specinti");
          await page.waitForFunction(() => index === dataset.indexes.get("specinti")?.spectra && shownItem === index[0]);
        }],
      ];
      for (const [when, show] of shows) {
        await show();
        const quick = await plotsAsDrawn(page);
        const expected = await page.evaluate(() => ({
          wholeDraws,
          x: valueExtent(index[0].wavelength),
          y: [[FULL_Y_MIN, fullYMax], [ZOOM_Y_MIN, ZOOM_Y_MAX]],
        }));
        assert.equal(expected.wholeDraws, 0, `${when}: no plot drawn whole`);
        assert.deepEqual(quick.map((plot) => [plot.x, plot.y]), expected.y.map((y) => [expected.x, y]), when);
        const peak = await fullPlotPoint(page);
        assert.equal(await hoverAt(page, peak), peak.label, `${when}: hovering reads frame 1`);
        await page.mouse.move(0, 0);
        await page.evaluate(() => {
          drawnPlots.clear();
          lastPoints = null;
          return drawFrame(0, index[0], null);
        });
        const whole = await plotsAsDrawn(page);
        for (const [i, id] of PLOTS.entries()) {
          assert.deepEqual(quick[i].ticks, whole[i].ticks, `${when}, ${id}: the axes' ticks`);
          assertSamePixels(quick[i].pixels, whole[i].pixels, `${when}, ${id}`);
        }
        await page.evaluate(() => (wholeDraws = 0));
      }
    } finally {
      await opened.close();
    }
  });
});

describe("line overlays", () => {
  it("draw the band, 15 lines and the ghosts inside a 3800–9000 Å frame, on both plots", async () => {
    await withNight(async (page) => {
      await page.keyboard.press("L");
      await page.waitForFunction(() => document.getElementById("spectrum-zoom").layout.shapes?.length > 0);
      for (const id of ["spectrum-full", "spectrum-zoom"]) {
        const { shapes, annotations } = await plotState(page, id);
        assert.equal(shapes.length, 18);
        assert.equal(annotations.length, 18);
        assert.deepEqual(
          [shapes[0].type, shapes[0].layer, shapes[0].x0, shapes[0].x1, shapes[0].opacity, shapes[0].fillcolor],
          ["rect", "below", 6480, 7250, 0.12, "#f5b7b1"]);
        assert.deepEqual([annotations[0].x, annotations[0].text], [6865, "N₂ 1PG"]);
        const lines = shapes.slice(1);
        assert.deepEqual(lines.slice(0, 15).map((shape) => [shape.x0, shape.line.dash]).slice(0, 2), [[3914, "dot"], [4278, "dot"]]);
        assert.deepEqual(lines.slice(15).map((shape) => [shape.x0, shape.line.dash, shape.line.color]),
          [[7828, "dash", "#e41a1c"], [8556, "dash", "#e41a1c"]]);
        assert.equal(annotations[16].text, "2nd order N₂⁺ 1NG (0,0) 3914");
      }
      assert.equal(await page.isChecked("#cb-lines"), true);
    });
  });

  // The labels as drawn on screen, with the plot areas they must stay in.
  function labelBoxes(page) {
    return page.evaluate(() => PLOT_IDS.map((id) => {
      const plot = document.getElementById(id);
      const { l, t, w, h } = plot._fullLayout._size;
      const rect = plot.getBoundingClientRect();
      return {
        id,
        area: { left: rect.left + l, top: rect.top + t, right: rect.left + l + w, bottom: rect.top + t + h },
        labels: [...plot.querySelectorAll(".annotation")].map((label) => {
          const box = label.querySelector(".annotation-text-g").getBoundingClientRect();
          return { text: label.textContent, left: box.left, top: box.top, right: box.right, bottom: box.bottom };
        }),
      };
    }));
  }

  function labelsSettled(page) {
    return page.waitForFunction(() => PLOT_IDS.every((id) => {
      const plot = document.getElementById(id);
      return plot.querySelectorAll(".annotation").length === plot.layout.annotations.length &&
        placedLabels.get(id) === JSON.stringify(plot.layout.annotations);
    }));
  }

  function assertLabelsApart(plots, what) {
    for (const { id, area, labels } of plots) {
      for (const [i, a] of labels.entries()) {
        const inside = a.left >= area.left - 0.5 && a.right <= area.right + 0.5 && a.top >= area.top - 0.5 && a.bottom <= area.bottom + 0.5;
        assert.ok(inside, `${what}, ${id}: "${a.text}" leaves the plot area`);
        for (const b of labels.slice(i + 1)) {
          const overlap = Math.min(a.right, b.right) - Math.max(a.left, b.left) > 0.5 &&
            Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top) > 0.5;
          assert.ok(!overlap, `${what}, ${id}: "${a.text}" and "${b.text}" overlap`);
        }
      }
    }
  }

  // window → how many of the 18 labels show their whole text at least
  const WINDOWS = [[1440, 900, 18], [960, 600, 0]];
  for (const [width, height, whole] of WINDOWS) {
    it(`place every label apart from the others and off the axes at ${width} × ${height}`, async () => {
      await withNight(async (page) => {
        await page.keyboard.press("l");
        await labelsSettled(page);
        const plots = await labelBoxes(page);
        assertLabelsApart(plots, `${width} × ${height}`);
        const markers = await page.evaluate(() => getLineAnnotations());
        for (const { labels } of plots) {
          const texts = new Set(labels.map((label) => label.text));
          assert.ok(labels.length >= 12, `${labels.length} labels shown`);
          assert.ok(markers.filter((marker) => texts.has(marker.text)).length >= whole);
          for (const text of texts) assert.ok(markers.some((marker) => [marker.text, marker.short].includes(text)), text);
        }
        await dragZoom(page, "spectrum-full");
        await labelsSettled(page);
        assertLabelsApart(await labelBoxes(page), `${width} × ${height}, zoomed`);
      }, { width, height });
    });
  }

  // order boxes unticked in the menu → the overlays left on the full plot
  const ORDERS = [
    [["order2"], { bands: 1, lines: 15, ghosts: [] }],
    [["order1"], { bands: 0, lines: 0, ghosts: [7828, 8556] }],
  ];
  for (const [unticked, expected] of ORDERS) {
    it(`draw only the orders ticked: ${unticked.join(" and ")} off`, async () => {
      await withNight(async (page) => {
        await page.click("#btn-lines-menu");
        for (const id of unticked) await page.click(`#lines-menu input[data-id='${id}']`);
        const { shapes } = await plotState(page, "spectrum-full");
        assert.deepEqual({
          bands: shapes.filter((shape) => shape.type === "rect").length,
          lines: shapes.filter((shape) => shape.line?.dash === "dot").length,
          ghosts: shapes.filter((shape) => shape.line?.dash === "dash").map((shape) => shape.x0),
        }, expected);
      });
    });
  }

  it("list orders and species with their hints; a change is stored and shows the overlays", async () => {
    await withNight(async (page) => {
      await page.click("#btn-lines-menu");
      const entries = await page.$$eval("#lines-menu label", (labels) => labels.map((label) => [
        label.querySelector("input").dataset.id,
        label.querySelector(".menu-hint").textContent,
        [...label.querySelectorAll(".menu-hint > span")].map((span) => span.style.color),
      ]));
      assert.deepEqual(entries.map(([id, hint]) => [id, hint]), [
        ["order1", "λ"], ["order2", "2λ"], ["N2", "6480–7250"], ["N2+", "3914 · 4278 · 4709"], ["NI", "5200"],
        ["NII", "5005 · 5755"], ["OI", "5577 · 6300 · 6364 · 7774 · 8446"], ["H", "4861 · 6563"], ["HeI", "5876"], ["NaI", "5893"],
      ]);
      assert.deepEqual(entries[1][2], ["rgb(228, 26, 28)"]);
      assert.deepEqual(entries[0][2], [""]);

      await page.click(".menu-links > button:nth-of-type(2)");
      assert.equal(await page.isChecked("#cb-lines"), true);
      assert.equal((await plotState(page, "spectrum-full")).shapes.length, 0);
      assert.equal(await page.evaluate(() => localStorage.getItem("quelmo-line-filter")),
        '{"order1":true,"order2":true,"N2":false,"N2+":false,"NI":false,"NII":false,"OI":false,"H":false,"HeI":false,"NaI":false}');

      await page.click("#lines-menu input[data-id='OI']");
      assert.equal((await plotState(page, "spectrum-full")).shapes.length, 5);
      assert.equal(await page.isHidden("#lines-menu"), false, "clicks inside the menu leave it open");
      await page.mouse.click(300, 600);
      assert.equal(await page.isHidden("#lines-menu"), true, "a mouse-down outside closes it");
    });
  });

  it("read the stored filter back value by value", async () => {
    const opened = await shared.viewer.openPage();
    try {
      const { page } = opened;
      await page.evaluate(() => localStorage.setItem("quelmo-line-filter", '{"order2":false,"OI":"yes","other":true}'));
      await page.reload();
      const boxes = await page.$$eval("#lines-menu input", (inputs) => Object.fromEntries(inputs.map((box) => [box.dataset.id, box.checked])));
      assert.deepEqual(boxes, {
        order1: true, order2: false, N2: true, "N2+": true, NI: true, NII: true, OI: true, H: true, HeI: true, NaI: true,
      });
      await page.evaluate(() => localStorage.setItem("quelmo-line-filter", "not json"));
      await page.reload();
      assert.equal(await page.$$eval("#lines-menu input", (inputs) => inputs.every((box) => box.checked)), true);
    } finally {
      await opened.close();
    }
  });
});

describe("sky card", () => {
  // wrapper size, image size → slit mark height, reticle size, inner circle size
  const GEOMETRY = [
    [[800, 600], [1920, 1080], ["8px", "26px", "13px"]],
    [[400, 800], [1920, 1080], ["4px", "13px", "7px"]],
    [[800, 300], [500, 500], ["5px", "18px", "9px"]],
  ];

  it("sizes the slit mark and the reticle to a 170° field of the image as displayed", async () => {
    const opened = await shared.viewer.openPage();
    try {
      const { page } = opened;
      for (const [[width, height], [imageWidth, imageHeight], expected] of GEOMETRY) {
        const sizes = await page.evaluate(async ([width, height, imageWidth, imageHeight]) => {
          const wrapper = document.getElementById("sky-wrapper");
          Object.assign(wrapper.style, { flex: "none", width: width + "px", height: height + "px" });
          const canvas = Object.assign(document.createElement("canvas"), { width: imageWidth, height: imageHeight });
          const image = document.getElementById("sky-img");
          const loaded = new Promise((resolve) => image.addEventListener("load", resolve, { once: true }));
          image.src = canvas.toDataURL();
          await loaded;
          const reticle = document.getElementById("sky-reticle");
          return [document.getElementById("sky-slit").style.height, reticle.style.width, reticle.style.getPropertyValue("--inner-size")];
        }, [width, height, imageWidth, imageHeight]);
        assert.deepEqual(sizes, expected, `${imageWidth}×${imageHeight} in ${width}×${height}`);
      }
    } finally {
      await opened.close();
    }
  });

  // The sky canvas against the image it should show (the frame's own, as
  // sky-img holds it) at the slider's level: sizes equal, and the largest
  // difference of a sampled colour byte.
  const shownSky = (page) => page.evaluate(() => {
    const image = document.getElementById("sky-img");
    const level = Number(document.getElementById("sky-high").value);
    const scratch = Object.assign(document.createElement("canvas"), { width: image.naturalWidth, height: image.naturalHeight });
    const context = scratch.getContext("2d");
    context.drawImage(image, 0, 0);
    const source = context.getImageData(0, 0, scratch.width, scratch.height).data;
    const canvas = document.getElementById("sky-canvas");
    const shown = canvas.getContext("2d").getImageData(0, 0, canvas.width, canvas.height).data;
    let worst = 0;
    for (let at = 0; at < source.length; at += 4 * 97) {
      for (let c = 0; c < 3; c++) worst = Math.max(worst, Math.abs(shown[at + c] - Math.min(255, source[at + c] * 255 / level)));
    }
    return { sized: canvas.width === image.naturalWidth && canvas.height === image.naturalHeight, close: worst <= 0.5 };
  });

  it("applies the white level to the sky image's pixels, scaled by 255 / level and clipped", async () => {
    await withNight(async (page) => {
      const level = async (value) => {
        const told = await page.$eval("#sky-high", (slider, value) => {
          slider.value = value;
          slider.dispatchEvent(new Event("input", { bubbles: true }));
          return [document.getElementById("sky-high-val").textContent, slider.style.getPropertyValue("--fill"),
            document.getElementById("sky-img").style.filter];
        }, value);
        return [await shownSky(page), ...told];
      };
      const exact = { sized: true, close: true };
      assert.deepEqual(await level("255"), [exact, "255", "100%", ""]);
      assert.deepEqual(await level("20"), [exact, "20", "0%", ""]);
      const [shown, text, fill] = await level("100");
      assert.deepEqual([shown, text], [exact, "100"]);
      assert.match(fill, /^34\.04/);
    });
  });

  it("shows each frame's own sky image when frames share one, change it, come back to it, or follow a frame without one", async () => {
    await withNight(async (page) => {
      // Frames whose sky images run a, a, b, …, and back to the first.
      const steps = await page.evaluate(() => {
        const first = index.findIndex((item) => item.sky);
        const next = index.findIndex((item, i) => i > first && item.sky && item.sky !== index[first].sky);
        return [first, first + 1, next, first];
      });
      assert.ok(steps[2] > 0, "the night has frames of two sky images");
      for (const position of steps) {
        await page.evaluate((position) => loadFrame(position), position);
        assert.deepEqual(await shownSky(page), { sized: true, close: true }, `frame ${position + 1}`);
      }
      // A frame without a sky image empties the canvas; the next frame's image is painted again.
      await page.evaluate((position) => {
        clearSkyImage();
        return loadFrame(position);
      }, steps[0]);
      assert.deepEqual(await shownSky(page), { sized: true, close: true }, "after a frame without a sky image");
    });
  });

  it("is resized by dragging the gutter, between 200 px and 70 % of the window", async () => {
    await withNight(async (page) => {
      const handle = await page.$eval("#resize-handle", (el) => el.getBoundingClientRect().toJSON());
      await page.mouse.move(handle.x + 4, handle.y + handle.height / 2);
      await page.mouse.down();
      assert.equal(await page.$eval("#resize-handle", (el) => el.classList.contains("dragging")), true);
      const widthAt = async (x) => {
        await page.mouse.move(x, 400);
        return page.$eval("#sky-container", (el) => el.getBoundingClientRect().width);
      };
      assert.equal(await widthAt(0), 1008);
      assert.equal(await widthAt(1439), 200);
      const skyRight = await page.$eval("#sky-container", (el) => el.getBoundingClientRect().right);
      assert.equal(await widthAt(skyRight - 504), 500);
      await page.mouse.up();
      assert.equal(await page.$eval("#resize-handle", (el) => el.classList.contains("dragging")), false);
    });
  });
});

describe("slit inset", () => {
  async function watchSlit(page) {
    await page.evaluate(() => {
      window.slitRequests = [];
      const real = getSlitPreview;
      window.getSlitPreview = (openDataset, entry) => {
        slitRequests.push(entry.name);
        return real(openDataset, entry);
      };
    });
  }

  function inset(page) {
    return page.$eval("#slit-panel", (panel) => ({
      hidden: panel.hidden,
      classes: ["empty", "stale", "large"].filter((name) => panel.classList.contains(name)),
      title: panel.title,
      time: document.getElementById("slit-time").textContent,
      message: document.getElementById("slit-empty").textContent,
      width: document.getElementById("slit-canvas").width,
    }));
  }

  const drawnFor = (page, name) => page.waitForFunction((name) => {
    const panel = document.getElementById("slit-panel");
    return panel.title === name && !panel.classList.contains("stale");
  }, name);

  // The user stays on the frame long enough for its slit frame to load.
  const SLIT_PAUSE = 400;
  const stay = (page) => page.clock.runFor(SLIT_PAUSE);

  it("shows the slit frame after a pause, shares it with neighbours, and reports what cannot be shown", async () => {
    await withNight(async (page) => {
      assert.deepEqual((await inset(page)).classes, ["empty", "stale"]);
      await stay(page);
      await drawnFor(page, isolated("slit_20261005_223050.fits"));
      await watchSlit(page);
      assert.deepEqual(await inset(page), {
        hidden: false, classes: [], title: isolated("slit_20261005_223050.fits"), time: "22:30:50", message: "Unreadable slit image", width: 320,
      });
      assert.equal(await page.isVisible("#slit-toggle"), true);

      await page.keyboard.press("ArrowRight");
      await waitForFrame(page, 2);
      assert.deepEqual((await inset(page)).classes, [], "a neighbour on the same slit frame neither dims nor reloads");

      await goToFrame(page, 31);
      assert.deepEqual((await inset(page)).classes, ["stale"]);
      assert.deepEqual(await page.evaluate("slitRequests"), []);
      await stay(page);
      await drawnFor(page, isolated("slit_20261005_224020.fits"));
      assert.deepEqual(await inset(page), {
        hidden: false, classes: ["empty"], title: isolated("slit_20261005_224020.fits"), time: "22:40:20", message: "Unreadable slit image", width: 320,
      });

      await goToFrame(page, 61);
      await stay(page);
      await drawnFor(page, "");
      assert.deepEqual(await inset(page), {
        hidden: false, classes: ["empty"], title: "", time: "", message: "No slit image", width: 320,
      });
      assert.deepEqual(await page.evaluate("slitRequests"), ["slit_20261005_224020.fits"]);
    }, { heldTime: true });
  });

  it("is enlarged by a click, turned off and on by its toggle, and hidden during playback", async () => {
    await withNight(async (page) => {
      await stay(page);
      await drawnFor(page, isolated("slit_20261005_223050.fits"));
      await page.click("#slit-canvas");
      assert.deepEqual((await inset(page)).classes, ["large"]);
      await page.click("#slit-canvas");
      assert.deepEqual((await inset(page)).classes, []);

      await page.click("#cb-slit");
      assert.equal((await inset(page)).hidden, true);
      await page.keyboard.press("s");
      assert.equal((await inset(page)).hidden, false);
      assert.equal(await page.isChecked("#cb-slit"), true);

      await page.keyboard.press("Space");
      assert.equal((await inset(page)).hidden, true);
      await page.keyboard.press("Space");
      assert.equal((await inset(page)).hidden, false);
    }, { heldTime: true });
  });

  it("loads no slit frame during playback, and the frame's own at once on pause", async () => {
    await withNight(async (page) => {
      await stay(page);
      await drawnFor(page, isolated("slit_20261005_223050.fits"));
      await watchSlit(page);
      await recordFrames(page);
      await page.keyboard.press("Space");
      // At 1 fps each frame stays longer than the slit delay; frame 4 has a slit frame of its own.
      for (let frame = 2; frame <= 6; frame++) await playOneStep(page, 1000);
      assert.deepEqual(await page.evaluate("shownFrames"), [2, 3, 4, 5, 6]);
      assert.deepEqual(await page.evaluate("slitRequests"), []);

      await page.keyboard.press("Space");
      const name = await page.evaluate(() => index[5].slit_name);
      await page.clock.runFor(0);
      await drawnFor(page, isolated(name));
      assert.deepEqual(await page.evaluate("slitRequests"), [name]);
    }, { heldTime: true });
  });

  it("is not offered for a session without slit frames", async () => {
    await withNight(async (page) => {
      assert.equal(await page.isHidden("#slit-toggle"), true);
      assert.equal((await inset(page)).hidden, true);
      await page.keyboard.press("s");
      assert.equal(await page.evaluate("showSlit"), true);
    }, { folder: shared.sessions.noslit });
  });
});
