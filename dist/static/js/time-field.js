// QUELMO Viewer: the frames' times of day. The time field on the overview's
// card goes to the frame nearest to a typed time of day (UTC), the
// timeline's title names the time of the frame under the pointer, and the
// sky and slit cards show how far their images lie in time from the
// spectrum. Reads the overview's dated frames (overview.js) and tells a
// field's error in its readout. viewer.js calls in through focusTimeField,
// showMatchOffset and setupTimelineHover; the field itself calls timeFieldKey.
"use strict";

// ---- Constants ----

const MATCH_WARN_MS = 2 * 60 * 1000;  // sky or slit image further than this from the spectrum: warned
const SECOND_MS = 1000;
const MINUTE_MS = 60 * SECOND_MS;
const HOUR_MS = 60 * MINUTE_MS;
const DAY_MS = 24 * HOUR_MS;
// The timeline's own title, followed by the time of the frame under the pointer.
const TIMELINE_TITLE = "Scrub through the sequence";

// ---- Clock times ----

function twoDigits(value) {
  return String(value).padStart(2, "0");
}

// "HH:MM:SS" of a time, in UTC.
function clockTime(time) {
  const d = new Date(time);
  return twoDigits(d.getUTCHours()) + ":" + twoDigits(d.getUTCMinutes()) + ":" + twoDigits(d.getUTCSeconds());
}

// ---- Times of day to frames ----

// Index k of the dated frame nearest to time t; the earlier of two at the
// same distance. -1 when there is none.
function nearestDated(times, t) {
  if (times.length === 0) return -1;
  const lo = firstWhere(times.length, (i) => times[i] >= t);
  if (lo === 0) return 0;
  if (lo === times.length) return times.length - 1;
  return t - times[lo - 1] <= times[lo] - t ? lo - 1 : lo;
}

// "HH:MM" or "HH:MM:SS" → milliseconds into the UTC day, or null.
function parseTimeOfDay(text) {
  const match = /^\s*(\d{1,2}):(\d{2})(?::(\d{2}))?\s*$/.exec(String(text));
  if (!match) return null;
  const [hours, minutes, seconds] = [match[1], match[2], match[3] ?? "0"].map(Number);
  if (hours > 23 || minutes > 59 || seconds > 59) return null;
  return ((hours * 60 + minutes) * 60 + seconds) * 1000;
}

// The dated frame nearest to a time of day. A night runs over midnight, so
// the time of day is tried on each day the night touches, and on the days
// either side of it; the nearest frame of all wins.
function frameAtTimeOfDay(times, dayTime) {
  if (times.length === 0) return -1;
  const firstDay = Math.floor(times[0] / DAY_MS);
  const lastDay = Math.floor(times[times.length - 1] / DAY_MS);
  let best = -1;
  let bestDistance = Infinity;
  for (let day = firstDay - 1; day <= lastDay + 1; day++) {
    const t = day * DAY_MS + dayTime;
    const k = nearestDated(times, t);
    const distance = Math.abs(times[k] - t);
    if (distance < bestDistance) {
      best = k;
      bestDistance = distance;
    }
  }
  return best;
}

// ---- Offsets of the matches ----

// "+25 s", "−3 min 10 s", "+1 h 5 min", "+527 d 3 h": the image's time less
// the spectrum's, to the second, in its two largest units.
function formatOffset(ms) {
  const total = Math.round(Math.abs(ms) / 1000);
  const sign = total === 0 ? "±" : ms > 0 ? "+" : "−";
  const counts = [Math.floor(total / 86400), Math.floor(total / 3600) % 24, Math.floor(total / 60) % 60, total % 60];
  const names = ["d", "h", "min", "s"];
  const first = total === 0 ? 3 : counts.findIndex((count) => count > 0);
  const parts = [counts[first] + " " + names[first]];
  if (first < 3 && counts[first + 1] > 0) parts.push(counts[first + 1] + " " + names[first + 1]);
  return sign + parts.join(" ");
}

// The offset of an image (by the time in its name) from the spectrum's
// time, and whether it is far enough to be warned about; null when either
// time is missing.
function matchOffset(imageName, spectrumTime) {
  const imageTime = imageName ? timeFromFilename(imageName) : null;
  if (imageTime === null || spectrumTime === null || spectrumTime === undefined) return null;
  const ms = imageTime - spectrumTime;
  return { text: formatOffset(ms), far: Math.abs(ms) > MATCH_WARN_MS };
}

// The offset beside the sky or slit time (kind "sky" or "slit") from the
// item's time. The slit inset keeps a frame shared by neighbouring spectra,
// so its offset is that of the slit frame it shows.
function showMatchOffset(kind, item) {
  const label = byId(kind + "-offset");
  const name = kind === "sky" ? item && item.sky_name : slitShown && slitShown.name;
  const offset = item ? matchOffset(name, item.time) : null;
  label.textContent = offset ? offset.text : "";
  label.classList.toggle("far", offset !== null && offset.far);
  label.title = offset && offset.far ? "More than " + MATCH_WARN_MS / 60000 + " minutes from the spectrum" : "";
}

// ---- The time field ----

function focusTimeField() {
  const field = byId("time-jump");
  field.focus();
  field.select();
}

// Enter goes there and leaves the field; text that is no time stays in it,
// marked, to be put right.
function jumpToTime() {
  const field = byId("time-jump");
  const text = field.value;
  const dayTime = parseTimeOfDay(text);
  const k = overview && dayTime !== null ? frameAtTimeOfDay(overview.times, dayTime) : -1;
  field.classList.toggle("invalid", text.trim() !== "" && dayTime === null);
  if (dayTime === null) {
    showReadout(text.trim() === "" ? "" : "Not a time: “" + text + "” (HH:MM or HH:MM:SS, UTC)");
    return;
  }
  if (k < 0) {
    showReadout("No frame with a time");
    return;
  }
  showReadout("");
  field.blur();
  loadFrame(overview.positions[k]);
}

function timeFieldKey(event) {
  if (event.key === "Enter") jumpToTime();
}

// ---- The timeline's hover ----

function timelineHover(event) {
  const timeline = byId("timeline");
  const rect = timeline.getBoundingClientRect();
  const max = Number(timeline.max);
  const thumb = themeLength("--thumb-size");
  const share = clamp((event.clientX - rect.left - thumb / 2) / Math.max(1, rect.width - thumb), 0, 1);
  const position = Math.round(share * (max - 1));
  const item = index[position];
  const time = item && item.time !== null && item.time !== undefined ? clockTime(item.time) + " UTC" : "no time";
  timeline.title = item ? TIMELINE_TITLE + " (frame " + (position + 1) + ", " + time + ")" : TIMELINE_TITLE;
}

function setupTimelineHover() {
  const timeline = byId("timeline");
  timeline.addEventListener("pointermove", timelineHover);
  timeline.addEventListener("pointerleave", () => (timeline.title = TIMELINE_TITLE));
}
