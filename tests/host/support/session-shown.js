// Run in the page of a program started on a generated session folder, as
// the body of an async function, with `session` = { folder, summary } (the
// folder's absolute path and the generator's summary). Waits, on the page's
// own events, until the page shows the session, and returns what differs
// from what it should show: an empty list when all is as it should be.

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

await loaded;
expectSame("the page", document.title, "QUELMO Viewer");
expectSame("the plotting library", typeof window.Plotly?.newPlot, "function");
expectSame("hostBridge.launchFolder", hostBridge.launchFolder, session.folder);
return differences;
