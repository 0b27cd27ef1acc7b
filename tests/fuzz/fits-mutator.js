// Mutated FITS files for the fuzz run. Input number n of a run is a pure
// function of the run's seed, n and the seed files, so that the coordinator
// can make again the input that a stuck worker was reading.
//
// Most mutations know the format: they rewrite the values of the keywords that
// size and shape the data (BITPIX, NAXISn, TFORMn...) with the values where
// readers go wrong (0, -1, 2^31, 10^12, zero-width forms), move END, copy,
// blank and overwrite cards. The others change data bytes, cut the file,
// drop or repeat blocks, and splice units of other files onto it.
"use strict";

const { createRandom } = require("../../tools/gen-random.js");

const BLOCK = 2880;
const CARD = 80;
const MAX_LENGTH = 8 * 1024 * 1024;
const MAX_MUTATIONS = 8;

// Keywords that size the data, pick the image or table, scale values or steer the slit renderer.
const SHAPING = /^(SIMPLE|XTENSION|BITPIX|NAXIS\d*|PCOUNT|GCOUNT|GROUPS|TFIELDS|T(FORM|TYPE|SCAL|ZERO|NULL)\d+|BSCALE|BZERO|BLANK|BAYERPAT|[XY]BAYROFF|WB_[RB]|CRVAL1|CDELT1|CRPIX1|DATE-OBS|EXPTIME|END)$/;
const NEW_KEYWORDS = [
  "NAXIS", "NAXIS1", "NAXIS2", "NAXIS3", "BITPIX", "PCOUNT", "GCOUNT", "TFIELDS", "TFORM1", "TFORM2", "TFORM3",
  "TTYPE1", "TTYPE2", "TSCAL1", "TZERO2", "TNULL1", "BLANK", "BSCALE", "BZERO", "BAYERPAT", "XBAYROFF", "WB_R", "WB_B",
  "XTENSION", "SIMPLE", "END", "CONTINUE", "HIERARCH", "COMMENT", "",
];

const NUMBERS = [
  0, 1, -1, 2, 3, 4, 7, 8, 9, 12, 15, 16, 17, 31, 32, 33, 63, 64, 65, -8, -16, -32, -64, 480, 959, 960, 961, 999, 1000,
  1919, 1920, 1921, 2879, 2880, 2881, 3839, 3840, 3841, 32767, 32768, 65535, 65536, 2 ** 31 - 1, 2 ** 31, 2 ** 32,
  2 ** 32 + 1, 2 ** 53 - 1, 2 ** 53, 1e12, 1e15, 1e300, -1e300, 0.5, 1.5, -0.5, 1e-300,
];
const WORDS = [
  "T", "F", "", "INDEF", "(1.0, 2.0)", "0x10", "1.5D3", "Infinity", "-Infinity", "NaN", "1E400", "'", "''",
  "'IMAGE'", "'BINTABLE'", "'TABLE'", "'RGGB'", "' bggr '", "'RRGG'", "'RGB'", "'WAVELENGTH'", "'FLUX'", "'flux'",
  "'2026-10-05T22:30:15'", "'2026-10-05'", "'E'",
];
const REPEATS = ["", "0", "1", "2", "3", "7", "8", "12", "1024", "4000", "2147483648", "1000000000000", "99999999999999999999"];
const LETTERS = "LXACMPQBIJKEDZe";
const BYTE_PATTERNS = [[0], [255], [127], [128], [0x7f, 0xc0, 0, 0], [0xff, 0x80, 0, 0], [0x7f, 0xf8, 0, 0, 0, 0, 0, 0], [0x80, 0, 0, 0], [0x27], [0x3d], [0x20]];
const HEADER_CHARACTERS = "= '/0123456789DEde.+-TFXRGBZ()\x00\xff";

function pick(random, list) {
  return list[random.next32() % list.length];
}

function below(random, n) {
  return n <= 0 ? 0 : random.next32() % n;
}

function text(bytes, start, end) {
  let s = "";
  for (let i = start; i < end && i < bytes.length; i++) s += String.fromCharCode(bytes[i]);
  return s;
}

// Card offsets and keywords of every header: the primary's at 0, then each
// block that starts with XTENSION after an END card.
function cardIndex(bytes) {
  const cards = [];
  const units = [];
  let inHeader = false;
  for (let block = 0; block + BLOCK <= bytes.length; block += BLOCK) {
    const tag = text(bytes, block, block + 8);
    if (!inHeader && (tag === "XTENSION" || (block === 0 && tag === "SIMPLE  "))) {
      inHeader = true;
      units.push(block);
    }
    for (let card = block; inHeader && card < block + BLOCK; card += CARD) {
      const keyword = text(bytes, card, card + 8).trim();
      cards.push({ offset: card, keyword });
      if (keyword === "END") inHeader = false;
    }
  }
  return { cards, units };
}

// A seed file with its card index, for mutate().
function prepareSeed({ name, bytes }) {
  const copy = Uint8Array.from(bytes);
  const { cards, units } = cardIndex(copy);
  return { name, bytes: copy, cards, units, shaping: cards.filter((c) => SHAPING.test(c.keyword)) };
}

// ------------------------------------------------------------ values

function numberText(random, value) {
  if (!Number.isFinite(value)) return String(value);
  const plain = Number.isInteger(value) && Math.abs(value) < 1e21 ? String(value) : value.toExponential();
  return random.next32() % 8 === 0 ? plain.replace(/e/i, "D").replace(/^(\d+)$/, "$1.D0") : plain;
}

// The number a card holds now, or NaN.
function cardNumber(bytes, offset) {
  return Number(text(bytes, offset + 10, offset + CARD).split("/")[0].trim().replace(/[Dd]/, "E"));
}

function numberValue(random, current) {
  if (Number.isFinite(current) && random.next32() % 3 === 0) {
    return pick(random, [current + 1, current - 1, current * 2, Math.floor(current / 2), -current, current * 1000, current + BLOCK]);
  }
  return pick(random, NUMBERS);
}

function tformValue(random) {
  const suffix = random.next32() % 6 === 0 ? "(" + pick(random, REPEATS) + ")" : "";
  return "'" + pick(random, REPEATS) + LETTERS[below(random, LETTERS.length)] + suffix + "'";
}

// The text after "= " for a keyword: a form for TFORMn, a word or a number otherwise.
function valueText(random, keyword, current) {
  if (/^TFORM/.test(keyword) && random.next32() % 4 !== 0) return tformValue(random);
  if (random.next32() % 5 === 0) return pick(random, WORDS);
  return numberText(random, numberValue(random, current)).padStart(20);
}

function writeText(bytes, offset, s) {
  for (let i = 0; i < s.length && offset + i < bytes.length; i++) bytes[offset + i] = s.charCodeAt(i) & 255;
}

function cardText(keyword, value) {
  const s = keyword === "END" ? "END" : keyword.padEnd(8) + (value === undefined ? "" : "= " + value);
  return s.slice(0, CARD).padEnd(CARD);
}

// ------------------------------------------------------------ mutations

// A card to change: mostly one that shapes the data.
function pickCard(random, seed) {
  const from = seed.shaping.length > 0 && random.next32() % 4 !== 0 ? seed.shaping : seed.cards;
  return from.length > 0 ? pick(random, from) : { offset: below(random, 36) * CARD, keyword: "SIMPLE" };
}

function setValue(bytes, random, seed) {
  const { offset, keyword } = pickCard(random, seed);
  if (keyword === "END") return bytes;
  writeText(bytes, offset, cardText(keyword, valueText(random, keyword, cardNumber(bytes, offset))));
  return bytes;
}

function overwriteCard(bytes, random, seed) {
  const { offset } = pickCard(random, seed);
  let keyword = pick(random, NEW_KEYWORDS);
  if (keyword === "NAXIS" || keyword === "TFORM1") keyword += random.next32() % 2 === 0 ? "" : String(below(random, 1000));
  writeText(bytes, offset, cardText(keyword, valueText(random, keyword, NaN)));
  return bytes;
}

function blankCard(bytes, random, seed) {
  writeText(bytes, pickCard(random, seed).offset, " ".repeat(CARD));
  return bytes;
}

function moveEnd(bytes, random, seed) {
  const { offset } = pick(random, seed.cards.length > 0 ? seed.cards : [{ offset: 0 }]);
  writeText(bytes, offset, cardText("END"));
  return bytes;
}

function copyCard(bytes, random, seed) {
  const from = pickCard(random, seed).offset;
  const to = pickCard(random, seed).offset;
  if (from + CARD <= bytes.length && to + CARD <= bytes.length) bytes.copyWithin(to, from, from + CARD);
  return bytes;
}

function headerCharacters(bytes, random, seed) {
  for (let n = 1 + below(random, 4); n > 0; n--) {
    const at = pickCard(random, seed).offset + below(random, CARD);
    if (at < bytes.length) bytes[at] = HEADER_CHARACTERS.charCodeAt(below(random, HEADER_CHARACTERS.length));
  }
  return bytes;
}

function dataBytes(bytes, random) {
  for (let n = 1 + below(random, 16); n > 0; n--) {
    const pattern = random.next32() % 3 === 0 ? [random.next32() & 255] : pick(random, BYTE_PATTERNS);
    const at = below(random, bytes.length);
    for (let i = 0; i < pattern.length && at + i < bytes.length; i++) bytes[at + i] = pattern[i];
  }
  return bytes;
}

// Cuts mostly at or next to a block boundary, where a reader's size checks sit.
function truncate(bytes, random) {
  let length = below(random, bytes.length + 1);
  if (random.next32() % 2 === 0) length = Math.max(0, Math.min(bytes.length, Math.floor(length / BLOCK) * BLOCK + pick(random, [0, 0, 1, -1, 8, 80])));
  return bytes.subarray(0, length);
}

function concat(parts) {
  const length = Math.min(MAX_LENGTH, parts.reduce((n, p) => n + p.length, 0));
  const out = new Uint8Array(length);
  let at = 0;
  for (const p of parts) {
    if (at >= length) break;
    out.set(p.subarray(0, length - at), at);
    at += Math.min(p.length, length - at);
  }
  return out;
}

// The units of another seed from one of its extension headers on (or its
// whole file) put after this file's units, or in place of its tail.
function splice(bytes, random, seed, seeds) {
  const other = pick(random, seeds);
  const from = other.units.length > 1 && random.next32() % 4 !== 0 ? pick(random, other.units.slice(1)) : 0;
  const tail = other.bytes.subarray(from);
  const cutAt = random.next32() % 2 === 0 ? bytes.length : pick(random, seed.units.concat(bytes.length));
  return concat([bytes.subarray(0, Math.min(cutAt, bytes.length)), tail]);
}

function appendFiller(bytes, random) {
  const filler = new Uint8Array(pick(random, [1, 80, BLOCK, 2 * BLOCK]));
  filler.fill(pick(random, [0, 0x20, 0xff]));
  if (random.next32() % 2 === 0) writeText(filler, 0, "XTENSION= 'IMAGE   '");
  return concat([bytes, filler]);
}

function dropOrRepeatBlock(bytes, random) {
  const blocks = Math.floor(bytes.length / BLOCK);
  if (blocks === 0) return bytes;
  const at = below(random, blocks) * BLOCK;
  const block = bytes.subarray(at, at + BLOCK);
  if (random.next32() % 2 === 0) return concat([bytes.subarray(0, at), bytes.subarray(at + BLOCK)]);
  return concat([bytes.subarray(0, at + BLOCK), block, bytes.subarray(at + BLOCK)]);
}

// [mutation, weight]: card changes keep the file's length and its card
// index valid; the others may shift what follows them.
const MUTATIONS = [
  [setValue, 12], [overwriteCard, 3], [blankCard, 1], [moveEnd, 1], [copyCard, 1], [headerCharacters, 2],
  [dataBytes, 3], [truncate, 1], [splice, 2], [appendFiller, 1], [dropOrRepeatBlock, 1],
];
const MUTATION_TABLE = MUTATIONS.flatMap(([mutation, weight]) => new Array(weight).fill(mutation));

// Mixes a run's seed and an input number into one 32-bit stream seed.
function inputStream(runSeed, index) {
  let h = (runSeed ^ 0x9e3779b9) >>> 0;
  for (const part of [index % 2 ** 32, Math.floor(index / 2 ** 32)]) {
    h = Math.imul(h ^ part, 0x85ebca6b) >>> 0;
    h = Math.imul(h ^ (h >>> 13), 0xc2b2ae35) >>> 0;
  }
  return (h ^ (h >>> 16)) >>> 0;
}

// Input `index` of the run `runSeed`: one to MAX_MUTATIONS mutations of one
// seed file, fewer more often; format-aware ones first, so that the card
// index still points at cards.
function fuzzInput(seeds, runSeed, index) {
  const random = createRandom(inputStream(runSeed, index));
  const seed = pick(random, seeds);
  let count = 1;
  while (count < MAX_MUTATIONS && random.next32() % 2 === 0) count++;
  const chosen = Array.from({ length: count }, () => pick(random, MUTATION_TABLE))
    .sort((a, b) => MUTATIONS.findIndex(([m]) => m === a) - MUTATIONS.findIndex(([m]) => m === b));
  let bytes = Uint8Array.from(seed.bytes);
  for (const mutation of chosen) bytes = mutation(bytes, random, seed, seeds);
  return bytes;
}

module.exports = { prepareSeed, fuzzInput, cardIndex };
