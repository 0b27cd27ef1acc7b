// Keeps one version of the viewer's files in a cache of its own, so that the
// viewer starts and works without the network. A new version is fetched whole
// into a new cache before it takes over; the cache of the version before is
// deleted only then, so a start never mixes the files of two versions.
//
// tools/build-web.js puts BUILD_ID (the version and a digest of the files)
// and CACHED_FILES (every file of the folder) in front of this script.

// Two copies of the viewer under one web server keep apart by their scope.
const CACHE_PREFIX = "quelmo-viewer " + self.registration.scope + " ";
const CACHE_NAME = CACHE_PREFIX + BUILD_ID;

// A version takes over as soon as all of it is cached: the pages open then
// hold every file they need already, and the next start shows it.
self.addEventListener("install", (event) => {
  event.waitUntil(cacheAllFiles().then(() => self.skipWaiting()));
});

self.addEventListener("activate", (event) => {
  event.waitUntil(deleteOtherVersions().then(() => self.clients.claim()));
});

self.addEventListener("fetch", (event) => {
  if (event.request.method !== "GET") return;
  event.respondWith(cachedOrFetched(event.request));
});

// Every file is fetched, past the browser's own HTTP cache that may still
// hold the version before, before the cache is made: a server half way
// through an update leaves no cache behind; the install fails, and the
// browser tries again at the next start.
async function cacheAllFiles() {
  const responses = await Promise.all(CACHED_FILES.map(fetchWhole));
  const cache = await caches.open(CACHE_NAME);
  try {
    await Promise.all(CACHED_FILES.map((file, i) => cache.put(file, responses[i])));
  } catch (error) {
    await caches.delete(CACHE_NAME);
    throw error;
  }
}

// The body is read at once: an unread one holds its connection, and the
// fetches after it would wait for ever.
async function fetchWhole(file) {
  const response = await fetch(file, { cache: "reload" });
  if (!response.ok) throw new Error(`${response.url}: ${response.status} ${response.statusText}`);
  const { status, statusText, headers } = response;
  return new Response(await response.blob(), { status, statusText, headers });
}

async function deleteOtherVersions() {
  const names = await caches.keys();
  const others = names.filter((name) => name.startsWith(CACHE_PREFIX) && name !== CACHE_NAME);
  await Promise.all(others.map((name) => caches.delete(name)));
}

// The folder's own address (the start address) shows the page.
async function cachedOrFetched(request) {
  const cache = await caches.open(CACHE_NAME);
  const bare = request.url.split(/[?#]/)[0];
  const key = request.mode === "navigate" && bare === self.registration.scope ? "index.html" : request;
  return (await cache.match(key, { ignoreSearch: true })) || fetch(request);
}
