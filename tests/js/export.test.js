// The exported files: the figure's PNG encoding, read back with Node's own
// zlib (chunks and their CRCs, the header, and every pixel through the row
// filter), and the CSV files' numbers, headings, context and cells.
"use strict";

const { describe, it } = require("node:test");
const assert = require("node:assert/strict");
const zlib = require("node:zlib");
const { loadPageScripts, pageValue } = require("./load-page-scripts");

// As in the host's window, where the page encodes the figure itself.
const page = loadPageScripts(["dataset.js", "theme.js", "lines.js", "time-field.js", "sky-level.js", "overview.js", "export.js"],
  { Blob, Response, CompressionStream, inHost: () => true });

// A canvas stand-in holding opaque RGBA pixels made by colour(x, y).
function canvasOf(width, height, colour) {
  const data = new Uint8ClampedArray(width * height * 4);
  for (let y = 0; y < height; y++) {
    for (let x = 0; x < width; x++) data.set([...colour(x, y), 255], 4 * (y * width + x));
  }
  return { width, height, getContext: () => ({ getImageData: () => ({ data }) }), data };
}

// The chunks of a PNG file as { type, data }, each CRC checked.
function pngChunks(bytes) {
  assert.deepEqual([...bytes.subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
  const chunks = [];
  for (let at = 8; at < bytes.length;) {
    const length = bytes.readUInt32BE(at);
    const type = bytes.toString("latin1", at + 4, at + 8);
    assert.equal(bytes.readUInt32BE(at + 8 + length), zlib.crc32(bytes.subarray(at + 4, at + 8 + length)), `${type} CRC`);
    chunks.push({ type, data: bytes.subarray(at + 8, at + 8 + length) });
    at += 12 + length;
  }
  return chunks;
}

// The RGB pixels of 8-bit RGB rows, each led by filter 0 (none) or 1 (sub).
function unfiltered(rows, width, height) {
  const stride = 1 + 3 * width;
  const pixels = Buffer.alloc(3 * width * height);
  for (let y = 0; y < height; y++) {
    const filter = rows[y * stride];
    assert.ok(filter === 0 || filter === 1, `row ${y}: filter ${filter}`);
    for (let i = 0; i < 3 * width; i++) {
      const left = filter === 1 && i >= 3 ? pixels[y * 3 * width + i - 3] : 0;
      pixels[y * 3 * width + i] = (rows[y * stride + 1 + i] + left) & 0xff;
    }
  }
  return pixels;
}

describe("the figure as a PNG file", () => {
  // name, width, height, colour of each pixel
  const CASES = [
    ["a single pixel", 1, 1, () => [129, 199, 132]],
    ["steps down across a row wrap below zero", 4, 2, (x, y) => [255 - 120 * x % 256, x % 2 ? 0 : 255, y * 7]],
    ["a plot-like picture of odd size", 97, 41, (x, y) => (Math.abs(y - 20 - Math.round(8 * Math.sin(x / 5))) < 1 ? [129, 199, 132] : [18, 18, 18])],
  ];
  for (const [name, width, height, colour] of CASES) {
    it(`keeps every pixel: ${name}`, async () => {
      const canvas = canvasOf(width, height, colour);
      const png = await page.canvasPng(canvas);
      assert.equal(png.type, "image/png");
      const chunks = pngChunks(Buffer.from(await png.arrayBuffer()));
      assert.deepEqual(chunks.map((chunk) => chunk.type), ["IHDR", "IDAT", "IEND"]);
      const header = chunks[0].data;
      // width, height, 8 bits, RGB, deflate, standard filters, no interlace
      assert.deepEqual([header.readUInt32BE(0), header.readUInt32BE(4), ...header.subarray(8)], [width, height, 8, 2, 0, 0, 0]);
      const rgb = canvas.data.filter((_, i) => i % 4 !== 3);
      assert.deepEqual(unfiltered(zlib.inflateSync(chunks[1].data), width, height), Buffer.from(rgb));
    });
  }
});

// A CSV text's records as RFC 4180 reads them, fields unquoted.
function csvRecords(text) {
  const records = [];
  let fields = [];
  let field = "";
  for (let at = 0; at < text.length; at++) {
    const c = text[at];
    if (c === '"') {
      const close = text.indexOf('"', at + 1);
      field += text.slice(at + 1, close);
      at = close;
      if (text[at + 1] === '"') field += '"';
    } else if (c === ",") {
      fields.push(field);
      field = "";
    } else if (c === "\r" && text[at + 1] === "\n") {
      fields.push(field);
      records.push(fields);
      fields = [];
      field = "";
      at++;
    } else {
      field += c;
    }
  }
  assert.equal(field, "", "the last record ends in CRLF");
  return records;
}

const SESSION = { name: "night-2026-10-05" };
const withCode = (text) => [...text].map((c) => c.charCodeAt(0) < 32 ? "\\x" + c.charCodeAt(0).toString(16) : c).join("");

function spectrumItem(fields) {
  return { spectro_name: "obs_20261005_223015_1d.fits", date_obs: "2026-10-05T22:30:15.250", exptime: 10, time: Date.UTC(2026, 9, 5, 22, 30, 15, 250),
    wavelength: Float64Array.of(3801.3003250812703, 3802.5), flux: Float32Array.of(2.6716086864471436, -0.5), ...fields };
}

describe("the CSV files", () => {
  it("print each value as the shortest text that reads back to the same value of its type", () => {
    // value, its type, the text
    const CASES = [
      [2.6716086864471436, "float32", "2.6716087"],
      [0.1, "float32", "0.1"],
      [-1.5, "float32", "-1.5"],
      [3.4028234663852886e38, "float32", "3.4028235e+38"],
      [1.401298464324817e-45, "float32", "1e-45"],
      [16777216, "float32", "16777216"],
      [-0, "float32", "0"],
      [NaN, "float32", ""],
      [Infinity, "float32", ""],
      [3801.3003250812703, "float64", "3801.3003250812703"],
      [0.1, "float64", "0.1"],
      [NaN, "float64", ""],
    ];
    for (const [value, type, text] of CASES) {
      const stored = type === "float32" ? Math.fround(value) : value;
      assert.equal(type === "float32" ? page.float32Text(stored) : page.float64Text(stored), text, `${value} as ${type}`);
    }
    // Any Float32: the text reads back to it, and one digit fewer would not.
    const bits = new Uint32Array(1);
    const float = new Float32Array(bits.buffer);
    for (let seed = 1; seed < 20000; seed++) {
      bits[0] = Math.imul(seed, 2654435761) >>> 0;
      if (!Number.isFinite(float[0])) continue;
      const text = page.float32Text(float[0]);
      assert.equal(Math.fround(Number(text)), float[0], text);
      const digits = Number(text).toExponential().replace(/^-/, "").replace(/e.*$/, "").replace(".", "").length;
      if (digits > 1) assert.notEqual(Math.fround(Number(float[0].toPrecision(digits - 1))), float[0], `${text} is not the shortest`);
    }
  });

  it("give the spectrum its headings first, then its context, then each sample at its type's precision", () => {
    const item = spectrumItem();
    const text = page.spectrumCsv(item, SESSION, "spectro");
    assert.ok(text.startsWith("\ufeff"), "a byte-order mark leads");
    assert.deepEqual(csvRecords(text.slice(1)), [
      ["wavelength (Å)", "intensity"],
      ["# file", "obs_20261005_223015_1d.fits"],
      ["# session folder", "night-2026-10-05"],
      ["# spectra folder", "spectro"],
      ["# DATE-OBS", "2026-10-05T22:30:15.250"],
      ["# EXPTIME (s)", "10"],
      ["# wavelength unit", "Å"],
      ["# intensity unit", "as stored in the file"],
      ["3801.3003250812703", "2.6716087"],
      ["3802.5", "-0.5"],
    ]);
    const records = csvRecords(page.spectrumCsv(spectrumItem({ exptime: null, date_obs: "" }), SESSION, "").slice(1));
    assert.deepEqual(records.slice(3, 6), [["# spectra folder", "night-2026-10-05"], ["# DATE-OBS", ""], ["# EXPTIME (s)", ""]]);
  });

  it("give the night a row per frame with its number, time, file and exposure, and a column per series of the overview", () => {
    const items = [spectrumItem(), spectrumItem({ spectro_name: "obs_b_1d.fits", time: null, exptime: "12.5" })];
    const intensities = [{ oi5577: 120.25, oi6300: 30.5, n2p4278: 7, ha6563: NaN, ratio: 30.5 / 120.25, extra: 1 }, { oi5577: NaN }];
    const series = pageValue(page, "OVERVIEW_SERIES");
    const records = csvRecords(page.overviewCsv({ items, intensities }, SESSION, "spectro").slice(1));
    assert.deepEqual(records[0].slice(0, 4), ["frame", "UTC time", "frame file", "exposure (s)"]);
    assert.deepEqual(records[0].slice(4), Array.from(series, page.seriesHeading));
    assert.equal(records[0][4], "[O I] 5577 [intensity × Å; line 5572–5582 Å, continuum 5555–5565 Å and 5590–5600 Å]");
    assert.equal(records[0].at(-1), "6300/5577 [ratio of the [O I] 6300 and [O I] 5577 columns]");
    assert.deepEqual(records.slice(1, 5), [["# session folder", "night-2026-10-05"], ["# spectra folder", "spectro"],
      ["# night (UTC)", "2026-10-05"], ["# frames", "2"]]);
    assert.deepEqual(records[5], ["1", "2026-10-05T22:30:15.250Z", "obs_20261005_223015_1d.fits", "10", "120.25", "30.5", "7", "", String(30.5 / 120.25)]);
    assert.deepEqual(records[6], ["2", "", "obs_b_1d.fits", "12.5", "", "", "", "", ""]);
    assert.equal(records.length, 7);
  });

  it("neutralise a cell that a spreadsheet would run as a formula, keeping RFC 4180 quoting", () => {
    // the file's name, its cell as written
    const CASES = [
      ['=HYPERLINK("http://x","y")_1d.fits', '"\'=HYPERLINK(""http://x"",""y"")_1d.fits"'],
      ["+1_1d.fits", '"\'+1_1d.fits"'],
      ["-1_1d.fits", '"\'-1_1d.fits"'],
      ["@SUM(A1)_1d.fits", '"\'@SUM(A1)_1d.fits"'],
      ["\tx_1d.fits", '"\'\tx_1d.fits"'],
      ["\rx_1d.fits", '"\'\rx_1d.fits"'],
      ["a,b_1d.fits", '"a,b_1d.fits"'],
      ['say "hi"_1d.fits', '"say ""hi""_1d.fits"'],
      ["obs=1_1d.fits", "obs=1_1d.fits"],
    ];
    for (const [name, cell] of CASES) {
      const night = page.overviewCsv({ items: [spectrumItem({ spectro_name: name })], intensities: [{}] }, SESSION, "");
      assert.ok(night.includes("\r\n1,2026-10-05T22:30:15.250Z," + cell + ",10,"), withCode(name));
      const spectrum = page.spectrumCsv(spectrumItem({ spectro_name: name }), SESSION, "");
      assert.ok(spectrum.includes("# file," + cell + "\r\n"), withCode(name));
    }
    // Numbers keep their sign.
    assert.match(page.spectrumCsv(spectrumItem(), SESSION, ""), /\r\n3802\.5,-0\.5\r\n$/);
  });

  it("are named after the session folder, the spectra folder and the night's date", () => {
    const items = [spectrumItem({ time: null }), spectrumItem()];
    // spectra folder, the name's start
    const CASES = [
      ["spectro", "night-2026-10-05_spectro_2026-10-05"],
      ["", "night-2026-10-05_2026-10-05"],
    ];
    for (const [dir, base] of CASES) assert.equal(page.resultBaseName(SESSION, dir, items), base, dir);
    assert.equal(page.resultBaseName(SESSION, "spectro", [spectrumItem({ time: null })]), "night-2026-10-05_spectro");
  });
});

describe("the sky's white level and the figure's light theme", () => {
  it("scale each colour byte by 255 / level and clip it, alpha kept", () => {
    // level, bytes in, bytes out
    const CASES = [
      [255, [0, 100, 255, 7], [0, 100, 255, 7]],
      [100, [0, 40, 100, 255, 10, 99, 101, 128], [0, 102, 255, 255, 26, 252, 255, 128]],
      [20, [1, 2, 19, 20], [13, 26, 242, 20]],
    ];
    for (const [level, bytes, expected] of CASES) {
      assert.deepEqual(Array.from(page.applySkyLevel(Uint8ClampedArray.from(bytes), level)), expected, `level ${level}`);
    }
  });

  it("turn the lightness over, the page's background white, hues kept", () => {
    const background = 0x12 / 255;
    const stretch = 1 / (1 - background);
    const rgb = (packed) => [packed >> 16, (packed >> 8) & 0xff, packed & 0xff];
    const hue = ([r, g, b]) => {
      const max = Math.max(r, g, b);
      const min = Math.min(r, g, b);
      const h = max === r ? (g - b) / (max - min) : max === g ? 2 + (b - r) / (max - min) : 4 + (r - g) / (max - min);
      return ((h * 60) + 360) % 360;
    };
    assert.deepEqual(rgb(page.lightnessTurned(0x12, 0x12, 0x12, stretch)), [255, 255, 255], "the background");
    assert.deepEqual(rgb(page.lightnessTurned(255, 255, 255, stretch)), [0, 0, 0], "white text");
    for (const colour of [[0x81, 0xc7, 0x84], [0xe5, 0x39, 0x35], [0x64, 0xb5, 0xf6]]) {
      const turned = rgb(page.lightnessTurned(...colour, stretch));
      assert.ok(Math.abs(hue(turned) - hue(colour)) < 4, `${colour} → ${turned}`);
      assert.ok(Math.max(...turned) + Math.min(...turned) < Math.max(...colour) + Math.min(...colour), `${colour} darker`);
    }
  });
});
