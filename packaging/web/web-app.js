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
  navigator.serviceWorker.register("service-worker.js").catch((error) => {
    console.warn("Could not keep the viewer for use offline:", error);
  });
}

setUpWebApplication();
