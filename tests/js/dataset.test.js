// Session listing and spectrum index: the page's scripts in page order in one
// vm context, with a fake desktop host over real temporary folders.
"use strict";

// Times are UTC whatever the machine's zone. This file runs in a zone 14 hours
// east of UTC, so that a time read or matched in local time cannot pass; the
// test runner gives each test file a process of its own.
const FAR_ZONE = "Pacific/Kiritimati";
process.env.TZ = FAR_ZONE;

const { describe, it, before, after } = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const v8 = require("node:v8");
const vm = require("node:vm");

const { loadPageScripts, pageValue, PAGE_ORDER, SCRIPT_DIR } = require("./load-page-scripts");
const { fakeHostBridge, directoryHandle, folderInputFiles } = require("./fake-host");
const { PageWorker } = require("./page-worker");
const { imageUnit, binaryTableUnit, headerBytes, paddedLength } = require("../../tools/fits-writer");
const { generateSession } = require("../../tools/gen-session");
const { mainSpectra } = require("../../tools/gen-spectra");
const jpeg = require("jpeg-js");
const { jpegHeadDeclaring } = require("../../tools/gen-sky");

const CORPUS = path.join(__dirname, "..", "..", "..", "shared", "corpus");
const NO_SPECTRUM = "No 1D spectrum (primary image or WAVELENGTH/FLUX table)";
const HOUR = 3600000;

// ---- Fixtures ----

function fakeUrlApi() {
  const made = [];
  const revoked = [];
  return {
    made,
    revoked,
    URL: {
      createObjectURL: (blob) => {
        made.push(blob);
        return "blob:quelmo/" + made.length;
      },
      revokeObjectURL: (url) => revoked.push(url),
    },
  };
}

// The scripts as the page loads them; console warnings are collected.
function loadPage(globals = {}) {
  const warnings = [];
  const urls = fakeUrlApi();
  const console = { ...globalThis.console, warn: (...args) => warnings.push(args) };
  const page = loadPageScripts(["fits.js", "slit.js", "dataset.js"], { console, Blob, File, URL: urls.URL, ...globals });
  return { page, warnings, urls };
}

function temporaryFolder(prefix = "quelmo-session-") {
  return fs.mkdtempSync(path.join(os.tmpdir(), prefix));
}

// tree: name -> file contents (text or bytes), or name -> nested tree.
function writeTree(folder, tree) {
  fs.mkdirSync(folder, { recursive: true });
  for (const [name, contents] of Object.entries(tree)) {
    const target = path.join(folder, name);
    if (typeof contents === "string" || Buffer.isBuffer(contents)) fs.writeFileSync(target, contents);
    else writeTree(target, contents);
  }
  return folder;
}

// A primary 1D float spectrum; cards as [keyword, value] pairs.
function spectrumFits(flux, cards = []) {
  return imageUnit({ bitpix: -32, axes: [flux.length], values: Float32Array.from(flux), cards });
}

function tableHdu(columns, cards = []) {
  return binaryTableUnit({ columns: columns.map(([name, values]) => ({ name, format: "D", values })), cards });
}

// Two rows of a WAVELENGTH cell of `perRow` doubles and a FLUX cell of one float.
function unpairedTable(perRow) {
  const rowBytes = perRow * 8 + 4;
  const header = headerBytes([
    ["XTENSION", "BINTABLE"], ["BITPIX", 8], ["NAXIS", 2], ["NAXIS1", rowBytes], ["NAXIS2", 2], ["PCOUNT", 0],
    ["GCOUNT", 1], ["TFIELDS", 2], ["TTYPE1", "WAVELENGTH"], ["TFORM1", perRow + "D"], ["TTYPE2", "FLUX"], ["TFORM2", "1E"],
  ]);
  const data = Buffer.alloc(paddedLength(2 * rowBytes));
  for (let row = 0; row < 2; row++) {
    for (let j = 0; j < perRow; j++) data.writeDoubleBE(4000 + j, row * rowBytes + j * 8);
    data.writeFloatBE(10 + row, row * rowBytes + perRow * 8);
  }
  return Buffer.concat([header, data]);
}

function emptyPrimary(cards = []) {
  return imageUnit({ bitpix: 8, axes: [], cards });
}

// An entry as the listing makes it; the counter counts its reads, as a blob
// or as bytes.
function entryFor(name, bytes, counter = { reads: 0 }) {
  return {
    dir: "",
    name,
    getFile: async () => {
      counter.reads += 1;
      return new Blob([bytes]);
    },
    getBytes: async () => {
      counter.reads += 1;
      return Uint8Array.from(Buffer.from(bytes)).buffer;
    },
  };
}

function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

// Lets settled promises run their reactions.
const settle = () => new Promise((resolve) => setImmediate(resolve));

const labels = (entries) => Array.from(entries, (entry) => (entry.dir ? entry.dir + "/" : "") + entry.name);

// ---- The page's shared global scope ----

// A function declared again in a later script silently replaces the earlier
// one, so every top-level name must be this script's own.
describe("the page's global scope", () => {
  const TOP_LEVEL_NAME = /^(?:async\s+)?(?:function\*?|const|let|var|class)\s+([A-Za-z_$][\w$]*)/gm;
  const declared = (file) => new Set(Array.from(fs.readFileSync(path.join(SCRIPT_DIR, file), "utf8").matchAll(TOP_LEVEL_NAME), (m) => m[1]));
  const own = declared("dataset.js");
  for (const other of PAGE_ORDER.filter((file) => file !== "dataset.js")) {
    it(`dataset.js shares no top-level name with ${other}`, { skip: !fs.existsSync(path.join(SCRIPT_DIR, other)) && `${other} not written yet` }, () => {
      assert.deepEqual([...declared(other)].filter((name) => own.has(name)), []);
    });
  }
});

// ---- Session folder listing ----

describe("file classes and the depth rule", () => {
  const { page } = loadPage();
  const cases = [
    ["", "obs_20261005_223015_1d.fits", true],
    ["", "OBS_1D.FITS", true],
    ["night", "obs_1d.Fits", true],
    ["", "obs_1d.fit", false],
    ["", "obs_1d.fits.gz", false],
    ["", "@spectro-12.fits", true],
    ["specinti", "@SPECTRO-3.FITS", true],
    ["", "my@spectro-1.fits", false],
    ["", "spectro-1.fits", false],
    ["", "sky_20261005_223015.jpg", true],
    ["", "AllSky.JPG", true],
    ["", "sky_20261005_223015.jpeg", false],
    ["", "slit_20261005_223015.fits", true],
    ["", "slit.fit", false],
    ["night", "sky_20261005_223015.jpg", false],
    ["night", "slit_20261005_223015.fits", false],
    ["", ".hidden_1d.fits", true],
    ["", "notes.txt", false],
  ];
  for (const [dir, name, relevant] of cases) {
    it(`${dir || "(picked folder)"} / ${name}: ${relevant ? "relevant" : "passed over"}`, () => {
      assert.equal(page.isRelevant(dir, name), relevant);
    });
  }

  it("a file named both as a slit frame and as a spectrum is a spectrum", () => {
    const entries = ["slit_x_1d.fits", "slit_20261005_223015.fits", "sky_1.jpg"].map((name) => entryFor(name, ""));
    const dataset = page.createDataset("night", entries);
    assert.deepEqual(labels(dataset.spectro.get("")), ["slit_x_1d.fits"]);
    assert.deepEqual(labels(dataset.slit), ["slit_20261005_223015.fits"]);
    assert.deepEqual(labels(dataset.sky), ["sky_1.jpg"]);
  });
});

describe("listing a session folder from each source", () => {
  let root;
  const spectrum = spectrumFits([1, 2, 3]);
  before(() => {
    root = writeTree(path.join(temporaryFolder(), "night1"), {
      "a_1d.fits": spectrum,
      "sky_20261005_220000.jpg": "jpeg",
      "slit_20261005_220000.fits": "fits",
      "readme.txt": "notes",
      a10: { "x_1d.fits": spectrum, "sky_20261005_220000.jpg": "ignored", deeper: { "deep_1d.fits": spectrum } },
      a2: { "@spectro-1.fits": spectrum },
      Z: { "z_1d.fits": spectrum },
      B: { "b_1d.fits": spectrum, "slit_20261005_220000.fits": "ignored" },
      "é": { "e_1d.fits": spectrum },
      onlysky: { "sky_20261005_220000.jpg": "ignored" },
      ".hidden": { "h_1d.fits": spectrum },
    });
  });

  // The listing order of the host and handle sources: the file system's own,
  // each subfolder's entries where the subfolder was met.
  const { page: classifier } = loadPage();
  function expectedListing(folder, dir = "") {
    const result = [];
    for (const name of fs.readdirSync(folder)) {
      const member = path.join(folder, name);
      if (fs.statSync(member).isDirectory()) {
        if (dir === "" && !name.startsWith(".")) result.push(...expectedListing(member, name));
      } else if (classifier.isRelevant(dir, name)) {
        result.push((dir ? dir + "/" : "") + name);
      }
    }
    return result;
  }

  async function listFrom(source) {
    const host = fakeHostBridge();
    const { page } = loadPage({ hostBridge: host.bridge });
    if (source === "host") return { page, entries: await page.listPathEntries(root) };
    if (source === "handle") return { page, entries: await page.listHandleEntries(directoryHandle(root)) };
    return { page, entries: page.listFileListEntries(folderInputFiles(root)) };
  }

  for (const source of ["host", "handle"]) {
    it(`${source}: listing order, depth rule, hidden subfolders skipped`, async () => {
      const { entries } = await listFrom(source);
      assert.deepEqual(labels(entries), expectedListing(root));
    });
  }

  it("file input: the same files, and spectra of a hidden subfolder too", async () => {
    const { entries } = await listFrom("files");
    assert.deepEqual(labels(entries).sort(), [...expectedListing(root), ".hidden/h_1d.fits"].sort());
  });

  for (const source of ["host", "handle", "files"]) {
    it(`${source}: getFile and getBytes read the whole file, anew at each call`, async () => {
      const { entries } = await listFrom(source);
      const entry = entries.find((e) => e.name === "a_1d.fits");
      assert.ok(Buffer.from(await (await entry.getFile()).arrayBuffer()).equals(spectrum));
      assert.ok(Buffer.from(await entry.getBytes()).equals(spectrum));
      if (source === "files") return; // the input's files are snapshots taken at the pick
      fs.writeFileSync(path.join(root, "a_1d.fits"), "changed");
      try {
        assert.equal(await (await entry.getFile()).text(), "changed");
        assert.equal(Buffer.from(await entry.getBytes()).toString(), "changed");
      } finally {
        fs.writeFileSync(path.join(root, "a_1d.fits"), spectrum);
      }
    });
  }

  it("dataset: spectra folders in code-unit order, sky and slit of the picked folder only", async () => {
    const { page, entries } = await listFrom("host");
    const dataset = page.createDataset("night1", entries);
    assert.deepEqual(Array.from(dataset.dirs), ["", "B", "Z", "a10", "a2", "é"]);
    assert.deepEqual(labels(dataset.sky), ["sky_20261005_220000.jpg"]);
    assert.deepEqual(labels(dataset.slit), ["slit_20261005_220000.fits"]);
    assert.deepEqual(labels(dataset.spectro.get("a2")), ["a2/@spectro-1.fits"]);
    assert.equal(page.dirLabel(dataset, ""), "night1");
    assert.equal(page.dirLabel(dataset, "a10"), "a10");
    assert.equal(dataset.indexes.size + dataset.skyUrls.size + dataset.slitPreviews.size, 0);
  });

  it("dataset: without spectra in the picked folder the first key is a subfolder; without any, dirs is empty", () => {
    const { page } = loadPage();
    const onlySub = page.createDataset("n", [{ dir: "sub", name: "a_1d.fits" }, { dir: "", name: "sky_1.jpg" }]);
    assert.deepEqual(Array.from(onlySub.dirs), ["sub"]);
    const none = page.createDataset("n", [{ dir: "", name: "sky_1.jpg" }, { dir: "", name: "slit_1.fits" }]);
    assert.deepEqual(Array.from(none.dirs), []);
  });
});

describe("host failures", () => {
  it("a missing folder fails the listing with the host's text unchanged", async () => {
    const host = fakeHostBridge();
    const { page } = loadPage({ hostBridge: host.bridge });
    await assert.rejects(page.listPathEntries(path.join(temporaryFolder(), "gone")), {
      message: "No such file or directory (os error 2)",
    });
  });

  it("a subfolder that cannot be listed fails the whole listing", async () => {
    const root = writeTree(temporaryFolder(), { "a_1d.fits": "x", locked: { "b_1d.fits": "x" } });
    const host = fakeHostBridge({
      refuse: (command, target) => (command === "read_dir" && target.endsWith("/locked") ? "Permission denied (os error 13)" : undefined),
    });
    const { page } = loadPage({ hostBridge: host.bridge });
    await assert.rejects(page.listPathEntries(root), { message: "Permission denied (os error 13)" });
  });

  it("a file that vanished after the listing fails only its own reads", async () => {
    const root = writeTree(temporaryFolder(), { "a_1d.fits": "x", "b_1d.fits": "y" });
    const host = fakeHostBridge();
    const { page } = loadPage({ hostBridge: host.bridge });
    const entries = await page.listPathEntries(root);
    fs.rmSync(path.join(root, "a_1d.fits"));
    const byName = Object.fromEntries(Array.from(entries, (e) => [e.name, e]));
    await assert.rejects(byName["a_1d.fits"].getFile(), { message: "No such file or directory (os error 2)" });
    await assert.rejects(byName["a_1d.fits"].getBytes(), { message: "No such file or directory (os error 2)" });
    assert.equal(await (await byName["b_1d.fits"].getFile()).text(), "y");
  });
});

describe("paths in either system's form", () => {
  const { page } = loadPage();
  const cases = [
    ["/data/obs/night1", "night1", "/data/obs/"],
    ["/data/obs/night1/", "night1", "/data/obs/"],
    ["C:\\obs\\night1", "night1", "C:\\obs\\"],
    ["C:\\obs/night1\\", "night1", "C:\\obs/"],
    ["/night1", "night1", "/"],
    ["night1", "night1", "night1"],
    ["/", "/", "/"],
    ["C:\\", "C:", "C:\\"],
    ["", "", ""],
    ["a/b//", "b", "a/b//"],
    ["/data/line\nbreak/night1", "night1", "/data/line\nbreak/"],
  ];
  for (const [input, name, parent] of cases) {
    it(JSON.stringify(input), () => {
      assert.equal(page.pathName(input), name);
      assert.equal(page.pathParent(input), parent);
    });
  }
});

describe("the remembered folder", () => {
  function memoryStorage() {
    const values = new Map();
    return { getItem: (key) => values.get(key) ?? null, setItem: (key, value) => values.set(key, String(value)), values };
  }
  const refusingStorage = {
    getItem: () => {
      throw new Error("SecurityError: storage disabled");
    },
    setItem: () => {
      throw new Error("QuotaExceededError");
    },
  };

  it("the desktop path is kept under its key", () => {
    const storage = memoryStorage();
    const { page } = loadPage({ localStorage: storage });
    assert.equal(page.loadLastPath(), null);
    page.saveLastPath("/data/night1");
    assert.equal(storage.values.get("quelmo-viewer.last-folder"), "/data/night1");
    assert.equal(page.loadLastPath(), "/data/night1");
  });

  for (const [label, globals] of [["refusing storage", { localStorage: refusingStorage }], ["no storage", {}]]) {
    it(`${label}: saving warns and goes on, loading gives null`, () => {
      const { page, warnings } = loadPage(globals);
      page.saveLastPath("/data/night1");
      assert.equal(warnings.length, 1);
      assert.equal(warnings[0][0], "Could not remember folder:");
      assert.equal(page.loadLastPath(), null);
    });
  }

  // indexedDB with asynchronous events; faults: the opening fails, the
  // database exists without the store, a request fails.
  function fakeIndexedDB(fault) {
    const databases = new Map();
    const created = [];
    const fire = (request, type) => setImmediate(() => request["on" + type] && request["on" + type]({ target: request }));
    function storeApi(store) {
      const request = (run) => {
        const req = {};
        if (fault === "request") {
          req.error = new Error("request failed");
          fire(req, "error");
        } else {
          req.result = run();
          fire(req, "success");
        }
        return req;
      };
      return { put: (value, key) => request(() => store.set(key, value)), get: (key) => request(() => store.get(key)) };
    }
    function connection(db) {
      return {
        createObjectStore: (name, options) => {
          created.push({ name, options });
          db.stores.set(name, new Map());
        },
        transaction: (name) => {
          if (!db.stores.has(name)) throw new Error("NotFoundError: no store " + name);
          return { objectStore: () => storeApi(db.stores.get(name)) };
        },
      };
    }
    const open = (name, version) => {
      const req = {};
      setImmediate(() => {
        if (fault === "open") {
          req.error = new Error("open refused");
          return req.onerror && req.onerror({ target: req });
        }
        let db = databases.get(name);
        const upgrade = !db;
        if (!db) databases.set(name, (db = { version, stores: new Map() }));
        if (fault === "no store") db.stores.clear();
        req.result = connection(db);
        if (upgrade && fault !== "no store") req.onupgradeneeded({ target: req });
        req.onsuccess({ target: req });
      });
      return req;
    };
    return { api: { open }, databases, created };
  }

  it("the browser's handle is kept in its database and store, the store without key path", async () => {
    const idb = fakeIndexedDB();
    const { page } = loadPage({ indexedDB: idb.api });
    assert.equal(await page.loadLastHandle(), null);
    const handle = { kind: "directory", name: "night1" };
    await page.saveLastHandle(handle);
    assert.equal(await page.loadLastHandle(), handle);
    assert.deepEqual(idb.created, [{ name: "handles", options: undefined }]);
    assert.equal(idb.databases.get("quelmo-viewer").version, 1);
  });

  for (const fault of ["open", "no store", "request", "absent"]) {
    // The timeout turns a promise left pending for ever into a failure.
    it(`database fault "${fault}": saving warns, loading gives null, neither hangs`, { timeout: 10000 }, async () => {
      const { page, warnings } = loadPage(fault === "absent" ? {} : { indexedDB: fakeIndexedDB(fault).api });
      await page.saveLastHandle({ kind: "directory", name: "night1" });
      assert.equal(warnings.length, 1);
      assert.equal(warnings[0][0], "Could not remember folder:");
      assert.equal(await page.loadLastHandle(), null);
    });
  }
});

// ---- Spectrum index ----

describe("times", () => {
  const { page } = loadPage();

  it(`the page runs in ${FAR_ZONE}, 14 hours from UTC`, () => {
    assert.equal(pageValue(page, "new Date(Date.UTC(2026, 9, 5, 22, 30)).getHours()"), 12);
    assert.equal(pageValue(page, "new Date(Date.UTC(2026, 9, 5)).getTimezoneOffset()"), -14 * 60);
  });

  const filenameCases = [
    ["obs_20261005_223015_1d.fits", Date.UTC(2026, 9, 5, 22, 30, 15)],
    ["sky_20261305_000000.jpg", Date.UTC(2027, 0, 5)],
    ["sky_20261005_240000.jpg", Date.UTC(2026, 9, 6)],
    ["run123420261005_223015.fits", Date.UTC(2026, 9, 5, 22, 30, 15)],
    ["obs_20261005_2230159_1d.fits", Date.UTC(2026, 9, 5, 22, 30, 15)],
    ["obs_2026100_223015_1d.fits", null],
    ["obs_20261005-223015_1d.fits", null],
    ["obs_٢٠٢٦١٠٠٥_223015_1d.fits", null],
    ["@spectro-12.fits", null],
  ];
  for (const [name, time] of filenameCases) {
    it(`file name ${name}`, () => assert.equal(page.timeFromFilename(name), time));
  }

  it("file name year 0050 stays year 50", () => {
    assert.equal(new Date(page.timeFromFilename("sky_00500101_000000.jpg")).getUTCFullYear(), 50);
  });

  const base = Date.UTC(2026, 9, 5, 22, 30);
  const dateObsCases = [
    ["2026-10-05T22:30:15", base + 15000],
    ["2026-10-05T22:30:15.25", base + 15250],
    ["2026-10-05 22:30:15", base + 15000],
    ["2026-10-05T22:30:15Z", base + 15000],
    ["2026-10-05T22:30:15+02:00", base + 15000],
    ["2026-10-05T22:30", base],
    ["2026-10-05T22:30:5", base],
    ["2026-10-05t22:30:15", Date.UTC(2026, 9, 5)],
    ["2026-10-05T22", Date.UTC(2026, 9, 5)],
    ["2026-10-05", Date.UTC(2026, 9, 5)],
    ["2026-13-05", Date.UTC(2027, 0, 5)],
    ["05/10/2026", null],
    ["", null],
    [20261005, null],
    [true, null],
  ];
  for (const [value, time] of dateObsCases) {
    it(`DATE-OBS ${JSON.stringify(value)}`, () => assert.equal(page.timeFromDateObs(value), time));
  }

  it("DATE-OBS keeps a fraction of a millisecond", () => {
    assert.ok(Math.abs(page.timeFromDateObs("2026-10-05T22:30:15.1234") - (base + 15123.4)) < 1e-6);
  });
});

describe("matching images in time", () => {
  const { page } = loadPage();
  const sky = (name) => ({ dir: "", name });
  const t0 = Date.UTC(2026, 9, 5, 22, 0);

  it("dated images: by time, equal times by code units, undated dropped", () => {
    const entries = ["sky_20261005_220100_b.jpg", "sky_overview.jpg", "sky_20261005_220000.jpg", "sky_20261005_220100_B.jpg"].map(sky);
    const dated = page.timedImages(entries);
    assert.deepEqual(Array.from(dated, (d) => d.entry.name), ["sky_20261005_220000.jpg", "sky_20261005_220100_B.jpg", "sky_20261005_220100_b.jpg"]);
    assert.deepEqual(Array.from(dated, (d) => d.time), [t0, t0 + 60000, t0 + 60000]);
  });

  const dated = () => page.timedImages(["sky_20261005_220000.jpg", "sky_20261005_220100.jpg", "sky_20261005_220100_b.jpg"].map(sky));
  const cases = [
    ["halfway: the earlier", t0 + 30000, "sky_20261005_220000.jpg"],
    ["just past halfway", t0 + 30001, "sky_20261005_220100.jpg"],
    ["same timestamp: the name first in code units", t0 + 60000, "sky_20261005_220100.jpg"],
    ["hours before the first", t0 - 5 * HOUR, "sky_20261005_220000.jpg"],
    ["hours after the last", t0 + 5 * HOUR, "sky_20261005_220100.jpg"],
  ];
  for (const [label, time, name] of cases) {
    it(label, () => assert.equal(page.closestImage(dated(), time).name, name));
  }

  it("no dated image: null", () => assert.equal(page.closestImage([], t0), null));
});

describe("reading spectra", () => {
  const cases = [
    {
      label: "primary image with CRVAL1/CDELT1/CRPIX1",
      bytes: spectrumFits([5, 7, 6], [["CRVAL1", 4000], ["CDELT1", 2], ["CRPIX1", 1], ["DATE-OBS", "2026-10-05T22:30:15"], ["EXPTIME", 8]]),
      wavelength: [4000, 4002, 4004], flux: [5, 7, 6], max_flux: 7, date_obs: "2026-10-05T22:30:15", exptime: 8,
    },
    {
      label: "reference pixel 3",
      bytes: spectrumFits([1, 1, 1], [["CRVAL1", 5000], ["CDELT1", 0.5], ["CRPIX1", 3]]),
      wavelength: [4999, 4999.5, 5000], date_obs: "", exptime: null,
    },
    { label: "no wavelength keywords", bytes: spectrumFits([1, 2, 3]), wavelength: [0, 1, 2] },
    { label: "CRVAL1 written as text", bytes: spectrumFits([1, 2], [["CRVAL1", "5000"], ["CDELT1", 1]]), wavelength: [5000, 5001] },
    {
      label: "2D primary: the first row",
      bytes: imageUnit({ bitpix: -32, axes: [3, 2], values: Float32Array.from([1, 2, 3, 40, 50, 60]) }),
      flux: [1, 2, 3], max_flux: 3,
    },
    {
      label: "primary image wins over a table",
      bytes: Buffer.concat([spectrumFits([9, 8]), tableHdu([["WAVELENGTH", [1, 2]], ["FLUX", [100, 200]]])]),
      flux: [9, 8],
    },
    {
      label: "first table lacks FLUX: a later one gives the spectrum",
      bytes: Buffer.concat([emptyPrimary(), tableHdu([["WAVELENGTH", [1, 2]]]), tableHdu([["WAVELENGTH", [6000, 6001]], ["FLUX", [3, 4]]])]),
      wavelength: [6000, 6001], flux: [3, 4],
    },
    {
      label: "DATE-OBS only in the table's header",
      bytes: Buffer.concat([emptyPrimary([["EXPTIME", 0]]), tableHdu([["WAVELENGTH", [1]], ["FLUX", [2]]], [["DATE-OBS", "2026-10-05T23:00:00"]])]),
      date_obs: "2026-10-05T23:00:00", exptime: 0,
    },
    {
      label: "DATE-OBS in both: the primary's",
      bytes: Buffer.concat([emptyPrimary([["DATE-OBS", "2026-10-05T22:00:00"]]), tableHdu([["WAVELENGTH", [1]], ["FLUX", [2]]], [["DATE-OBS", "2026-10-05T23:00:00"]])]),
      date_obs: "2026-10-05T22:00:00",
    },
    {
      label: "an empty DATE-OBS in the primary hides the table's",
      bytes: Buffer.concat([emptyPrimary([["DATE-OBS", ""]]), tableHdu([["WAVELENGTH", [1]], ["FLUX", [2]]], [["DATE-OBS", "2026-10-05T23:00:00"]])]),
      date_obs: "",
    },
    { label: "all NaN", bytes: spectrumFits([NaN, NaN]), max_flux: 0 },
    { label: "all negative", bytes: spectrumFits([-5, -2, -9]), max_flux: -2 },
  ];

  for (const expected of cases) {
    it(expected.label, async () => {
      const { page } = loadPage();
      const item = await page.readSpectrum(entryFor("x_1d.fits", expected.bytes));
      assert.equal(item.spectro_name, "x_1d.fits");
      for (const field of ["wavelength", "flux"]) {
        if (expected[field]) assert.deepEqual(Array.from(item[field]), expected[field]);
      }
      for (const field of ["max_flux", "date_obs", "exptime"]) {
        if (field in expected) assert.equal(item[field], expected[field]);
      }
    });
  }

  // Other instruments' ways of saying the wavelength axis, each read in Å.
  const axisCases = [
    ["CUNIT1 nm", [["CRVAL1", 400], ["CDELT1", 0.5], ["CUNIT1", "nm"]], [4000, 4005, 4010]],
    ["CUNIT1 um", [["CRVAL1", 0.4], ["CDELT1", 0.0005], ["CUNIT1", "um"]], [4000, 4005, 4010]],
    ["CUNIT1 µm", [["CRVAL1", 0.4], ["CDELT1", 0.0005], ["CUNIT1", "µm"]], [4000, 4005, 4010]],
    ["CUNIT1 m", [["CRVAL1", 4e-7], ["CDELT1", 5e-10], ["CUNIT1", "m"]], [4000, 4005, 4010]],
    ["CUNIT1 Angstrom", [["CRVAL1", 4000], ["CDELT1", 5], ["CUNIT1", "Angstrom"]], [4000, 4005, 4010]],
    ["CUNIT1 angstrom", [["CRVAL1", 4000], ["CDELT1", 5], ["CUNIT1", "angstrom"]], [4000, 4005, 4010]],
    ["CUNIT1 Angstroms", [["CRVAL1", 4000], ["CDELT1", 5], ["CUNIT1", "Angstroms"]], [4000, 4005, 4010]],
    ["an unknown CUNIT1 keeps the values", [["CRVAL1", 4000], ["CDELT1", 5], ["CUNIT1", "pixel"]], [4000, 4005, 4010]],
    ["DC-FLAG = 1: decimal logarithms", [["CRVAL1", 3.6], ["CDELT1", 0.001], ["DC-FLAG", 1]], [10 ** 3.6, 10 ** 3.601, 10 ** 3.602]],
    ["DC-FLAG = 0: linear", [["CRVAL1", 3.6], ["CDELT1", 0.001], ["DC-FLAG", 0]], [3.6, 3.601, 3.602]],
    ["WAVE-LOG with logarithms", [["CTYPE1", "WAVE-LOG"], ["CRVAL1", 3.6], ["CDELT1", 0.001]], [10 ** 3.6, 10 ** 3.601, 10 ** 3.602]],
    ["WAVE-LOG in nm with logarithms", [["CTYPE1", "WAVE-LOG"], ["CRVAL1", 2.6], ["CDELT1", 0.001], ["CUNIT1", "nm"]],
      [10 ** 3.6, 10 ** 3.601, 10 ** 3.602]],
    ["WAVE-LOG as FITS WCS writes it", [["CTYPE1", "WAVE-LOG"], ["CRVAL1", 4000], ["CDELT1", 2], ["CRPIX1", 2]],
      [4000 * Math.exp(-2 / 4000), 4000, 4000 * Math.exp(2 / 4000)]],
  ];
  it("wavelengths: a table's WAVELENGTH column in nm", async () => {
    const { page } = loadPage();
    const table = binaryTableUnit({ columns: [
      { name: "WAVELENGTH", format: "D", unit: "nm", values: [400, 400.5] }, { name: "FLUX", format: "D", values: [1, 2] },
    ] });
    const item = await page.readSpectrum(entryFor("x_1d.fits", Buffer.concat([emptyPrimary(), table])));
    assert.deepEqual(Array.from(item.wavelength), [4000, 4005]);
  });

  for (const [label, cards, expected] of axisCases) {
    it(`wavelengths: ${label}`, async () => {
      const { page } = loadPage();
      const item = await page.readSpectrum(entryFor("x_1d.fits", spectrumFits([1, 2, 3], cards)));
      Array.from(item.wavelength).forEach((w, i) => assert.ok(Math.abs(w - expected[i]) < 1e-6 * expected[i], `${w} instead of ${expected[i]}`));
    });
  }

  const failures = [
    ["no spectrum in it", Buffer.concat([emptyPrimary(), tableHdu([["LAMBDA", [1]], ["FLUX", [2]]])]), NO_SPECTRUM],
    ["shorter than a block", Buffer.from("SIMPLE  =  T"), "Not a FITS file (shorter than one 2880-byte block)"],
    ["not FITS", Buffer.alloc(2880, "x"), "Not a FITS file"],
    ["cut short", spectrumFits(new Array(2000).fill(1)).subarray(0, 4000), "Truncated FITS data"],
    ["two wavelengths to each flux value", Buffer.concat([emptyPrimary(), unpairedTable(2)]), "WAVELENGTH and FLUX columns differ in length (4 and 2 values)"],
    ["an empty WAVELENGTH column", Buffer.concat([emptyPrimary(), unpairedTable(0)]), "WAVELENGTH and FLUX columns differ in length (0 and 2 values)"],
    ["more points than a spectrum may have", spectrumFits(new Float32Array(2 ** 24 + 1)),
      "Spectrum of 16777217 points, more than the 16777216 the viewer can hold"],
  ];
  for (const [label, bytes, message] of failures) {
    it(`fails: ${label}`, async () => {
      const { page } = loadPage();
      await assert.rejects(page.readSpectrum(entryFor("x_1d.fits", bytes)), { message });
    });
  }

  it("a spectrum with another axis read in between leaves each its own wavelengths", async () => {
    const { page } = loadPage();
    const axis = [["CRVAL1", 4000], ["CDELT1", 2]];
    const first = await page.readSpectrum(entryFor("a_1d.fits", spectrumFits([1, 2], axis)));
    const other = await page.readSpectrum(entryFor("b_1d.fits", spectrumFits([1, 2], [["CRVAL1", 7000]])));
    const again = await page.readSpectrum(entryFor("c_1d.fits", spectrumFits([3, 4], axis)));
    assert.deepEqual([...first.wavelength], [4000, 4002]);
    assert.deepEqual([...other.wavelength], [7000, 7001]);
    assert.deepEqual([...again.wavelength], [4000, 4002]);
  });

  it("spectra of one axis share its wavelengths, which go once no spectrum holds them", async () => {
    v8.setFlagsFromString("--expose-gc");
    const collectGarbage = vm.runInNewContext("gc");
    const { page } = loadPage();
    const axis = [["CRVAL1", 4000], ["CDELT1", 2]];
    let first = await page.readSpectrum(entryFor("a_1d.fits", spectrumFits([1, 2], axis)));
    let second = await page.readSpectrum(entryFor("b_1d.fits", spectrumFits([3, 4], axis)));
    assert.equal(first.wavelength, second.wavelength);
    const wavelengths = new WeakRef(first.wavelength);
    first = second = null;
    // Weak references hold their target until the current job has ended.
    await new Promise(setImmediate);
    collectGarbage();
    assert.equal(wavelengths.deref(), undefined);
    const again = await page.readSpectrum(entryFor("c_1d.fits", spectrumFits([5, 6], axis)));
    assert.deepEqual([...again.wavelength], [4000, 4002]);
  });

  const corpusCases = [
    ["ciboulette__Pn_R_hd8538_20231008_836.fits", { length: 560, first: 5991.161814412, date_obs: "2023-10-08T20:04:00", exptime: 600 }],
    ["specutils__odbue5030_x1d.fits", { length: 40 * 1024 }],
    ["specutils__gbt_1d.fits", { length: 4096 }],
    ["specutils__generic_spectra.fits", { message: NO_SPECTRUM }],
    // IRAF's decimal logarithms (DC-FLAG = 1); a date-only DATE-OBS beside TIME-OBS.
    ["specutils__UM669_nF.fits", { length: 16602, first: 10 ** 3.48308100271, date_obs: "2009-12-23" }],
    ["specutils__L5g_0355+11_Cruz09.fits", { length: 3020, first: 6100, date_obs: "2005-11-27", time_obs: "11:04:33.4" }],
  ];
  for (const [file, expected] of corpusCases) {
    const source = path.join(CORPUS, file);
    it(`real file ${file}`, { skip: !fs.existsSync(source) && "corpus not present" }, async () => {
      const { page } = loadPage();
      const entry = entryFor(file, fs.readFileSync(source));
      if (expected.message) return assert.rejects(page.readSpectrum(entry), { message: expected.message });
      const item = await page.readSpectrum(entry);
      assert.equal(item.flux.length, expected.length);
      assert.equal(item.wavelength.length, expected.length);
      if (expected.first !== undefined) assert.equal(item.wavelength[0], expected.first);
      if (expected.date_obs) assert.equal(item.date_obs, expected.date_obs);
      if (expected.time_obs) assert.equal(item.time_obs, expected.time_obs);
      if (expected.exptime) assert.equal(item.exptime, expected.exptime);
    });
  }
});

// Each way an index reads its spectra: the host's read_files, the host's
// read_file for members that read_files leaves apart, and a browser's
// directory handle, its spectra parsed on the page or by workers beside it.
// Reads in flight are counted at the entries.
const READ_WAYS = [
  ["read_files", {}, "BATCHES_IN_FLIGHT"],
  ["read_file of members left apart", { apart: true }, "BATCHES_IN_FLIGHT"],
  ["a directory handle", { handle: true }, "READ_CONCURRENCY"],
  ["a directory handle, parsed by workers", { handle: true, workers: true }, "WIDE_READ_CONCURRENCY"],
];

for (const [way, options, inFlight] of READ_WAYS) describe(`building an index: ${way}`, () => {
  const night = Date.UTC(2026, 9, 5, 22, 0);
  const dated = (iso) => spectrumFits([1, 2], [["DATE-OBS", iso]]);

  // Reads in flight, counted where the index asks for them: the host's
  // calls, or the handle's files.
  function countReads(entries, stats) {
    for (const entry of entries) {
      const getBytes = entry.getBytes;
      entry.getBytes = async () => {
        stats.reads = (stats.reads ?? 0) + 1;
        stats.mostReadsInFlight = Math.max(stats.mostReadsInFlight, ++stats.readsInFlight);
        try {
          return await getBytes();
        } finally {
          stats.readsInFlight -= 1;
        }
      };
    }
    return entries;
  }

  async function openSession(tree, refuse) {
    const root = writeTree(path.join(temporaryFolder(), "night1"), tree);
    const host = fakeHostBridge({ ...options, refuse });
    const loaded = loadPage({ hostBridge: host.bridge, ...(options.workers ? { Worker: PageWorker, MessageChannel } : {}) });
    const entries = options.handle
      ? countReads(await loaded.page.listHandleEntries(directoryHandle(root)), host.stats)
      : await loaded.page.listPathEntries(root);
    const dataset = loaded.page.createDataset("night1", entries);
    return { ...loaded, host, root, dataset };
  }
  it("sequence order: time, then names by number value, undated last; images matched", async () => {
    const { page, dataset } = await openSession({
      "c_1d.fits": dated("2026-10-05T22:02:00"),
      "obs_20261005_220100_1d.fits": spectrumFits([1]),
      // The name's time would put it first; its DATE-OBS puts it fourth.
      "d_20261005_215900_1d.fits": dated("2026-10-05T22:01:30"),
      "b10_1d.fits": dated("2026-10-05T22:00:30"),
      "b2_1d.fits": dated("2026-10-05T22:00:30"),
      "@spectro-10.fits": spectrumFits([1]),
      "@spectro-2.fits": spectrumFits([1]),
      "sky_20261005_220000.jpg": "j",
      "sky_20261005_220100.jpg": "j",
      "slit_20261005_221500.fits": "s",
    });
    const index = await page.buildIndex(dataset, "");
    assert.deepEqual(Array.from(index.spectra, (item) => item.spectro_name), [
      "b2_1d.fits", "b10_1d.fits", "obs_20261005_220100_1d.fits", "d_20261005_215900_1d.fits", "c_1d.fits",
      "@spectro-2.fits", "@spectro-10.fits",
    ]);
    const matched = Array.from(index.spectra, (item) => [item.time, item.sky_name, item.slit_name]);
    assert.deepEqual(matched, [
      [night + 30000, "sky_20261005_220000.jpg", "slit_20261005_221500.fits"],
      [night + 30000, "sky_20261005_220000.jpg", "slit_20261005_221500.fits"],
      [night + 60000, "sky_20261005_220100.jpg", "slit_20261005_221500.fits"],
      [night + 90000, "sky_20261005_220100.jpg", "slit_20261005_221500.fits"],
      [night + 120000, "sky_20261005_220100.jpg", "slit_20261005_221500.fits"],
      [null, null, null],
      [null, null, null],
    ]);
    assert.equal(index.spectra[0].sky, dataset.sky[dataset.sky.findIndex((e) => e.name === "sky_20261005_220000.jpg")]);
  });

  // A DATE-OBS of the date alone with the time of day in another keyword.
  const timeOfDayCases = [
    ["TIME-OBS", [["DATE-OBS", "2026-10-05"], ["TIME-OBS", "22:30:15.5"]], night + 30 * 60000 + 15500],
    ["UT, one-digit hour", [["DATE-OBS", "2026-10-05"], ["UT", "3:04:05"]], Date.UTC(2026, 9, 5, 3, 4, 5)],
    ["UTSTART", [["DATE-OBS", "2026-10-05"], ["UTSTART", "22:10"]], night + 10 * 60000],
    ["TIME-OBS before UT", [["DATE-OBS", "2026-10-05"], ["UT", "01:00:00"], ["TIME-OBS", "02:00:00"]], Date.UTC(2026, 9, 5, 2)],
    ["a UT that is no time of day: midnight", [["DATE-OBS", "2026-10-05"], ["UT", 0]], Date.UTC(2026, 9, 5)],
    ["a DATE-OBS with its own time wins", [["DATE-OBS", "2026-10-05T22:00:30"], ["TIME-OBS", "01:00:00"]], night + 30000],
    ["a small t stays midnight", [["DATE-OBS", "2026-10-05t22:00:30"], ["TIME-OBS", "01:00:00"]], Date.UTC(2026, 9, 5)],
  ];
  for (const [label, cards, time] of timeOfDayCases) {
    it(`time of day: ${label}`, async () => {
      const { page, dataset } = await openSession({ "x_1d.fits": spectrumFits([1], cards) });
      const index = await page.buildIndex(dataset, "");
      assert.equal(index.spectra[0].time, time);
    });
  }

  it("spectra of one axis share one array of wavelengths; a table's are its own", async () => {
    const axis = [["CRVAL1", 4000], ["CDELT1", 2]];
    const table = Buffer.concat([emptyPrimary(), tableHdu([["WAVELENGTH", [5000, 5001]], ["FLUX", [1, 2]]])]);
    const { page, dataset } = await openSession({
      "a_1d.fits": spectrumFits([1, 2], axis), "b_1d.fits": spectrumFits([3, 4], axis), "c_1d.fits": table,
    });
    const [a, b, c] = (await page.buildIndex(dataset, "")).spectra;
    assert.equal(a.wavelength, b.wavelength);
    assert.deepEqual([a, b, c].map((item) => [...item.wavelength]), [[4000, 4002], [4000, 4002], [5000, 5001]]);
    assert.deepEqual([...c.flux], [1, 2]);
  });

  it("names equal by number value keep the listing order", async () => {
    const { page, dataset } = await openSession({ "x01_1d.fits": dated("2026-10-05T22:00:00"), "x1_1d.fits": dated("2026-10-05T22:00:00") });
    const listed = labels(dataset.spectro.get(""));
    const index = await page.buildIndex(dataset, "");
    assert.deepEqual(Array.from(index.spectra, (item) => item.spectro_name), listed);
  });

  it("without sky images or slit frames every match is null", async () => {
    const { page, dataset } = await openSession({ "obs_20261005_220100_1d.fits": spectrumFits([1]) });
    const [item] = (await page.buildIndex(dataset, "")).spectra;
    assert.deepEqual([item.sky, item.sky_name, item.slit, item.slit_name], [null, null, null, null]);
  });

  it("unusable files are listed as failures; the largest flux is the folder's", async () => {
    const { page, dataset, root } = await openSession({
      "a_1d.fits": spectrumFits([1, 40]),
      "b_1d.fits": spectrumFits([-3, 12]),
      "bad_1d.fits": "not a FITS file at all",
      "gone_1d.fits": spectrumFits([1]),
    });
    fs.rmSync(path.join(root, "gone_1d.fits"));
    const index = await page.buildIndex(dataset, "");
    assert.equal(index.spectra.length, 2);
    assert.equal(index.global_max_flux, 40);
    // A browser's handle has its own words for a file gone.
    const failed = [...index.failed].sort().map((line) => (options.handle ? line.split(": ")[0] : line));
    assert.deepEqual(failed, options.handle ? ["bad_1d.fits", "gone_1d.fits"] : [
      "bad_1d.fits: Not a FITS file (shorter than one 2880-byte block)",
      "gone_1d.fits: No such file or directory (os error 2)",
    ]);
  });

  it("a folder without a usable file: no spectra, all failed, largest flux 0", async () => {
    const { page, dataset } = await openSession({ "bad_1d.fits": "x" });
    const index = await page.buildIndex(dataset, "");
    assert.deepEqual([index.spectra.length, index.failed.length, index.global_max_flux], [0, 1, 0]);
  });

  it(`progress after every file, ${inFlight} reads at most at once`, async () => {
    // Enough files for every call out at once, and one short run at the end.
    const { page: sizes } = loadPage();
    const [batch, calls] = ["BATCH_FILES", "BATCHES_IN_FLIGHT"].map((name) => pageValue(sizes, name));
    const count = batch * calls + 12;
    const tree = {};
    for (let i = 0; i < count; i++) tree[`s${i}_1d.fits`] = spectrumFits([i]);
    tree["bad_1d.fits"] = "x";
    const { page, dataset, host } = await openSession(tree);
    const progress = [];
    const index = await page.buildIndex(dataset, "", (done, total) => progress.push([done, total]));
    assert.deepEqual(progress, Array.from({ length: count + 1 }, (_, i) => [i + 1, count + 1]));
    assert.equal(host.stats.mostReadsInFlight, pageValue(page, inFlight));
    assert.deepEqual([index.spectra.length, index.failed.length], [count, 1]);
    // Runs of the listing, in its order.
    const runs = host.stats.calls.filter((call) => call.command === "read_files").map((call) => call.names);
    if (!options.handle) assert.deepEqual(runs.flat(), labels(dataset.spectro.get("")));
    if (!options.handle) assert.deepEqual(runs.map((names) => names.length), [...Array(calls).fill(batch), 13]);
  });

  it("a file changed after the listing is read as it is now", async () => {
    const { page, dataset, root } = await openSession({ "a_1d.fits": spectrumFits([1, 2]) });
    fs.writeFileSync(path.join(root, "a_1d.fits"), spectrumFits([7, 8, 9]));
    const [item] = (await page.buildIndex(dataset, "")).spectra;
    assert.deepEqual(Array.from(item.flux), [7, 8, 9]);
  });

  it("getIndex builds once per folder; a second visit is immediate and silent", async () => {
    const { page, dataset, host } = await openSession({ "a_1d.fits": spectrumFits([1]), "b_1d.fits": spectrumFits([2]) });
    const progress = [];
    const first = await page.getIndex(dataset, "", (done) => progress.push(done));
    const reads = host.stats.calls.length;
    const again = await page.getIndex(dataset, "", (done) => progress.push(done));
    assert.equal(again, first);
    assert.deepEqual(progress, [1, 2]);
    assert.equal(host.stats.calls.length, reads);
  });

  it("two requests during one build build twice; the index kept is one of them", async () => {
    const { page, dataset, host } = await openSession({ "a_1d.fits": spectrumFits([1]) });
    const [one, two] = await Promise.all([page.getIndex(dataset, ""), page.getIndex(dataset, "")]);
    assert.notEqual(one, two);
    // Workers start at their own pace: there the two builds' reads need not overlap.
    assert.equal(options.workers ? host.stats.reads : host.stats.mostReadsInFlight, 2);
    assert.ok([one, two].includes(dataset.indexes.get("")));
  });
});

describe("building an index: a spectrum reader that stops", () => {
  // A worker that starts, then stops at the first files it is handed.
  class StoppingWorker {
    constructor() {
      setImmediate(() => this.onmessage({ data: { ready: true } }));
    }
    postMessage() {
      setImmediate(() => this.onerror({ message: "Uncaught RangeError: Array buffer allocation failed", preventDefault: () => {} }));
    }
    terminate() {}
  }

  it("fails the files it held and those after with its message, and the build ends", async () => {
    // More files than the first reads in flight: some come after the stop.
    const names = Array.from({ length: 12 }, (_, i) => `s${String(i).padStart(2, "0")}_1d.fits`);
    const root = writeTree(path.join(temporaryFolder(), "night1"), Object.fromEntries(names.map((name, i) => [name, spectrumFits([i])])));
    const { page } = loadPage({ Worker: StoppingWorker, MessageChannel });
    const dataset = page.createDataset("night1", await page.listHandleEntries(directoryHandle(root)));
    const progress = [];
    const index = await page.buildIndex(dataset, "", (done) => progress.push(done));
    assert.deepEqual([index.spectra.length, progress], [0, names.map((_, i) => i + 1)]);
    assert.deepEqual([...index.failed].sort(), names.map((name) => `${name}: Uncaught RangeError: Array buffer allocation failed`));
  });
});

describe("building an index: a read_files call that fails", () => {
  it("fails each of its files with the host's text, in listing order", async () => {
    const root = writeTree(path.join(temporaryFolder(), "night1"), { "a_1d.fits": spectrumFits([1]), "b_1d.fits": spectrumFits([2]) });
    const host = fakeHostBridge({ refuse: (command) => (command === "read_files" ? "refused: the call does not come from the viewer's own page" : undefined) });
    const { page } = loadPage({ hostBridge: host.bridge });
    const dataset = page.createDataset("night1", await page.listPathEntries(root));
    const progress = [];
    const index = await page.buildIndex(dataset, "", (done) => progress.push(done));
    const names = labels(dataset.spectro.get(""));
    assert.deepEqual(Array.from(index.failed), names.map((name) => name + ": refused: the call does not come from the viewer's own page"));
    assert.deepEqual([index.spectra.length, progress], [0, [1, 2]]);
  });
});



// ---- Per-session caches ----

describe("sky image URLs", () => {
  function skySession() {
    const loaded = loadPage();
    const counter = { reads: 0 };
    const entries = ["sky_20261005_220000.jpg", "sky_20261005_220100.jpg"].map((name) => entryFor(name, "jpeg", counter));
    return { ...loaded, counter, entries, dataset: loaded.page.createDataset("night", entries) };
  }

  it("one URL per entry, shared by requests made while it is being made", async () => {
    const { page, urls, dataset, entries, counter } = skySession();
    const [a, b] = await Promise.all([page.getSkyUrl(dataset, entries[0]), page.getSkyUrl(dataset, entries[0])]);
    assert.equal(a, b);
    assert.equal(await page.getSkyUrl(dataset, entries[0]), a);
    assert.notEqual(await page.getSkyUrl(dataset, entries[1]), a);
    assert.deepEqual([urls.made.length, counter.reads], [2, 2]);
  });

  it("a failed read is not kept: the next request reads again", async () => {
    const { page, dataset } = skySession();
    let reads = 0;
    const entry = { dir: "", name: "sky_20261005_220000.jpg", getFile: async () => (++reads === 1 ? Promise.reject(new Error("gone")) : new Blob(["j"])) };
    await assert.rejects(page.getSkyUrl(dataset, entry), { message: "gone" });
    await settle();
    assert.equal(dataset.skyUrls.size, 0);
    assert.match(await page.getSkyUrl(dataset, entry), /^blob:/);
    assert.equal(reads, 2);
  });

  const exif = [0xff, 0xe1, 0xff, 0xff, ...new Array(0xfffd).fill(0)];

  // head → the size read, and whether the image is refused before decoding
  const SIZES = [
    ["16000 × 16000, past a full 64 KiB segment", jpegHeadDeclaring({ width: 16000, height: 16000, before: exif }), [16000, 16000], true],
    ["a progressive 20000 × 6000", jpegHeadDeclaring({ width: 20000, height: 6000, frame: 0xc2 }), [20000, 6000], true],
    ["10000 × 10000, the limit itself", jpegHeadDeclaring({ width: 10000, height: 10000 }), [10000, 10000], false],
    ["fill bytes before the frame header", jpegHeadDeclaring({ width: 12000, height: 12000, before: [0xff, 0xff] }), [12000, 12000], true],
    ["a camera's 1920 × 1080", jpegHeadDeclaring({ width: 1920, height: 1080 }), [1920, 1080], false],
    ["no frame header before the image data", jpegHeadDeclaring({ width: 16000, height: 16000 }).filter((_, i) => i < 20 || i >= 39), null, false],
    ["no JPEG at all", new TextEncoder().encode("j"), null, false],
  ];
  for (const [name, head, size, refused] of SIZES) {
    it(`reads the declared size before decoding: ${name}`, async () => {
      const { page, dataset } = skySession();
      const found = page.jpegSize(head);
      assert.deepEqual(found && [found.width, found.height], size);
      const url = page.getSkyUrl(dataset, entryFor("sky_20261005_220000.jpg", head));
      if (!refused) {
        assert.match(await url, /^blob:/);
        return;
      }
      await assert.rejects(url, {
        name: "SkyImageTooLarge",
        message: `not shown: ${size[0]} × ${size[1]} pixels, more than the limit of 100 million`,
      });
    });
  }

  it("releasing the session revokes every URL, also one still being made", async () => {
    const { page, urls, dataset, entries } = skySession();
    const made = [await page.getSkyUrl(dataset, entries[0])];
    const gate = deferred();
    const slow = { dir: "", name: "sky_20261005_220200.jpg", getFile: () => gate.promise };
    const pending = page.getSkyUrl(dataset, slow);
    page.releaseDataset(dataset);
    assert.equal(dataset.skyUrls.size, 0);
    gate.resolve(new Blob(["late"]));
    made.push(await pending);
    await settle();
    assert.deepEqual(urls.revoked.sort(), made.sort());
  });
});

describe("slit previews", () => {
  // A small monochrome frame: renders in no time.
  const frame = imageUnit({ bitpix: 16, axes: [32, 16], values: Int16Array.from({ length: 512 }, (_, i) => i % 97), cards: [["BZERO", 32768]] });
  const slitName = (i) => `slit_20261005_2200${String(i).padStart(2, "0")}.fits`;

  function slitSession(count) {
    const loaded = loadPage();
    const counter = { reads: 0 };
    const entries = Array.from({ length: count }, (_, i) => entryFor(slitName(i), frame, counter));
    return { ...loaded, counter, entries, dataset: loaded.page.createDataset("night", entries) };
  }

  it("renders the frame into a preview", async () => {
    const { page, dataset, entries } = slitSession(1);
    const preview = await page.getSlitPreview(dataset, entries[0]);
    assert.deepEqual([preview.width, preview.height, preview.data.length], [32, 16, 32 * 16 * 4]);
  });

  it("the ninth frame drops the least recently used; a held one renders nothing new and becomes the most recent", async () => {
    const { page, dataset, entries, counter } = slitSession(10);
    for (let i = 0; i < 8; i++) await page.getSlitPreview(dataset, entries[i]);
    const held = dataset.slitPreviews.get(entries[0]);
    assert.equal(page.getSlitPreview(dataset, entries[0]), held);
    assert.equal(counter.reads, 8);
    await page.getSlitPreview(dataset, entries[8]);
    assert.deepEqual(labels(dataset.slitPreviews.keys()), [2, 3, 4, 5, 6, 7, 0, 8].map(slitName));
    assert.equal(pageValue(page, "SLIT_CACHE_SIZE"), 8);
  });

  it("requests during a rendering share it", async () => {
    const { page, dataset, entries, counter } = slitSession(1);
    const [a, b] = await Promise.all([page.getSlitPreview(dataset, entries[0]), page.getSlitPreview(dataset, entries[0])]);
    assert.equal(a, b);
    assert.equal(counter.reads, 1);
  });

  it("a failed rendering is forgotten and tried again at the next request", async () => {
    const { page, dataset } = slitSession(0);
    const counter = { reads: 0 };
    const broken = entryFor(slitName(1), "not a frame", counter);
    for (let attempt = 0; attempt < 2; attempt++) {
      await assert.rejects(page.getSlitPreview(dataset, broken), { message: "No image" });
      await settle();
      assert.equal(dataset.slitPreviews.size, 0);
    }
    assert.equal(counter.reads, 2);
  });

  it("a late failure does not evict a newer rendering of the same frame", async () => {
    const { page, dataset } = slitSession(0);
    const gate = deferred();
    let call = 0;
    const entry = { ...entryFor(slitName(1), frame), getBytes: () => (++call === 1 ? gate.promise : Promise.resolve(frame)) };
    const failing = page.getSlitPreview(dataset, entry);
    page.releaseDataset(dataset);
    const fresh = page.getSlitPreview(dataset, entry);
    await fresh;
    gate.reject(new Error("read failed"));
    await assert.rejects(failing, { message: "read failed" });
    await settle();
    assert.equal(dataset.slitPreviews.get(entry), fresh);
  });
});

// ---- A generated night, end to end ----

describe("a generated session, indexed end to end", () => {
  let root;
  let summary;
  before(() => {
    root = path.join(temporaryFolder(), "night-2026-10-05");
    summary = generateSession({ out: root, size: "small", seed: 3 });
  });
  after(() => fs.rmSync(path.dirname(root), { recursive: true, force: true }));

  async function indexes(source) {
    const host = fakeHostBridge();
    const { page } = loadPage({ hostBridge: host.bridge });
    const entries =
      source === "host" ? await page.listPathEntries(root)
        : source === "handle" ? await page.listHandleEntries(directoryHandle(root))
          : page.listFileListEntries(folderInputFiles(root));
    const dataset = page.createDataset(path.basename(root), entries);
    const result = {};
    for (const dir of dataset.dirs) result[dir] = await page.getIndex(dataset, dir);
    return { page, dataset, result };
  }

  it("every folder and file is where the generator put it", async () => {
    const { dataset, result } = await indexes("host");
    assert.deepEqual(Array.from(dataset.dirs), ["", "specinti"]);
    assert.deepEqual([dataset.sky.length, dataset.slit.length], [summary.sky, summary.slit]);
    for (const dir of dataset.dirs) {
      assert.equal(result[dir].spectra.length, summary.spectra[dir]);
      assert.equal(result[dir].failed.length, summary.unusable[dir]);
    }
    assert.deepEqual([...result.specinti.failed], ["@spectro-bad.fits: Not a FITS file"]);
    assert.deepEqual(Array.from(result[""].failed, (line) => line.split(": ").slice(1).join(": ")).sort(), [
      NO_SPECTRUM, "Not a FITS file (shorter than one 2880-byte block)", "Truncated FITS data",
    ]);
  });

  it("spectra in time order, each with the sky image and slit frame of its minute, the undated one last without", async () => {
    const { page, result } = await indexes("host");
    const undated = result[""].spectra.at(-1);
    assert.deepEqual([undated.spectro_name, undated.time, undated.sky, undated.slit], ["obs_manual_1d.fits", null, null, null]);
    for (const index of Object.values(result)) {
      let previous = -Infinity;
      for (const item of index.spectra.filter((spectrum) => spectrum !== undated)) {
        assert.ok(item.time >= previous, item.spectro_name);
        previous = item.time;
        for (const name of [item.sky_name, item.slit_name]) {
          assert.ok(Math.abs(page.timeFromFilename(name) - item.time) <= 60000, `${item.spectro_name} -> ${name}`);
        }
        assert.ok(Math.abs(item.wavelength[0] - 3800) < 1e-6 && Math.abs(item.wavelength[item.wavelength.length - 1] - 9000) < 1e-6);
      }
      assert.equal(index.global_max_flux, Math.max(...index.spectra.map((item) => item.max_flux)));
      assert.ok(index.global_max_flux > 0);
    }
  });

  it("the three sources give the same sequences", async () => {
    const names = ({ result }) => Object.fromEntries(Object.entries(result).map(([dir, index]) => [dir, Array.from(index.spectra, (item) => item.spectro_name)]));
    const byHost = names(await indexes("host"));
    assert.deepEqual(names(await indexes("handle")), byHost);
    assert.deepEqual(names(await indexes("files")), byHost);
  });

  it("a raw slit frame renders into a binned colour preview", async () => {
    const { page, dataset } = await indexes("host");
    const preview = await page.getSlitPreview(dataset, dataset.slit[0]);
    assert.deepEqual([preview.width, preview.height], [320, 180]);
  });

  // The strength of a line above the spectrum's sky (its median).
  function lineAbove(item, center) {
    const sorted = Float64Array.from(item.flux).sort();
    let peak = -Infinity;
    item.wavelength.forEach((lambda, i) => {
      if (Math.abs(lambda - center) < 10) peak = Math.max(peak, item.flux[i]);
    });
    return peak - sorted[sorted.length >> 1];
  }

  it("spectra are calibrated: a sky of a few units, bright lines of tens at the substorm, and the night rises and falls", async () => {
    const { result } = await indexes("host");
    const spectra = result[""].spectra.filter((item) => item.time !== null);
    for (const item of spectra) {
      const sky = Float64Array.from(item.flux).sort()[item.flux.length >> 1];
      assert.ok(sky > 0.5 && sky < 5, `${item.spectro_name}: the sky at ${sky}, not a few units`);
    }
    const green = spectra.map((item) => lineAbove(item, 5577));
    const peak = green.indexOf(Math.max(...green));
    const quarter = Math.floor(spectra.length / 4);
    // A quiet evening within the zoomed plot, a substorm that brightens
    // within a minute, and a night that fades again.
    assert.ok(Math.max(...green.slice(0, quarter)) < 6.5, "the quiet evening's green line stays within the zoomed plot");
    assert.ok(green[peak] > 30 && lineAbove(spectra[peak], 4278) > 10, "the substorm's lines reach tens of units");
    assert.ok(peak > quarter && peak < 3 * quarter, `the substorm at frame ${peak} of ${spectra.length}`);
    assert.ok(green[peak] > 3 * green[peak - 3], "the breakup brightens within a minute");
    assert.ok(Math.max(...green.slice(-quarter)) < green[peak] / 3, "the night fades again");
    // The full plot's axis keeps its default height.
    for (const index of Object.values(result)) assert.ok(index.global_max_flux + 5 <= 65, `largest value ${index.global_max_flux}`);
  });

  it("the sky image and the slit frame of the brightest spectrum are the night's brightest", async () => {
    const { page, result } = await indexes("host");
    const spectra = result[""].spectra.filter((item) => item.time !== null);
    const brightest = spectra.reduce((best, item) => (lineAbove(item, 5577) > lineAbove(best, 5577) ? item : best));
    // Aurora is green in the sky camera; twilight is blue.
    const skyGreen = (name) => {
      const { data } = jpeg.decode(fs.readFileSync(path.join(root, name)));
      let excess = 0;
      for (let o = 0; o < data.length; o += 4) excess += data[o + 1] - data[o + 2];
      return excess;
    };
    // The frame cut short while it was written cannot be read: it has no level.
    const slitLevel = (name) => {
      const bytes = new Uint8Array(fs.readFileSync(path.join(root, name)));
      try {
        return page.readFitsImage(bytes, page.readFitsHdus(bytes)[0]).reduce((sum, value) => sum + value, 0);
      } catch {
        return -Infinity;
      }
    };
    const brightestOf = (names, brightness) => {
      const levels = names.map(brightness);
      return names[levels.indexOf(Math.max(...levels))];
    };
    const images = (pattern) => fs.readdirSync(root).filter((name) => pattern.test(name));
    assert.equal(brightestOf(images(/^sky_\d{8}_\d{6}\.jpg$/), skyGreen), brightest.sky_name);
    assert.equal(brightestOf(images(/^slit_\d{8}_\d{6}\.fits$/), slitLevel), brightest.slit_name);
  });

  it("the generator is deterministic for a seed", () => {
    const bytes = (seed) => Buffer.concat(mainSpectra("small", seed).map((file) => file.bytes));
    assert.ok(bytes(3).equals(bytes(3)));
    assert.ok(!bytes(3).equals(bytes(4)));
  });
});
