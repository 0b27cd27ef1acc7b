// Run in the page of a program started on a generated session folder, as
// the body of an async function, with `session` = { folder, summary } (the
// folder's absolute path and the generator's summary). Waits, on the page's
// own events, until the page shows the session, and returns what differs
// from what it should show: an empty list when all is as it should be.
// A session with dated sky images is shown once its keogram is built too.

const loaded = new Promise((resolve) => {
  if (document.readyState === "complete") resolve();
  else addEventListener("load", resolve, { once: true });
});

const differences = [];
function expectSame(what, seen, wanted) {
  if (seen !== wanted) {
    differences.push(`${what}: ${JSON.stringify(seen)}, expected ${JSON.stringify(wanted)}`);
  }
}

// Resolves once `ready()` holds, checked again at each change of the page.
function once(ready) {
  return new Promise((resolve) => {
    const observer = new MutationObserver(check);
    function check() {
      if (!ready()) return;
      observer.disconnect();
      resolve();
    }
    observer.observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
    check();
  });
}

// Frame 1 is shown: both plots hold its points (they are made, blank, at
// the start) and the slit inset is up to date.
const byId = (id) => document.getElementById(id);
const drawsPoints = (id) => (byId(id).data?.[0]?.y?.length ?? 0) > 1;
const firstFrameShown = () =>
  byId("frame-jump").value === "1" &&
  drawsPoints("spectrum-full") && drawsPoints("spectrum-zoom") &&
  !byId("slit-panel").classList.contains("stale");

await loaded;
expectSame("the page", document.title, "QUELMO Viewer");
expectSame("the plotting library", typeof window.Plotly?.newPlot, "function");
expectSame("hostBridge.launchFolder", hostBridge.launchFolder, session.folder);
await once(firstFrameShown);
// The keogram over the overview is complete (its sky images all read).
await once(() => byId("overview-keogram").getAttribute("aria-busy") === "false");
expectSame("the frame count", byId("frame-count").textContent, `/ ${session.summary.spectra[""]}`);
expectSame("the skipped files in the info line",
  byId("info").textContent.endsWith(`${session.summary.unusable[""]} unreadable file(s) skipped`), true);
expectSame("the remembered folder", localStorage.getItem("quelmo-viewer.last-folder"), session.folder);
return differences;
