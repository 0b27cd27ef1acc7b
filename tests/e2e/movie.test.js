// The movie of the night in Chromium: the engine's own encoder and the
// bundled muxer, read back by Debian's ffprobe; a cancelled movie saves
// nothing, and the viewer is left as it was.
"use strict";

const { describe, it } = require("node:test");
const assert = require("node:assert/strict");
const { execFileSync } = require("node:child_process");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { useViewerOnSessions, withNightOpen, catchSavedFiles } = require("./viewer-fixtures");

const shared = useViewerOnSessions();
const withNight = (body, options) => withNightOpen(shared, body, options);

// What ffprobe reads of a movie's video stream, its frames counted.
function probedMovie(bytes, extension) {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), "quelmo-movie-"));
  try {
    const file = path.join(folder, "movie" + extension);
    fs.writeFileSync(file, Buffer.from(bytes));
    const output = execFileSync("ffprobe", ["-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
      "stream=codec_name,width,height,r_frame_rate,nb_read_frames", "-of", "json", file], { encoding: "utf8" });
    return JSON.parse(output).streams[0];
  } finally {
    fs.rmSync(folder, { recursive: true, force: true });
  }
}

const VIEWER_STATE = `({ frame: current, playing, zoom: byId("spectrum-zoom").layout.xaxis.range.slice(),
  progress: byId("movie-progress").hidden, play: byId("btn-play").disabled })`;

describe("the movie of the night", () => {
  it("encodes the loop range at the playback speed as MP4 (H.264) or WebM, read back by ffprobe", async () => {
    await withNight(async (page) => {
      await catchSavedFiles(page);
      const before = await page.evaluate(async () => {
        byId("loop-start").value = 3;
        byId("loop-end").value = 9;
        byId("cb-loop").checked = true;
        toggleLoop(true);
        setSpeed(PLAY_SPEEDS.indexOf(200));
        await loadFrame(11);
        await Plotly.relayout("spectrum-zoom", { "xaxis.range": [5500, 5600] });
        return { size: movieSize(), name: movieBaseName(2, 8), zoom: byId("spectrum-zoom").layout.xaxis.range.slice() };
      });
      const saved = await page.evaluate(async () => {
        window.pendingMovie = exportMovie();
        return [await window.pendingMovie, picked.length];
      });
      assert.equal(saved[1], 1);
      const [file] = await page.evaluate(() => picked);
      const mp4 = file.name.endsWith(".mp4");
      assert.equal(file.name, before.name + (mp4 ? ".mp4" : ".webm"));
      assert.equal(saved[0], file.name);
      const probed = probedMovie(file.bytes, mp4 ? ".mp4" : ".webm");
      assert.deepEqual(probed, {
        codec_name: mp4 ? "h264" : probed.codec_name === "vp9" ? "vp9" : "vp8",
        width: before.size.width, height: before.size.height, r_frame_rate: "5/1", nb_read_frames: "7",
      });
      assert.deepEqual(await page.evaluate(VIEWER_STATE), { frame: 11, playing: false, zoom: before.zoom, progress: true, play: false });
    });
  });

  it("saves nothing when cancelled, holds stepping and playback meanwhile, and plays on afterwards", async () => {
    await withNight(async (page) => {
      await catchSavedFiles(page);
      await page.evaluate(async () => {
        await loadFrame(4);
        togglePlay();
        window.pendingMovie = exportMovie();
      });
      await page.waitForFunction(() => byId("movie-bar").value >= 2);
      const during = await page.evaluate(async () => {
        togglePlay();
        const held = [playing, byId("btn-play").disabled, byId("movie-progress").hidden, Number(byId("movie-bar").max)];
        cancelMovie();
        return { held, saved: await window.pendingMovie, length: index.length, playing, picked: picked.length };
      });
      assert.deepEqual(during.held, [false, true, false, during.length]);
      assert.equal(during.saved, null);
      assert.equal(during.picked, 0);
      assert.equal(during.playing, true);
      assert.match(await page.$eval("#overview-readout", (el) => el.textContent), /^Movie cancelled$/);
    });
  });
});
