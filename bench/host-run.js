// Runs build/bench/host-bench under a virtual display for the benchmark
// scripts and gives its figures: the JSON of its last line of output. The
// web view's own chatter on the error stream is shown only when it fails.
"use strict";

const { execFileSync } = require("node:child_process");
const path = require("node:path");

const ROOT = path.join(__dirname, "..");
const HEADLESS = path.join(ROOT, "tests/host/support/run-headless.sh");
const HOST_BENCH = path.join(ROOT, "build/bench/host-bench");

// The bridge's two transports: [host-bench's name, the name shown].
const TRANSPORTS = [["channel", "page channel"], ["scheme", "scheme alone"]];

function hostBench(...args) {
  try {
    const output = execFileSync(HEADLESS, [HOST_BENCH, ...args], { encoding: "utf8", stdio: ["ignore", "pipe", "pipe"] });
    return JSON.parse(output.trim().split("\n").pop());
  } catch (error) {
    process.stderr.write(error.stderr || "");
    throw error;
  }
}

module.exports = { hostBench, TRANSPORTS };
