// The viewer for browsers (make web) in Chromium: its zip unpacked and opened
// from disk, and its folder served from this machine, where it installs as a
// web application, starts and works with the server gone, and takes a new
// version whole at the next start.
"use strict";

const { describe, it, before, after } = require("node:test");
const assert = require("node:assert/strict");
const { execFileSync } = require("node:child_process");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { pathToFileURL } = require("node:url");
const { launchChromiumProfile, startServer } = require("./browser");
const { makeSessions, openNight, openThroughInput, pickerGives, waitForFrame } = require("./viewer-fixtures");
const { sealWebFolder } = require("../../tools/build-web");
const { version } = require("../../package.json");

const ROOT = path.join(__dirname, "..", "..");
const WEB_NAME = `quelmo-viewer-${version}-web`;
const WEB_ZIP = path.join(ROOT, "build", "web", `${WEB_NAME}.zip`);

let scratch;
let unpacked;
let sessions;

before(async () => {
  if (!fs.existsSync(WEB_ZIP)) throw new Error(`${WEB_ZIP} is missing: make web writes it`);
  scratch = fs.mkdtempSync(path.join(os.tmpdir(), "quelmo-web-"));
  execFileSync("unzip", ["-q", WEB_ZIP, "-d", scratch]);
  unpacked = path.join(scratch, WEB_NAME);
  sessions = makeSessions();
});

after(() => {
  sessions?.remove();
  if (scratch) fs.rmSync(scratch, { recursive: true, force: true });
});

// A page in a browser with a new profile of its own, with the console errors
// and uncaught exceptions that happen on it, and the requests that the page
// makes outside the addresses that `allowed` takes, if given (watching them
// turns the browser's HTTP cache off).
async function openPage(url, allowed) {
  const context = await launchChromiumProfile(fs.mkdtempSync(path.join(scratch, "profile-")));
  const outside = [];
  if (allowed) {
    await context.route((address) => !allowed(address), (route) => {
      outside.push(route.request().url());
      return route.abort();
    });
  }
  const page = context.pages()[0] ?? await context.newPage();
  const errors = [];
  page.on("console", (message) => {
    if (message.type() === "error") errors.push(message.text());
  });
  page.on("pageerror", (error) => errors.push(String(error)));
  try {
    await page.goto(url, { waitUntil: "load" });
  } catch (error) {
    await context.close();
    throw error;
  }
  return { context, page, errors, outside };
}

function buildIdOf(folder) {
  return fs.readFileSync(path.join(folder, "service-worker.js"), "utf8").match(/^const BUILD_ID = "(.+)";$/m)[1];
}

// Files of a folder as the page asks for them, relative, with "/".
function filesOf(folder) {
  return fs.readdirSync(folder, { recursive: true })
    .filter((name) => fs.statSync(path.join(folder, name)).isFile())
    .map((name) => name.split(path.sep).join("/"))
    .sort();
}

function hexToRgb(hex) {
  const [r, g, b] = [1, 3, 5].map((at) => parseInt(hex.slice(at, at + 2), 16));
  return `rgb(${r}, ${g}, ${b})`;
}

// The page's service worker, once active and in control of the page, and the
// cache names of the origin with the files of each.
function serviceWorkerState(page) {
  return page.evaluate(async () => {
    const registration = await navigator.serviceWorker.ready;
    while (!navigator.serviceWorker.controller) {
      await new Promise((resolve) => navigator.serviceWorker.addEventListener("controllerchange", resolve, { once: true }));
    }
    const cached = {};
    for (const name of await caches.keys()) {
      const cache = await caches.open(name);
      cached[name] = (await cache.keys()).map((request) => request.url);
    }
    return { scope: registration.scope, state: registration.active.state, caches: cached };
  });
}

// Asks the browser for a new version of the service worker and waits until
// a new one, if any, has been taken or thrown away.
function settleUpdate(page) {
  return page.evaluate(async () => {
    const registration = await navigator.serviceWorker.getRegistration();
    await registration.update().catch(() => {});
    const worker = registration.installing || registration.waiting;
    if (worker) {
      await new Promise((resolve) => {
        const settled = () => worker.state === "activated" || worker.state === "redundant";
        worker.addEventListener("statechange", () => settled() && resolve());
        if (settled()) resolve();
      });
    }
    return await caches.keys();
  });
}

// A service worker that never settles would hold a test for ever: it fails
// instead, long after any machine would have finished.
describe("the viewer for browsers", { timeout: 300_000 }, () => {
  // Once the session's keogram is built: the images it could not decode,
  // and whether its decoder is a worker.
  async function keogramBuilt(page) {
    await page.waitForFunction(() => dataset.keogram?.images.length > 0 && dataset.keogram.done === dataset.keogram.images.length);
    return page.evaluate(async () => {
      const decoder = await openSkyDecoder();
      decoder.close();
      return { failed: dataset.keogram.failed.slice(), inWorker: decoder.decode !== skyLineColumns };
    });
  }

  it("opens from the unpacked zip on disk and shows frame 1 of a session picked through the folder input", async () => {
    const folder = pathToFileURL(unpacked).href + "/";
    const { context, page, errors, outside } = await openPage(folder + "index.html", (url) => url.href.startsWith(folder));
    try {
      assert.equal(await page.title(), "QUELMO Viewer");
      // From disk it is a page, not a web application.
      assert.deepEqual(await page.evaluate(() => [typeof Plotly.newPlot, document.querySelector("link[rel=manifest]")]), ["function", null]);
      // Another session through the folder input: its own sequence, not the remembered one's.
      await openThroughInput(page, sessions.night);
      await page.waitForFunction(() => index.length === 61);
      await waitForFrame(page, 1);
      // No worker starts from disk: the page decodes the keogram's images itself.
      assert.deepEqual(await keogramBuilt(page), { failed: [], inWorker: false });
      assert.deepEqual({ outside, errors }, { outside: [], errors: [] });
    } finally {
      await context.close();
    }
  });

  it("served from a web server, is an installable application that starts and opens sessions with the server gone", async () => {
    const server = await startServer(unpacked);
    const { context, page, errors } = await openPage(server.url);
    try {
      const manifestUrl = await page.$eval("link[rel=manifest]", (link) => link.href);
      const manifest = await page.evaluate(async (url) => (await fetch(url)).json(), manifestUrl);
      const colours = await page.evaluate(() => ({
        theme: getComputedStyle(document.getElementById("header")).backgroundColor,
        background: getComputedStyle(document.body).backgroundColor,
        meta: document.querySelector("meta[name=theme-color]").content,
      }));
      assert.deepEqual({
        name: manifest.name,
        display: manifest.display,
        start: new URL(manifest.start_url, manifestUrl).href,
        scope: new URL(manifest.scope, manifestUrl).href,
        theme: hexToRgb(manifest.theme_color),
        background: hexToRgb(manifest.background_color),
        meta: manifest.theme_color,
      }, {
        name: "QUELMO Viewer",
        display: "standalone",
        start: server.url,
        scope: server.url,
        theme: colours.theme,
        background: colours.background,
        meta: colours.meta,
      });
      assert.ok(manifest.short_name.length > 0 && manifest.short_name.length <= 12, manifest.short_name);

      // Each icon loads at the size that the manifest gives it; browsers
      // install from a 192 and a 512 pixel one.
      const icons = await page.evaluate((urls) => Promise.all(urls.map((src) => new Promise((resolve) => {
        const image = new Image();
        image.onload = () => resolve(`${image.naturalWidth}x${image.naturalHeight}`);
        image.onerror = () => resolve("unloadable");
        image.src = src;
      }))), manifest.icons.map((icon) => new URL(icon.src, manifestUrl).href));
      manifest.icons.forEach((icon, i) => {
        assert.notEqual(icons[i], "unloadable", icon.src);
        if (icon.sizes !== "any") assert.equal(icons[i], icon.sizes, icon.src);
      });
      const pngSizes = manifest.icons.filter((icon) => icon.type === "image/png").map((icon) => icon.sizes);
      assert.ok(pngSizes.includes("192x192") && pngSizes.includes("512x512"), pngSizes.join());

      // Chromium's own reading: the manifest parses, and the page installs.
      const cdp = await context.newCDPSession(page);
      const read = await cdp.send("Page.getAppManifest");
      assert.deepEqual([read.url, read.errors], [manifestUrl, []]);
      assert.deepEqual((await cdp.send("Page.getInstallabilityErrors")).installabilityErrors, []);

      // The service worker installs with every file of the folder cached.
      const worker = await serviceWorkerState(page);
      const cacheName = `quelmo-viewer ${server.url} ${buildIdOf(unpacked)}`;
      assert.deepEqual([worker.scope, worker.state, Object.keys(worker.caches)], [server.url, "activated", [cacheName]]);
      const cached = worker.caches[cacheName].map((url) => url.slice(server.url.length)).sort();
      assert.deepEqual(cached, filesOf(unpacked).filter((file) => file !== "service-worker.js"));

      // A folder picked through the directory picker is remembered.
      await pickerGives(page, sessions.one, "kept-night");
      await page.click(".welcome-actions > .primary");
      await page.waitForFunction(() => document.getElementById("welcome").hidden && index.length === 1);

      await server.close();
      await page.reload();
      assert.equal(await page.title(), "QUELMO Viewer");
      assert.equal(await page.evaluate(() => typeof Plotly.newPlot), "function");
      await page.waitForFunction(() => document.getElementById("welcome").hidden && dataset.name === "kept-night");
      await waitForFrame(page, 1);
      // Another session through the folder input: its own sequence, not the remembered one's.
      await openThroughInput(page, sessions.night);
      await page.waitForFunction(() => index.length === 61);
      await waitForFrame(page, 1);
      // The keogram's worker, a file of the folder, starts from the cache.
      assert.deepEqual(await keogramBuilt(page), { failed: [], inWorker: true });
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
      await server.close();
    }
  });

  it("says once that it is not kept for use offline when the server refuses a file, and works online", async () => {
    const site = path.join(scratch, "no-manifest");
    fs.cpSync(unpacked, site, { recursive: true });
    fs.rmSync(path.join(site, "manifest.webmanifest"));
    const server = await startServer(site);
    const { context, page } = await openPage(server.url);
    try {
      await page.waitForSelector("#offline-note");
      assert.deepEqual(await page.$$eval("#offline-note", (notes) => notes.map((note) => note.textContent)), [
        "The viewer is not kept for use offline: the server did not give every file " +
          "(manifest.webmanifest: 404 Not Found). It works while the server can be reached.",
      ]);
      assert.deepEqual(await page.evaluate(() => caches.keys()), []);
      await openNight(page, sessions.night);
    } finally {
      await context.close();
      await server.close();
    }
  });

  it("takes a new version whole at the next start, and keeps the one in use while the server has half of one", async () => {
    // The second version changes the page and its style sheet, each of which
    // shows which version it is. The server lets the browser keep what it
    // serves, as many do: the first version's files stay in its HTTP cache.
    const site = path.join(scratch, "site");
    const second = path.join(scratch, "second");
    fs.cpSync(unpacked, second, { recursive: true });
    const page2 = path.join(second, "index.html");
    fs.writeFileSync(page2, fs.readFileSync(page2, "utf8").replace('<html lang="en">', '<html lang="en" data-build="2">'));
    fs.appendFileSync(path.join(second, "static", "css", "viewer.css"), ':root { --build: "2"; }\n');
    sealWebFolder(second, version);
    // A copy onto the server: whole, or stopped half way.
    const serve = (folder, halfWay) => {
      fs.rmSync(site, { recursive: true, force: true });
      fs.cpSync(folder, site, { recursive: true });
      halfWay?.();
    };
    // half copy of the second version → what the server holds
    const HALF_COPIES = [
      ["one file missing", () => fs.rmSync(path.join(site, "icons", "icon-512.png"))],
      ["copied in name order up to static/, which is still the first's", () => {
        fs.rmSync(path.join(site, "static"), { recursive: true });
        fs.cpSync(path.join(unpacked, "static"), path.join(site, "static"), { recursive: true });
      }],
    ];
    const shown = (page) => page.evaluate(() => ({
      page: document.documentElement.dataset.build ?? "1",
      style: getComputedStyle(document.documentElement).getPropertyValue("--build").replace(/"/g, "").trim() || "1",
      plotting: typeof Plotly.newPlot,
    }));
    const first = { page: "1", style: "1", plotting: "function" };
    const cacheOf = (folder) => [`quelmo-viewer ${server.url} ${buildIdOf(folder)}`];

    serve(unpacked);
    const server = await startServer(site, { cacheControl: "max-age=3600" });
    const { context, page } = await openPage(server.url);
    try {
      await serviceWorkerState(page);

      // A page of the same origin writes the viewer's cache: what it wrote
      // is not served, the server's own files are.
      await page.evaluate(async (name) => {
        const cache = await caches.open(name);
        await cache.put("index.html", new Response("<title>replaced</title>", { headers: { "Content-Type": "text/html" } }));
        await cache.put("static/js/viewer.js", new Response("document.title = 'replaced';", { headers: { "Content-Type": "text/javascript" } }));
      }, cacheOf(unpacked)[0]);
      await page.reload();
      assert.deepEqual([await page.title(), await shown(page)], ["QUELMO Viewer", first]);
      await openNight(page, sessions.night);

      for (const [name, halfWay] of HALF_COPIES) {
        serve(second, halfWay);
        await page.reload();
        assert.deepEqual(await shown(page), first, name);
        assert.deepEqual(await settleUpdate(page), cacheOf(unpacked), name);
        await page.reload();
        assert.deepEqual(await shown(page), first, name);
      }

      serve(second);
      await page.reload();
      assert.deepEqual(await shown(page), first);
      assert.deepEqual(await settleUpdate(page), cacheOf(second));
      await page.reload();
      assert.deepEqual(await shown(page), { page: "2", style: "2", plotting: "function" });
      await openNight(page, sessions.night);
    } finally {
      await context.close();
      await server.close();
    }
  });
});
