// Page-side probes of the viewer's benchmarks, run in the viewer page itself
// (in Chromium and in the host's window) once a night is open. Each probe
// returns the lines it reports.
"use strict";

function benchNextPaint() {
  return new Promise((resolve) => requestAnimationFrame(() => resolve()));
}

// Two paints: the drawing of the frame before has reached the screen, so
// that one measurement does not pay for the graphics work of another.
async function benchSettle() {
  await benchNextPaint();
  await benchNextPaint();
}

function benchPercentiles(values) {
  const sorted = Float64Array.from(values).sort();
  const at = (q) => sorted[Math.min(sorted.length - 1, Math.floor(q * sorted.length))];
  return { p50: at(0.5), p95: at(0.95) };
}

function benchLine(label, values, unit = "ms") {
  const { p50, p95 } = benchPercentiles(values);
  return `${label}: p50 ${p50.toFixed(1)} ${unit}, p95 ${p95.toFixed(1)} ${unit}`;
}

// Replaces window[name] by a wrapper that adds the time of its synchronous
// part to the record; returns the function that puts the original back.
function benchTimeCalls(owner, name, record) {
  const original = owner[name];
  owner[name] = function timed(...args) {
    const start = performance.now();
    try {
      return original.apply(this, args);
    } finally {
      record.ms += performance.now() - start;
    }
  };
  return () => {
    owner[name] = original;
  };
}

// As benchTimeCalls, and for a function that returns a promise, the time
// until that promise settles.
function benchTimeUntilSettled(owner, name, record) {
  const original = owner[name];
  owner[name] = function timed(...args) {
    const start = performance.now();
    const stop = () => (record.ms += performance.now() - start);
    let result;
    try {
      result = original.apply(this, args);
    } finally {
      if (!(result instanceof Promise)) stop();
    }
    if (result instanceof Promise) result.finally(stop).catch(() => {});
    return result;
  };
  return () => {
    owner[name] = original;
  };
}

// A frame change: from loadFrame(i) until its drawing is on screen. The
// viewer's own share is the synchronous drawing less the time spent drawing
// the plots (a react, or the trace's quick path); Plotly's own time is a
// react of the same two traces on its own, the plots drawn whole.
async function benchFrameChanges(count) {
  const total = [];
  const plotlyAlone = [];
  const viewerShare = [];
  const skyWait = [];
  const inPlotly = { ms: 0 };
  const inDraw = { ms: 0 };
  // Where the viewer's own share goes.
  const parts = ["plotTrace", "showFramePosition", "showFrameTexts", "makeBaseLayout", "showSkyImage", "scheduleSlit", "overviewFrameShown"]
    .map((name) => ({ name, record: { ms: 0 }, values: [] }));
  const restores = [
    benchTimeCalls(Plotly, "react", inPlotly),
    benchTimeCalls(Plotly, "newPlot", inPlotly),
    benchTimeCalls(window, "swapTracePoints", inPlotly),
    benchTimeCalls(window, "drawFrame", inDraw),
    ...parts.map((part) => benchTimeCalls(window, part.name, part.record)),
  ];
  const frames = Math.min(count, index.length - 1);
  try {
    for (let i = 1; i <= frames; i++) {
      inPlotly.ms = 0;
      inDraw.ms = 0;
      for (const part of parts) part.record.ms = 0;
      await benchSettle();
      const start = performance.now();
      await loadFrame(i);
      const drawnAt = performance.now();
      await benchSettle();
      total.push(performance.now() - start);
      viewerShare.push(inDraw.ms - inPlotly.ms);
      skyWait.push(drawnAt - start - inDraw.ms);
      for (const part of parts) part.values.push(part.record.ms);
      plotlyAlone.push(await benchPlotlyReact(i));
    }
  } finally {
    restores.forEach((restore) => restore());
  }
  const ratio = benchPercentiles(total).p95 / benchPercentiles(plotlyAlone).p95;
  return [
    `frame changes over ${frames} consecutive frames of ${index.length}`,
    benchLine("  loadFrame to the frame on screen   ", total),
    benchLine("  both plots drawn whole (react)     ", plotlyAlone),
    benchLine("  the viewer's own work (no plots)   ", viewerShare),
    ...parts.map((part) => benchLine(`    of which ${part.name.padEnd(22)}`, part.values)),
    benchLine("  waiting for the sky image          ", skyWait),
    `  frame change / plots drawn whole at p95: ${ratio.toFixed(2)} x`,
  ];
}

// Plotly's own drawing of frame i's trace into both plots, with layouts
// built as the viewer builds them (outside the timed part), until the next
// paint.
async function benchPlotlyReact(i) {
  const item = index[i];
  const drawn = [["spectrum-full", [FULL_Y_MIN, fullYMax]], ["spectrum-zoom", [ZOOM_Y_MIN, ZOOM_Y_MAX]]].map(([id, range]) => {
    const layout = makeBaseLayout();
    const liveX = document.getElementById(id).layout.xaxis;
    layout.yaxis.range = range;
    layout.yaxis.autorange = false;
    layout.xaxis.range = liveX.range.slice();
    layout.xaxis.autorange = liveX.autorange;
    // Copies: react takes arrays it already holds for unchanged data and
    // would draw nothing.
    const trace = plotTrace(id, item, layout.xaxis);
    return [id, { ...trace, x: trace.x.slice(), y: trace.y.slice() }, layout];
  });
  await benchSettle();
  const start = performance.now();
  await Promise.all(drawn.map(([id, trace, layout]) => Plotly.react(id, [trace], layout)));
  await benchSettle();
  return performance.now() - start;
}

// The slit inset of frames whose slit frames differ: from the timer firing
// (the load starts) to the preview drawn, split into reading the file,
// rendering the preview and drawing it.
async function benchSlitInset(count) {
  const read = { ms: 0 };
  const render = { ms: 0 };
  const draw = { ms: 0 };
  const totals = [];
  const reads = [];
  const renders = [];
  const draws = [];
  const restores = [benchTimeCalls(window, "renderSlitPreview", render), benchTimeCalls(window, "drawSlit", draw)];
  const seen = new Set();
  try {
    for (const item of index) {
      if (totals.length === count) break;
      if (!item.slit || seen.has(item.slit)) continue;
      seen.add(item.slit);
      const entry = item.slit;
      const getBytes = entry.getBytes;
      entry.getBytes = async () => {
        const start = performance.now();
        const bytes = await getBytes();
        read.ms += performance.now() - start;
        return bytes;
      };
      read.ms = render.ms = draw.ms = 0;
      const start = performance.now();
      const preview = await loadSlitPreview(item);
      drawSlit(item, preview);
      await benchNextPaint();
      totals.push(performance.now() - start);
      reads.push(read.ms);
      renders.push(render.ms);
      draws.push(draw.ms);
      entry.getBytes = getBytes;
    }
  } finally {
    restores.forEach((restore) => restore());
  }
  const canvas = document.getElementById("slit-canvas");
  return [
    `slit inset over ${totals.length} slit frames (preview ${canvas.width} x ${canvas.height})`,
    benchLine("  timer to preview drawn             ", totals),
    benchLine("  reading the frame's bytes          ", reads),
    benchLine("  rendering the preview              ", renders),
    benchLine("  drawing it into the inset          ", draws),
  ];
}

// Playback at the fastest speed: every step's interval against the larger of
// the period and that step's own time to show its frame.
async function benchPlayback(frames) {
  const starts = [];
  const settles = [];
  const shown = [];
  let draws = 0;
  const countedDraw = window.drawFrame;
  window.drawFrame = (...args) => (draws++, countedDraw(...args));
  const restoreStep = window.playStep;
  window.playStep = async () => {
    const start = performance.now();
    starts.push(start);
    await restoreStep();
    settles.push(performance.now() - start);
    shown.push(current);
  };
  setSpeed(PLAY_SPEEDS.length - 1);
  await loadFrame(0);
  draws = 0;
  togglePlay();
  await new Promise((resolve) => {
    const check = () => (starts.length > frames ? resolve() : setTimeout(check, 50));
    check();
  });
  togglePlay();
  window.playStep = restoreStep;
  window.drawFrame = countedDraw;
  const excess = [];
  let skipped = 0;
  for (let i = 0; i < frames; i++) {
    excess.push(starts[i + 1] - starts[i] - Math.max(playSpeed, settles[i]));
    if (i > 0 && shown[i] !== (shown[i - 1] + 1) % index.length) skipped++;
  }
  const delivered = (frames * 1000) / (starts[frames] - starts[0]);
  return [
    `playback at ${1000 / playSpeed} fps over ${frames} steps: ${delivered.toFixed(2)} frames per second delivered, ` +
      `${draws} frames drawn, ${skipped} skipped`,
    benchLine("  time to show a frame               ", settles.slice(0, frames)),
    benchLine("  interval beyond max(period, show)  ", excess),
  ];
}

// Opening a night as after the folder dialog: listing, indexing the first
// spectra folder, and frame 1 drawn; frame 1's own time split into the wait
// for its sky image, its drawing (of which the plots') and its paint.
async function benchOpening(folder) {
  const marks = {};
  const restores = [];
  // Frame 1 is on screen once the paint that follows its drawing is done:
  // a timer set in the next animation frame runs after that paint.
  const mark = (name, label) => {
    const original = window[name];
    window[name] = async (...args) => {
      const result = await original(...args);
      marks[label] ??= performance.now();
      if (label === "drawn") requestAnimationFrame(() => setTimeout(() => (marks.painted ??= performance.now())));
      return result;
    };
    restores.push(() => {
      window[name] = original;
    });
  };
  const openDatasetOriginal = window.openDataset;
  window.openDataset = (...args) => {
    marks.listed = performance.now();
    return openDatasetOriginal(...args);
  };
  restores.push(() => {
    window.openDataset = openDatasetOriginal;
  });
  mark("getIndex", "indexed");
  mark("loadFrame", "drawn");
  const drawing = { ms: 0 };
  const plots = { ms: 0 };
  const drawFrameOriginal = window.drawFrame;
  window.drawFrame = (...args) => {
    marks.drawStarted ??= performance.now();
    return drawFrameOriginal(...args);
  };
  restores.push(() => {
    window.drawFrame = drawFrameOriginal;
  });
  restores.push(benchTimeCalls(window, "drawFrame", drawing), benchTimeCalls(window, "drawPlot", plots));
  const start = performance.now();
  await openPath(folder);
  await new Promise((resolve) => {
    const check = () => (marks.painted ? resolve() : setTimeout(check, 10));
    check();
  });
  const painted = marks.painted;
  restores.forEach((restore) => restore());
  benchFirstOpening = painted - start;
  return [
    `opening a night of ${index.length} spectra: frame 1 on screen ${(painted - start).toFixed(0)} ms after the choice`,
    `  listing ${(marks.listed - start).toFixed(0)} ms, indexing ${(marks.indexed - marks.listed).toFixed(0)} ms, ` +
      `drawing frame 1 ${(painted - marks.indexed).toFixed(0)} ms`,
    `    of which its sky image waited for ${(marks.drawStarted - marks.indexed).toFixed(0)} ms, drawing it ` +
      `${drawing.ms.toFixed(0)} ms (the plots ${plots.ms.toFixed(0)} ms), painting it ${(painted - marks.drawStarted - drawing.ms).toFixed(0)} ms`,
  ];
}

// The first opening's time to frame 1 on screen, in ms.
let benchFirstOpening = null;

// The same night opened again in the same window, with a folder's plots on
// screen and the indexing status written over them, against the first.
async function benchReopening(folder, count) {
  const times = [];
  for (let run = 0; run < count; run++) {
    await benchSettle();
    const start = performance.now();
    await benchOpenShown(folder);
    times.push(performance.now() - start);
  }
  const { p50 } = benchPercentiles(times);
  return [
    `the same night opened again ${count} times: frame 1 on screen p50 ${p50.toFixed(0)} ms` +
      (benchFirstOpening === null ? "" : `, ${(p50 / benchFirstOpening).toFixed(2)} x the first opening (${benchFirstOpening.toFixed(0)} ms)`),
  ];
}

// Opens a folder and waits until its first frame is on screen.
async function benchOpenShown(folder) {
  await openPath(folder);
  await new Promise((resolve) => {
    const check = () => (shownItem !== null && shownItem === index[0] ? resolve() : setTimeout(check, 10));
    check();
  });
  await benchSettle();
}

async function benchOrdinarySpectra(folder) {
  await benchOpenShown(folder);
  return [`first a folder of ${index.length} spectra of ${index[0].flux.length} points, on screen`];
}

// The bytes of the spectra the open folder holds, each array counted once.
function benchHeldBytes() {
  const held = new Set(index.flatMap((item) => [item.wavelength, item.flux]));
  return [...held].reduce((sum, values) => sum + values.byteLength, 0);
}

// A spectrum of millions of points next to an ordinary one: opening the
// folder, then frame changes between the two, and what the spectra hold.
async function benchLargeSpectrum(folder) {
  const start = performance.now();
  await benchOpenShown(folder);
  const opened = performance.now() - start;
  const changes = [];
  const inPlotly = { ms: 0 };
  const restores = [benchTimeCalls(Plotly, "react", inPlotly)];
  const plotlyShare = [];
  try {
    for (let i = 1; i <= 10; i++) {
      inPlotly.ms = 0;
      await benchSettle();
      const begin = performance.now();
      await loadFrame(i % index.length);
      await benchSettle();
      changes.push(performance.now() - begin);
      plotlyShare.push(inPlotly.ms);
    }
  } finally {
    restores.forEach((restore) => restore());
  }
  const largest = index.reduce((a, b) => (b.flux.length > a.flux.length ? b : a));
  const ordinary = index.filter((item) => item !== largest);
  const heldBytes = benchHeldBytes();
  const drawnPoints = document.getElementById("spectrum-full").data[0].x.length;
  return [
    `a spectrum of ${largest.flux.length} points beside ${ordinary.length} of ${ordinary.length > 0 ? ordinary[0].flux.length : 0}`,
    `  opening the folder, frame 1 on screen: ${opened.toFixed(0)} ms; the spectra hold ${(heldBytes / 2 ** 20).toFixed(0)} MiB`,
    benchLine("  frame change, either spectrum       ", changes),
    benchLine("    of which Plotly                   ", plotlyShare),
    `  points handed to the full plot: ${drawnPoints}`,
  ];
}

// From loadFrame(i) to the frame on screen, over `count` consecutive frames;
// and the time spent in `part` (a function of the page, if named) on each.
async function benchFrameTimes(count, part) {
  const totals = [];
  const inPart = [];
  const record = { ms: 0 };
  const restore = part ? benchTimeCalls(window, part, record) : () => {};
  try {
    for (let i = 1; i <= Math.min(count, index.length - 1); i++) {
      record.ms = 0;
      await benchSettle();
      const start = performance.now();
      await loadFrame(i);
      await benchSettle();
      totals.push(performance.now() - start);
      inPart.push(record.ms);
    }
  } finally {
    restore();
  }
  return { totals, inPart };
}

// Wheel steps on the overview: in towards a substorm of twenty minutes and
// out again, each step's zoom and drawing timed, a paint between steps.
async function benchOverviewZoom(count) {
  const times = [];
  const anchor = overview.start + 0.38 * (overview.end - overview.start);
  for (let i = 0; i < count; i++) {
    await benchNextPaint();
    const inwards = Math.floor(i / 10) % 2 === 0;
    const start = performance.now();
    zoomOverview(overview, anchor, inwards ? 0.7 : 1 / 0.7);
    drawOverview();
    times.push(performance.now() - start);
  }
  resetOverviewZoom();
  return times;
}

// The night overview: built from the index and drawn (what follows the
// index being ready), and the frame change with the overview shown and with
// it collapsed.
async function benchOverview(count) {
  const folderIndex = dataset.indexes.get(byId("dir-select").value);
  toggleOverview(false);
  const builds = [];
  for (let i = 0; i < 5; i++) {
    await benchSettle();
    const start = performance.now();
    overviewFolderShown(folderIndex);
    builds.push(performance.now() - start);
  }
  const zooms = await benchOverviewZoom(count);
  const shown = await benchFrameTimes(count, "overviewFrameShown");
  toggleOverview(true);
  const collapsed = await benchFrameTimes(count, "overviewFrameShown");
  toggleOverview(false);
  const p95 = (values) => benchPercentiles(values).p95;
  return [
    `night overview of ${index.length} spectra x ${index[0].flux.length} samples`,
    benchLine("  built and drawn after the index    ", builds),
    benchLine("  a zoom step, drawn                 ", zooms),
    benchLine("  frame change, overview shown       ", shown.totals),
    benchLine("  frame change, overview collapsed   ", collapsed.totals),
    `  shown less collapsed at p95: ${(p95(shown.totals) - p95(collapsed.totals)).toFixed(1)} ms`,
    benchLine("  the overview's own work, shown     ", shown.inPart),
    benchLine("  the overview's own work, collapsed ", collapsed.inPart),
  ];
}

// Where the painting of a frame change goes: the frame change again with
// one part of the page after another hidden (kept in place, so that nothing
// else moves), each against the whole page in the same run.
async function benchPaintParts(count) {
  const variants = [
    ["whole page", []],
    ["sky image hidden", ["#sky-canvas"]],
    ["overview card hidden", ["#overview-card"]],
    ["header hidden", ["#header"]],
    ["plots only", ["#header", "#overview-card", "#sky-container", ".card-header"]],
  ];
  const lines = [`frame change by what the page paints, over ${Math.min(count, index.length - 1)} frames`];
  for (const [label, selectors] of variants) {
    const hidden = selectors.flatMap((selector) => [...document.querySelectorAll(selector)]);
    for (const element of hidden) element.style.visibility = "hidden";
    try {
      lines.push(benchLine(`  ${label}`.padEnd(37), (await benchFrameTimes(count)).totals));
    } finally {
      for (const element of hidden) element.style.visibility = "";
    }
  }
  return lines;
}

// The steps of a PNG export timed apart, each as [owner, function name].
const BENCH_FIGURE_STEPS = [
  [window, "composeFrameFigure"],
  [window, "drawPlots"],
  [window, "lightenFigure"],
  [window, "canvasPng"],
  [window, "blobBase64"],
  [window, "hostInvoke"],
];

// The slit inset has caught up with the frame on screen (it loads after a
// delay), so that its work does not fall into what is timed next.
async function benchSlitDrawn() {
  while (showSlit && byId("slit-panel").classList.contains("stale")) {
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

// The figure's kinds timed: as on screen, at twice the resolution, and in
// the light theme at twice the resolution.
const BENCH_FIGURE_KINDS = ["screen", "double", "light-double"];

// The PNG export of the frame on screen in each kind of figure, over
// `count` consecutive frames each, each frame fully shown first. In the
// host the whole export as the PNG button runs it, until its file is
// written (the bench answers the save dialog at once); in a browser the
// figure drawn and encoded. Each step's share is listed beside.
async function benchFigureExport(count) {
  const chosen = byId("figure-kind").value;
  const lines = [];
  try {
    for (const kind of BENCH_FIGURE_KINDS) {
      byId("figure-kind").value = kind;
      lines.push(...(await benchFigureKind(count, kind)));
    }
  } finally {
    byId("figure-kind").value = chosen;
  }
  return lines;
}

async function benchFigureKind(count, kind) {
  const totals = [];
  const steps = BENCH_FIGURE_STEPS.map(([owner, name]) => ({ owner, name, record: { ms: 0 }, values: [] }));
  const restores = steps.map((step) => benchTimeUntilSettled(step.owner, step.name, step.record));
  const frames = Math.min(count, index.length - 1);
  let size = "";
  try {
    for (let i = 1; i <= frames; i++) {
      await loadFrame(i);
      await benchSlitDrawn();
      await benchSettle();
      for (const step of steps) step.record.ms = 0;
      const start = performance.now();
      if (inHost()) {
        if (!(await exportFramePng())) throw new Error(byId("overview-readout").textContent);
      } else {
        await canvasPng(await composeFigureOfKind(FIGURE_KINDS[kind]));
      }
      totals.push(performance.now() - start);
      for (const step of steps) step.values.push(step.record.ms);
    }
    const canvas = await composeFigureOfKind(FIGURE_KINDS[kind]);
    size = `${canvas.width} x ${canvas.height}, ${((await canvasPng(canvas)).size / 1024).toFixed(0)} KiB`;
  } finally {
    restores.forEach((restore) => restore());
  }
  return [
    `PNG export (${kind}) of ${frames} frames (${size})`,
    benchLine((inHost() ? "  click to file written" : "  figure drawn and encoded").padEnd(37), totals),
    ...steps.map((step) => benchLine(`    of which ${step.name.padEnd(22)}`, step.values)),
  ];
}

// A movie of the loop over the night's first `count` frames through the
// export's own path, from the click to its file written (the save dialog
// answers at once in the host; a picker that writes nowhere in a browser).
async function benchMovie(count) {
  const frames = Math.min(count, index.length);
  byId("loop-start").value = 1;
  byId("loop-end").value = frames;
  byId("cb-loop").checked = true;
  toggleLoop(true);
  if (!inHost()) {
    window.showSaveFilePicker = async (options) => ({
      name: options.suggestedName,
      createWritable: async () => ({ write: async () => {}, close: async () => {} }),
    });
  }
  const start = performance.now();
  const saved = await exportMovie();
  const seconds = (performance.now() - start) / 1000;
  byId("cb-loop").checked = false;
  toggleLoop(false);
  if (!saved) throw new Error(byId("overview-readout").textContent);
  const size = movieSize();
  return [`movie of ${frames} frames at ${size.width} x ${size.height}: ${seconds.toFixed(1)} s, ` +
    `${(frames / seconds).toFixed(1)} frames/s (${saved.slice(saved.lastIndexOf("."))})`];
}

// Switches the spectra-folder selector `count` times between the open
// session's folders, as a user does, each time until the new folder's first
// frame is on screen. Reports nothing: the soak reads the memory around it.
async function benchFolderSwitches(count) {
  const select = document.getElementById("dir-select");
  for (let i = 0; i < count; i++) {
    const dir = dataset.dirs[(dataset.dirs.indexOf(select.value) + 1) % dataset.dirs.length];
    select.value = dir;
    select.dispatchEvent(new Event("change"));
    while (!(select.value === dir && index.length > 0 && shownItem === index[0])) await benchNextPaint();
    await benchSettle();
  }
  return [];
}

// The keogram: its build in the background from the first frame on screen
// to its last column, and frame changes while it builds against the same
// frames without it (both after a first pass that has read their sky
// images). benchKeogramHold keeps the build from starting when the session
// is opened; benchKeogramWithout measures the frames without it and
// benchKeogramDuring starts it, measures the frames again while it builds,
// and waits until it is complete.
let benchKeogramStart = null;
let benchKeogramBaseline = [];

function benchKeogramHold() {
  benchKeogramStart = window.keogramFrameShown;
  window.keogramFrameShown = () => {};
}

async function benchKeogramWithout(count) {
  await benchFrameTimes(count);
  benchKeogramBaseline = (await benchFrameTimes(count)).totals;
  return [benchLine(`keogram: frame changes over ${benchKeogramBaseline.length} frames, not building`, benchKeogramBaseline)];
}

async function benchKeogramDuring(count) {
  window.keogramFrameShown = benchKeogramStart;
  const keogram = keogramOf(dataset);
  const frames = Math.min(count, index.length - 1);
  const during = [];
  const started = performance.now();
  keogramFrameShown();
  for (let i = 1; keogram.done < keogram.images.length; i = (i % frames) + 1) {
    if (during.length === frames) {
      await new Promise((resolve) => setTimeout(resolve, 20));
      continue;
    }
    await benchSettle();
    const start = performance.now();
    await loadFrame(i);
    await benchSettle();
    if (keogram.done < keogram.images.length) during.push(performance.now() - start);
  }
  const built = performance.now() - started;
  const p95 = (values) => benchPercentiles(values).p95;
  const held = Object.values(keogram.columns).reduce((sum, column) => sum + column.byteLength, 0);
  return [
    `keogram of ${keogram.images.length} sky images (${keogram.failed.length} unreadable): built ${(built / 1000).toFixed(1)} s ` +
      `after the first frame, holding ${(held / 2 ** 20).toFixed(1)} MiB of columns`,
    benchLine(`  frame changes over ${during.length} frames while it builds`, during),
    `  while building / not building at p95: ${(p95(during) / p95(benchKeogramBaseline)).toFixed(2)} x`,
  ];
}
