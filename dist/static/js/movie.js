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

async function openHostMovie(name, size, frameMilliseconds) {
  const opened = await hostInvoke("movie_open", { name, width: size.width, height: size.height, frameMilliseconds });
  if (opened === null) return null;
  const movie = opened.movie;
  return {
    add: async (pixels) => hostInvoke(MOVIE_FRAME_COMMAND, { movie, data: await blobBase64(new Blob([pixels])) }),
    finish: () => hostInvoke("movie_finish", { movie }),
    cancel: () => hostInvoke("movie_cancel", { movie }),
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

// Draws and hands over each frame of the range; false when cancelled.
async function recordFrames(movie, first, last, size) {
  const total = last - first + 1;
  for (let k = first; k <= last; k++) {
    if (movieRun.cancelled) return false;
    showMovieProgress(k - first, total);
    await showFrame(k);
    await movie.add(await movieFramePixels(size));
  }
  showMovieProgress(total, total);
  return !movieRun.cancelled;
}

// Makes the movie and saves it; resolves with the saved file's name, or
// null when the dialog or the export was cancelled or it failed.
async function exportMovie() {
  if (movieRunning() || !hasFrames() || !plotFullInit) return null;
  const [first, last] = movieRange();
  const size = movieSize();
  const kept = { frame: current, playing };
  if (playing) togglePlay();
  movieRun = { cancelled: false };
  showMovieControls(true);
  showMovieProgress(0, last - first + 1);
  let movie = null;
  try {
    movie = await openMovie(movieBaseName(first, last), size, playSpeed);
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
    showReadout("Could not save the movie: " + failureMessage(error));
    return null;
  } finally {
    movieRun = null;
    showMovieControls(false);
    await showFrame(kept.frame);
    if (kept.playing) togglePlay();
  }
}
