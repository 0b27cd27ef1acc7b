// Shared harness for the browser tests: serves dist/ over HTTP on the loopback
// interface and drives Debian's Chromium through playwright-core.
"use strict";

const fs = require("node:fs");
const http = require("node:http");
const path = require("node:path");
const { chromium } = require("playwright-core");

const ROOT = path.join(__dirname, "..", "..");
const DIST = path.join(ROOT, "dist");
// The build bundles the plotting library into dist/ (make build).
const PLOTLY_BUNDLE = path.join(DIST, "static", "vendor", "plotly.min.js");

const CHROMIUM_PATH = "/usr/bin/chromium";
const CHROMIUM_ARGS = [
  "--no-sandbox",
  "--disable-gpu",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
  "--no-first-run",
];

const CONTENT_TYPES = {
  ".html": "text/html; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".json": "application/json",
  ".webmanifest": "application/manifest+json",
  ".svg": "image/svg+xml",
  ".png": "image/png",
  ".jpg": "image/jpeg",
  ".jpeg": "image/jpeg",
  ".fits": "application/fits",
};

function contentType(file) {
  return CONTENT_TYPES[path.extname(file).toLowerCase()] || "application/octet-stream";
}

// The file that answers a request path, or null when there is none.
function resolveFile(root, urlPath) {
  let relative;
  try {
    relative = decodeURIComponent(urlPath);
  } catch {
    return null;
  }
  if (relative.endsWith("/")) relative += "index.html";
  const file = path.join(root, relative);
  if (!file.startsWith(root + path.sep)) return null;
  if (fs.existsSync(file) && fs.statSync(file).isFile()) return file;
  return null;
}

// Serves root (dist/ by default) on 127.0.0.1 at an ephemeral port, with
// answers that browsers may not keep unless cacheControl says otherwise.
function startServer(root = DIST, { cacheControl = "no-store" } = {}) {
  root = path.resolve(root);
  const server = http.createServer((request, response) => {
    const file = resolveFile(root, new URL(request.url, "http://localhost").pathname);
    if (!file) {
      response.writeHead(404, { "Content-Type": "text/plain; charset=utf-8" });
      response.end("Not found");
      return;
    }
    response.writeHead(200, { "Content-Type": contentType(file), "Cache-Control": cacheControl });
    fs.createReadStream(file).pipe(response);
  });
  return new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      resolve({
        url: `http://127.0.0.1:${server.address().port}/`,
        close: () => new Promise((done) => {
          server.closeAllConnections();
          server.close(done);
        }),
      });
    });
  });
}

function launchChromium() {
  return chromium.launch({ executablePath: CHROMIUM_PATH, args: CHROMIUM_ARGS, headless: true });
}

// A browser with a profile of its own in userDataDir, as a user's is: only
// there will Chromium install a web application.
function launchChromiumProfile(userDataDir, { width = 1440, height = 900 } = {}) {
  return chromium.launchPersistentContext(userDataDir, {
    executablePath: CHROMIUM_PATH, args: CHROMIUM_ARGS, headless: true, viewport: { width, height },
  });
}

// Starts the server and the browser together. openPage gives a fresh page at
// a viewport, loaded, with what went wrong on it:
//   errors:   console errors and uncaught exceptions, as { text, url }, other
//             than the failed loads listed below
//   notFound: URLs that the server answered with 404
//   offsite:  URLs outside the test server that the page tried to load; they
//             are refused, as the desktop host refuses them
async function startViewer({ root = DIST } = {}) {
  if (root === DIST && !fs.existsSync(PLOTLY_BUNDLE)) {
    throw new Error(`${PLOTLY_BUNDLE} is missing: the build bundles it (make build)`);
  }
  const server = await startServer(root);
  let browser;
  try {
    browser = await launchChromium();
  } catch (error) {
    await server.close();
    throw error;
  }

  async function openPage({ width = 1440, height = 900, pathname = "index.html", deviceScaleFactor = 1 } = {}) {
    const context = await browser.newContext({ viewport: { width, height }, deviceScaleFactor });
    const page = await context.newPage();
    const errors = [];
    const notFound = [];
    const offsite = [];
    await context.route((url) => !url.href.startsWith(server.url), (route) => {
      offsite.push(route.request().url());
      return route.abort();
    });
    page.on("console", (message) => {
      const url = message.location().url;
      const listed = notFound.includes(url) || offsite.includes(url);
      if (message.type() === "error" && !listed) errors.push({ text: message.text(), url });
    });
    page.on("pageerror", (error) => errors.push({ text: String(error.stack || error), url: "" }));
    page.on("response", (response) => {
      if (response.status() === 404) notFound.push(response.url());
    });
    await page.goto(server.url + pathname, { waitUntil: "load" });
    return { page, errors, notFound, offsite, close: () => context.close() };
  }

  return {
    url: server.url,
    browser,
    openPage,
    close: async () => {
      await browser.close();
      await server.close();
    },
  };
}

module.exports = { DIST, startServer, launchChromium, launchChromiumProfile, startViewer };
