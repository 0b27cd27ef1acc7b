// QUELMO Viewer: the night as a movie. The loop range (or the whole night
// when the loop is off) is drawn frame by frame as playback shows it, each
// frame as the PNG export composes the figure at the screen's resolution,
// and encoded at the playback speed. In the host the frames go to its
// encoder (MP4 with H.264 where the system has one, else WebM), which
// writes where its save dialog says; in a browser to the engine's own
// encoder, saved through the save picker or as a download. One frame is
// held at a time. Stepping and playback wait while a movie is made, and the
// viewer is left as it was.
"use strict";

const MOVIE_FRAME_COMMAND = "movie_frame";
let movieRun = null;  // the movie being made: { cancelled }

function movieRunning() {
  return movieRun !== null;
}

// 0-based first and last frame of the movie.
function movieRange() {
  return loopEnabled ? [loopStart, loopEnd] : [0, index.length - 1];
}

// The figure's size in pixels, cut to even numbers as 4:2:0 video needs;
// kept for the whole movie, whatever the window does meanwhile.
function movieSize() {
  const ratio = window.devicePixelRatio || 1;
  const area = byId("viewer").getBoundingClientRect();
  const even = (length) => Math.max(2, Math.round(length * ratio) & ~1);
  return { width: even(area.width), height: even(area.height) };
}

function movieBaseName(first, last) {
  const base = resultBaseName(dataset, shownDir(), index);
  return (base ? base + "_" : "") + "movie_" + (first + 1) + "-" + (last + 1);
}

// The frame on screen as the figure's RGBA pixels, rows top down.
async function movieFramePixels(size) {
  const figure = await composeFrameFigure(1);
  return figure.getContext("2d").getImageData(0, 0, size.width, size.height).data;
}

// ---- The host's encoder ----

// The host takes packed RGB, each row padded to four bytes: a quarter less
// to carry than the figure's RGBA.
function packedRgb(rgba, size) {
  const rowBytes = (size.width * 3 + 3) & ~3;
  const rgb = new Uint8Array(rowBytes * size.height);
  for (let y = 0; y < size.height; y++) {
    let from = y * size.width * 4;
    let to = y * rowBytes;
    for (let x = 0; x < size.width; x++, from += 4, to += 3) {
      rgb[to] = rgba[from];
      rgb[to + 1] = rgba[from + 1];
      rgb[to + 2] = rgba[from + 2];
    }
  }
  return rgb;
}

async function openHostMovie(name, size, frameMilliseconds) {
  const call = { name, width: size.width, height: size.height, frameMilliseconds };
  // Where the host's dialog opens when nothing was saved yet, as for the other files.
  const session = loadLastPath();
  if (session) call.folder = session;
  const opened = await hostInvoke("movie_open", call);
  if (opened === null) return null;
  const movie = opened.movie;
  return {
    add: async (pixels) => hostInvoke(MOVIE_FRAME_COMMAND, { movie, data: await blobBase64(new Blob([packedRgb(pixels, size)])) }),
    finish: () => hostInvoke("movie_finish", { movie }),
    cancel: () => hostInvoke("movie_cancel", { movie }),
  };
}

// ---- The browser's encoder ----

// The engine's own encoder (WebCodecs) and a muxer bundled with the page:
// MP4 with H.264 where the engine encodes it, else WebM with VP9 or VP8.
const BROWSER_MOVIE_FORMATS = [
  { codec: "avc1.640028", extension: ".mp4", type: "video/mp4", muxer: "mp4", track: "avc" },
  { codec: "vp09.00.10.08", extension: ".webm", type: "video/webm", muxer: "webm", track: "V_VP9" },
  { codec: "vp8", extension: ".webm", type: "video/webm", muxer: "webm", track: "V_VP8" },
];
// Bits per second for a figure of text and lines at the screen's resolution.
const MOVIE_BITS_PER_PIXEL = 0.2;
// Frames waiting in the encoder at most: the page draws the next one only
// when it has room.
const MOVIE_ENCODER_QUEUE = 2;
const MICROSECONDS_PER_MILLISECOND = 1000;
// A key frame every ten seconds of the movie, so that a player can seek.
const MOVIE_KEY_FRAME_MILLISECONDS = 10000;

function encoderConfig(format, size, frameMilliseconds) {
  const framerate = 1000 / frameMilliseconds;
  const bitrate = Math.round(size.width * size.height * MOVIE_BITS_PER_PIXEL * Math.max(framerate, 1));
  return { codec: format.codec, width: size.width, height: size.height, bitrate, framerate };
}

async function browserMovieFormat(size, frameMilliseconds) {
  if (typeof VideoEncoder !== "function") throw new Error("this browser has no video encoder (WebCodecs)");
  for (const format of BROWSER_MOVIE_FORMATS) {
    const { supported } = await VideoEncoder.isConfigSupported(encoderConfig(format, size, frameMilliseconds));
    if (supported) return format;
  }
  throw new Error("this browser encodes neither H.264 nor VP9 nor VP8");
}

function createMuxer(format, size, frameMilliseconds) {
  const video = { codec: format.track, width: size.width, height: size.height, frameRate: 1000 / frameMilliseconds };
  if (format.muxer === "mp4") {
    return new MovieMuxers.mp4.Muxer({ target: new MovieMuxers.mp4.ArrayBufferTarget(), video, fastStart: "in-memory" });
  }
  return new MovieMuxers.webm.Muxer({ target: new MovieMuxers.webm.ArrayBufferTarget(), video });
}

function encoderRoom(encoder) {
  if (encoder.encodeQueueSize < MOVIE_ENCODER_QUEUE) return Promise.resolve();
  return new Promise((resolve) => encoder.addEventListener("dequeue", resolve, { once: true })).then(() => encoderRoom(encoder));
}

// The file is saved only when the movie is whole: the picker's file is
// written at the end, or the download made then; a cancelled movie writes
// nothing.
async function openBrowserMovie(name, size, frameMilliseconds) {
  const format = await browserMovieFormat(size, frameMilliseconds);
  const fileName = name + format.extension;
  const picker = typeof window.showSaveFilePicker === "function";
  const handle = picker ? await pickSaveHandle(fileName, format.type) : null;
  if (picker && !handle) return null;
  const muxer = createMuxer(format, size, frameMilliseconds);
  let failure = null;
  const encoder = new VideoEncoder({
    output: (chunk, meta) => muxer.addVideoChunk(chunk, meta),
    error: (error) => { failure = error; },
  });
  encoder.configure(encoderConfig(format, size, frameMilliseconds));
  let frames = 0;
  const frameMicroseconds = frameMilliseconds * MICROSECONDS_PER_MILLISECOND;
  return {
    add: async (pixels) => {
      if (failure) throw failure;
      await encoderRoom(encoder);
      const frame = new VideoFrame(pixels, {
        format: "RGBA", codedWidth: size.width, codedHeight: size.height,
        timestamp: frames * frameMicroseconds, duration: frameMicroseconds,
      });
      encoder.encode(frame, { keyFrame: frames % Math.max(1, Math.round(MOVIE_KEY_FRAME_MILLISECONDS / frameMilliseconds)) === 0 });
      frame.close();
      frames += 1;
    },
    finish: async () => {
      await encoder.flush();
      if (failure) throw failure;
      encoder.close();
      muxer.finalize();
      const file = new Blob([muxer.target.buffer], { type: format.type });
      return handle ? writeToHandle(handle, file) : saveAsDownload(fileName, async () => file);
    },
    cancel: async () => {
      if (encoder.state !== "closed") encoder.close();
    },
  };
}

function openMovie(name, size, frameMilliseconds) {
  return inHost() ? openHostMovie(name, size, frameMilliseconds) : openBrowserMovie(name, size, frameMilliseconds);
}

// ---- Progress and blocking ----

function showMovieProgress(done, total) {
  byId("movie-bar").max = total;
  byId("movie-bar").value = done;
  byId("movie-count").textContent = "Movie: frame " + done + " of " + total;
}

function showMovieControls(running) {
  byId("movie-progress").hidden = !running;
  for (const id of ["btn-movie", "btn-play", "dir-select"]) byId(id).disabled = running;
  updateSlitPanel();
}

function cancelMovie() {
  if (movieRun) movieRun.cancelled = true;
}

// Draws and hands over each frame of the range; false when cancelled. One
// frame is handed over while the next is drawn, no more: two are held at most.
async function recordFrames(movie, first, last, size) {
  const total = last - first + 1;
  const frames = index;
  let handing = Promise.resolve();
  for (let k = first; k <= last && !movieRun.cancelled; k++) {
    // Another folder opened meanwhile has frames of its own: the movie stops.
    if (index !== frames) throw new Error("another folder was opened while the movie was made");
    showMovieProgress(k - first, total);
    await showFrame(k);
    const pixels = await movieFramePixels(size);
    await handing;
    handing = movie.add(pixels);
    // Its failure is met at the next await of it, not reported meanwhile.
    handing.catch(() => {});
  }
  await handing;
  if (movieRun.cancelled) return false;
  showMovieProgress(total, total);
  return true;
}

// Makes the movie and saves it; resolves with the saved file's name, or
// null when the dialog or the export was cancelled or it failed.
async function exportMovie() {
  if (movieRunning() || !hasFrames() || !plotFullInit) return null;
  const [first, last] = movieRange();
  const size = movieSize();
  const name = printableFileName(movieBaseName(first, last));
  const kept = { frame: current, playing };
  if (playing) togglePlay();
  movieRun = { cancelled: false };
  showMovieControls(true);
  showMovieProgress(0, last - first + 1);
  let movie = null;
  try {
    movie = await openMovie(name, size, playSpeed);
    if (movie === null) return null;
    if (!(await recordFrames(movie, first, last, size))) {
      await movie.cancel();
      showReadout("Movie cancelled");
      return null;
    }
    const saved = await movie.finish();
    movie = null;
    showReadout("Saved “" + saved + "”");
    return saved;
  } catch (error) {
    if (movie) await movie.cancel().catch(() => {});
    showReadout(saveFailureText(name, error));
    return null;
  } finally {
    movieRun = null;
    showMovieControls(false);
    await showFrame(kept.frame);
    if (kept.playing) togglePlay();
  }
}
