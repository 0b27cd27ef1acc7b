// Keeps one version of the viewer's files in a cache of its own, so that the
// viewer starts and works without the network. A new version is fetched whole
// into a new cache before it takes over; the cache of the version before is
// deleted only then, so a start never mixes the files of two versions.
//
// tools/build-web.js puts BUILD_ID (the version and a digest of the files)
// and FILE_DIGESTS (every file of the folder with the SHA-256 of its bytes,
// in hex) in front of this script. A file is cached and served only when its
// bytes are those: a server that holds half of a new version (copied in name
// order, the new service worker before the old static/) cannot make a mixed
// cache, and a page of the same origin that writes the cache cannot replace
// the viewer's code.

// Two copies of the viewer under one web server keep apart by their scope.
const CACHE_PREFIX = "quelmo-viewer " + self.registration.scope + " ";
const CACHE_NAME = CACHE_PREFIX + BUILD_ID;
const CACHED_FILES = Object.keys(FILE_DIGESTS);

// A version takes over as soon as all of it is cached: the pages open then
// hold every file they need already, and the next start shows it.
self.addEventListener("install", (event) => {
  event.waitUntil(cacheAllFiles().then(() => self.skipWaiting(), tellNotKept));
});

self.addEventListener("activate", (event) => {
  event.waitUntil(deleteOtherVersions().then(() => self.clients.claim()));
});

self.addEventListener("fetch", (event) => {
  if (event.request.method !== "GET") return;
  const file = folderFileOf(event.request);
  if (file !== null) event.respondWith(verifiedFile(file));
});

// Every file is fetched, past the browser's own HTTP cache that may still
// hold the version before, and checked before the cache is made: a server
// half way through an update leaves no cache behind; the install fails, and
// the browser tries again at the next start.
async function cacheAllFiles() {
  const responses = await Promise.all(CACHED_FILES.map(fetchVerified));
  const cache = await caches.open(CACHE_NAME);
  try {
    await Promise.all(CACHED_FILES.map((file, i) => cache.put(file, responses[i])));
  } catch (error) {
    await caches.delete(CACHE_NAME);
    throw error;
  }
}

// The pages that are open hear why, when there is no copy for use offline
// at all (a version in use stays in use); the install fails all the same.
async function tellNotKept(error) {
  if (!self.registration.active) {
    const pages = await self.clients.matchAll({ type: "window", includeUncontrolled: true });
    for (const page of pages) page.postMessage({ notKept: String(error && error.message ? error.message : error) });
  }
  throw error;
}

async function sha256Hex(bytes) {
  const digest = new Uint8Array(await crypto.subtle.digest("SHA-256", bytes));
  return Array.from(digest, (byte) => byte.toString(16).padStart(2, "0")).join("");
}

// A response of `file` made from its bytes, when they are this version's.
async function responseIfTheFile(file, response) {
  const bytes = await response.arrayBuffer();
  if ((await sha256Hex(bytes)) !== FILE_DIGESTS[file]) return null;
  const { status, statusText, headers } = response;
  return new Response(bytes, { status, statusText, headers });
}

// The body is read at once: an unread one holds its connection, and the
// fetches after it would wait for ever.
async function fetchVerified(file) {
  const response = await fetch(file, { cache: "reload" });
  if (!response.ok) throw new Error(`${file}: ${response.status} ${response.statusText}`);
  const verified = await responseIfTheFile(file, response);
  if (!verified) throw new Error(`${file}: not the file of this version`);
  return verified;
}

// The folder's file that a request asks for (the folder's own address, the
// start address, shows the page), or null for anything else.
function folderFileOf(request) {
  const bare = request.url.split(/[?#]/)[0];
  const scope = self.registration.scope;
  if (!bare.startsWith(scope)) return null;
  const file = bare === scope ? "index.html" : bare.slice(scope.length);
  return Object.hasOwn(FILE_DIGESTS, file) ? file : null;
}

async function deleteOtherVersions() {
  const names = await caches.keys();
  const others = names.filter((name) => name.startsWith(CACHE_PREFIX) && name !== CACHE_NAME);
  await Promise.all(others.map((name) => caches.delete(name)));
}

// The cached copy when it is whole; else the server's, when it is this
// version's, and it replaces what the cache held. Nothing else is served
// under the file's name.
async function verifiedFile(file) {
  const cache = await caches.open(CACHE_NAME);
  const cached = await cache.match(file);
  const whole = cached && (await responseIfTheFile(file, cached));
  if (whole) return whole;
  try {
    const fetched = await fetchVerified(file);
    await cache.put(file, fetched.clone());
    return fetched;
  } catch (error) {
    return Response.error();
  }
}
