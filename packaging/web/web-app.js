// Served from a web server, the viewer is a web application: it links its
// manifest, and keeps its own files for use without the network
// (service-worker.js). Opened from disk there is no server to be without,
// and browsers refuse a manifest there; the desktop host carries the files
// itself.
function setUpWebApplication() {
  const served = location.protocol === "https:" || location.protocol === "http:";
  if (!served || window.hostBridge) return;
  const manifest = document.createElement("link");
  manifest.rel = "manifest";
  manifest.href = "manifest.webmanifest";
  document.head.append(manifest);
  if ("serviceWorker" in navigator) window.addEventListener("load", registerServiceWorker);
}

function registerServiceWorker() {
  navigator.serviceWorker.addEventListener("message", (event) => {
    if (event.data && typeof event.data.notKept === "string") tellNotKeptOnce(event.data.notKept);
  });
  navigator.serviceWorker.startMessages();
  navigator.serviceWorker.register("service-worker.js").catch((error) => {
    console.warn("Could not keep the viewer for use offline:", error);
  });
}

// A server that refuses one of the viewer's files (a type it does not know,
// such as the manifest's) leaves no copy for use offline: the welcome screen
// says so, once, and why.
function tellNotKeptOnce(reason) {
  console.warn("Could not keep the viewer for use offline:", reason);
  if (document.getElementById("offline-note")) return;
  const note = document.createElement("p");
  note.id = "offline-note";
  note.className = "welcome-hint";
  note.textContent = `The viewer is not kept for use offline: the server did not give every file (${reason}). ` +
    "It works while the server can be reached.";
  document.querySelector(".welcome-box").append(note);
}

setUpWebApplication();
