// Where the fuzz run's child process stands, in a file of two 32-bit numbers:
// the input it is on and the reader call it is in (an index of CALLS, -1
// while it makes the input). The child writes them in place as it goes; the
// coordinator reads them, and they outlive a child that dies or is killed.
"use strict";

const fs = require("node:fs");

const STATE_BYTES = 8;

function createStateFile(file) {
  fs.writeFileSync(file, Buffer.alloc(STATE_BYTES));
  return {
    read() {
      const bytes = fs.readFileSync(file);
      return { index: bytes.readInt32LE(0), call: bytes.readInt32LE(4) };
    },
    remove() {
      fs.rmSync(file, { force: true });
    },
  };
}

function openStateWriter(file) {
  const fd = fs.openSync(file, "r+");
  const bytes = Buffer.alloc(STATE_BYTES);
  return {
    startInput(index) {
      bytes.writeInt32LE(index, 0);
      bytes.writeInt32LE(-1, 4);
      fs.writeSync(fd, bytes, 0, STATE_BYTES, 0);
    },
    enterCall(call) {
      bytes.writeInt32LE(call, 4);
      fs.writeSync(fd, bytes, 4, 4, 4);
    },
  };
}

module.exports = { createStateFile, openStateWriter };
