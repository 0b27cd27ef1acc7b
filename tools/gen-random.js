// Seeded random numbers for the session generator: the same seed gives the
// same session, byte for byte.
"use strict";

const GAUSSIAN_TABLE_SIZE = 65536;

// mulberry32: small, fast, and good enough for synthetic noise.
function createRandom(seed) {
  let state = seed >>> 0;
  function next32() {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return (t ^ (t >>> 14)) >>> 0;
  }
  const uniform = () => next32() / 4294967296;
  const between = (low, high) => low + (high - low) * uniform();
  const gaussian = () => Math.sqrt(-2 * Math.log(1 - uniform())) * Math.cos(2 * Math.PI * uniform());
  return { next32, uniform, between, gaussian };
}

// Per-pixel noise draws from a table of normal deviates, indexed by the top
// 16 bits of a draw: Box-Muller for every pixel of a 4K frame is too slow.
function gaussianTable(random) {
  const table = new Float32Array(GAUSSIAN_TABLE_SIZE);
  for (let i = 0; i < table.length; i++) table[i] = random.gaussian();
  return table;
}

// Each part of a session draws from its own stream, so a change to one
// part leaves the others as they were.
function streamSeed(seed, part) {
  let hash = (seed >>> 0) ^ 0x9e3779b9;
  for (let i = 0; i < part.length; i++) hash = Math.imul(hash ^ part.charCodeAt(i), 0x01000193) >>> 0;
  return hash;
}

module.exports = { createRandom, gaussianTable, streamSeed };
