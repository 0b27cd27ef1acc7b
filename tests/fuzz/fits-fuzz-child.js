// The child process of the FITS fuzz run: given the seed files and a range of
// input numbers, makes each input and runs it through the readers, keeping
// its place in the state file for the coordinator's watchdog. It works in
// batches, between which it hears a "stop"; it sends each fault before it
// goes on, so that nothing found is lost when a later input stalls it.
"use strict";

const { createChecker, BINNINGS } = require("./fits-checks.js");
const { fuzzInput } = require("./fits-mutator.js");
const { openStateWriter } = require("./fits-fuzz-state.js");

const BATCH = 250;

function send(message) {
  return new Promise((resolve) => process.send(message, resolve));
}

// Lets the event loop read the coordinator's messages.
function yieldToEvents() {
  return new Promise((resolve) => setImmediate(resolve));
}

function statsMessage(checker, done, finished) {
  const outcomes = [...checker.outcomes].map(([call, kinds]) => [call, [...kinds]]);
  return { type: "stats", done, outcomes, mostPerByte: [...checker.mostPerByte], finished };
}

async function run({ seeds, runSeed, start, end, stateFile }) {
  const state = openStateWriter(stateFile);
  const checker = createChecker();
  let stopping = false;
  process.on("message", (message) => {
    if (message === "stop") stopping = true;
  });
  let index = start;
  while (index < end && !stopping) {
    for (const batchEnd = Math.min(end, index + BATCH); index < batchEnd; index++) {
      state.startInput(index);
      const input = fuzzInput(seeds, runSeed, index);
      const faults = checker.check(input, [BINNINGS[index % BINNINGS.length]], (call) => state.enterCall(call));
      if (faults.length > 0) await send({ type: "faults", index, faults });
    }
    await send(statsMessage(checker, index - start, false));
    await yieldToEvents();
  }
  await send(statsMessage(checker, index - start, true));
  process.disconnect();
}

process.once("message", (message) => run(message));
