// Host figures: the bridge against native reads, small-read rate, start-up.
"use strict";
const { execFileSync } = require("node:child_process");
const path = require("node:path");

const root = path.join(__dirname, "..");
console.log("== host ==");
execFileSync(path.join(root, "tests/host/support/run-headless.sh"),
  [path.join(root, "build/bench/host-bench")], { stdio: "inherit" });
