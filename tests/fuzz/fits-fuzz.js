#!/usr/bin/env node
// Fuzz run of the FITS reader and the slit preview renderer: mutated files
// from the session generator and the shared corpus, read by every reader call
// for a given time. Faults: a failure that is not one of the readers' own
// errors, an allocation beyond a fixed multiple of the input's bytes, results
// that do not hold together, an input read for longer than the watchdog
// allows, and a reading process that dies. Each fault's input is saved to replay.
//
//   node tests/fuzz/fits-fuzz.js [--seconds 600] [--inputs N] [--seed 1]
//        [--corpus DIR] [--out build/fuzz] [--watchdog 5]
//   node tests/fuzz/fits-fuzz.js --replay FILE...
//
// The inputs run in a child process, so that neither a stuck reader nor one
// that brings its process down (out of memory) takes the run with it. The
// watchdog counts the child's CPU time (from /proc, else the time on the
// clock), so that a busy machine does not pass for a stuck reader. Exits with
// 1 when a fault was found.
"use strict";

const fs = require("node:fs");
const path = require("node:path");
const childProcess = require("node:child_process");
const { generatedSeeds, corpusSeeds } = require("./fits-seeds.js");
const { prepareSeed, fuzzInput } = require("./fits-mutator.js");
const { CALLS, ALLOCATION_PER_BYTE, outcomeKind } = require("./fits-checks.js");
const { createStateFile } = require("./fits-fuzz-state.js");

const ROOT = path.join(__dirname, "..", "..");
const CHILD = path.join(__dirname, "fits-fuzz-child.js");
const USAGE = "usage: node tests/fuzz/fits-fuzz.js [--seconds S] [--inputs N] [--seed N] [--corpus DIR] [--out DIR] [--watchdog S] | --replay FILE...";
const WATCH_INTERVAL_MS = 250;
const PROGRESS_INTERVAL_MS = 60000;
const SAVED_PER_KIND = 3;
const CHILD_HEAP_MB = 1024;
// Linux counts a process's CPU time in /proc in ticks of 1/100 s on every architecture.
const TICKS_PER_SECOND = 100;

// ------------------------------------------------------------ options

function parseArguments(args) {
  const options = {
    seconds: 60, inputs: Infinity, seed: 1, watchdog: 5,
    corpus: path.join(ROOT, "..", "shared", "corpus"), out: path.join(ROOT, "build", "fuzz"), replay: null,
  };
  const numbers = { "--seconds": "seconds", "--inputs": "inputs", "--seed": "seed", "--watchdog": "watchdog" };
  for (let i = 0; i < args.length; i += 2) {
    const [flag, value] = [args[i], args[i + 1]];
    if (flag === "--replay") {
      options.replay = args.slice(i + 1);
      if (options.replay.length === 0) throw new Error("--replay needs files");
      break;
    }
    if (value === undefined) throw new Error(`${flag} needs a value`);
    if (flag in numbers) {
      const n = Number(value);
      if (!(n > 0) || (flag === "--seed" && !Number.isInteger(n))) throw new Error(`${flag} must be a positive number, not "${value}"`);
      options[numbers[flag]] = n;
    } else if (flag === "--corpus") {
      options.corpus = path.resolve(value);
    } else if (flag === "--out") {
      options.out = path.resolve(value);
    } else {
      throw new Error(`unknown option ${flag}`);
    }
  }
  if (options.inputs !== Infinity && !Number.isInteger(options.inputs)) throw new Error("--inputs must be a whole number");
  return options;
}

// ------------------------------------------------------------ CPU time of a process

function cpuSeconds(pid) {
  try {
    const stat = fs.readFileSync(`/proc/${pid}/stat`, "utf8");
    const fields = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
    return (Number(fields[11]) + Number(fields[12])) / TICKS_PER_SECOND; // utime, stime
  } catch {
    return null;
  }
}

// ------------------------------------------------------------ faults

function createFaultLog(options, seeds) {
  const kinds = new Map();
  let total = 0;
  function record(index, { kind, call, message }) {
    total++;
    const signature = `${kind} in ${call}: ${outcomeKind(message)}`;
    if (!kinds.has(signature)) kinds.set(signature, { count: 0, message, saved: [] });
    const entry = kinds.get(signature);
    entry.count++;
    const file = path.join(options.out, `${kind.replace(/ /g, "-")}-seed${options.seed}-${index}.fits`);
    const saved = entry.saved.includes(file) || entry.saved.length < SAVED_PER_KIND;
    if (saved && !entry.saved.includes(file)) {
      fs.writeFileSync(file, fuzzInput(seeds, options.seed, index));
      entry.saved.push(file);
    }
    const line = `input ${index}: ${kind} in ${call}: ${message}${saved ? " -> " + file : ""}`;
    fs.appendFileSync(path.join(options.out, "faults.log"), line + "\n");
    console.log("fuzz: FAULT " + line);
  }
  return { record, kinds, total: () => total };
}

// ------------------------------------------------------------ outcome counts

function createTally() {
  const finished = { outcomes: new Map(), mostPerByte: new Map() };
  let current = null;
  function fold(target, snapshot) {
    for (const [call, kinds] of snapshot.outcomes) {
      if (!target.outcomes.has(call)) target.outcomes.set(call, new Map());
      const into = target.outcomes.get(call);
      for (const [kind, n] of kinds) into.set(kind, (into.get(kind) ?? 0) + n);
    }
    for (const [call, most] of snapshot.mostPerByte) target.mostPerByte.set(call, Math.max(target.mostPerByte.get(call) ?? 0, most));
  }
  return {
    update(snapshot) {
      current = snapshot;
    },
    childEnded() {
      if (current) fold(finished, current);
      current = null;
    },
    totals() {
      return finished;
    },
  };
}

function percent(n, total) {
  return `${((100 * n) / total).toFixed(n / total < 0.001 ? 3 : 1)}%`;
}

function printSummary({ options, seedNote, done, seconds, faults, tally }) {
  console.log(`fuzz: ${done} inputs in ${seconds.toFixed(0)} s (${(done / seconds).toFixed(0)} a second), run seed ${options.seed}, ${seedNote}`);
  if (faults.total() === 0) {
    console.log("fuzz: no fault");
  } else {
    console.log(`fuzz: ${faults.total()} faults of ${faults.kinds.size} kinds, inputs in ${options.out}:`);
    for (const [signature, { count, message, saved }] of faults.kinds) {
      console.log(`  ${count} x ${signature}\n    first: ${message}\n    ${saved.join("\n    ")}`);
    }
  }
  const { outcomes, mostPerByte } = tally.totals();
  console.log("fuzz: outcomes of the reader calls (ok: a result; null: nothing of that kind in the unit):");
  for (const call of CALLS) {
    const kinds = [...(outcomes.get(call) ?? [])].sort((a, b) => b[1] - a[1]);
    const total = kinds.reduce((n, [, k]) => n + k, 0);
    if (total === 0) continue;
    console.log(`  ${call} (${total}): ${kinds.slice(0, 8).map(([kind, n]) => `${kind} ${percent(n, total)}`).join(", ")}`);
  }
  const most = CALLS.map((call) => `${call} ${(mostPerByte.get(call) ?? 0).toFixed(1)}`).join(", ");
  console.log(`fuzz: most bytes allocated per input byte in one call (allowed ${ALLOCATION_PER_BYTE}): ${most}`);
}

// ------------------------------------------------------------ the run

function loadSeeds(options) {
  const generated = generatedSeeds();
  const corpus = corpusSeeds(options.corpus);
  const note = corpus.skipped
    ? `${generated.length} generated seed files; corpus skipped: ${corpus.skipped}`
    : `${generated.length} generated seed files and ${corpus.seeds.length} from ${options.corpus}`;
  return { seeds: [...generated, ...corpus.seeds].map(prepareSeed), note };
}

function fuzz(options) {
  const { seeds, note } = loadSeeds(options);
  console.log(`fuzz: ${note}; ${options.seconds} s${options.inputs === Infinity ? "" : `, at most ${options.inputs} inputs`}, watchdog ${options.watchdog} s of CPU`);
  fs.mkdirSync(options.out, { recursive: true });
  const stateFile = path.join(options.out, `state-${process.pid}`);
  const state = createStateFile(stateFile);
  const faults = createFaultLog(options, seeds);
  const tally = createTally();
  const started = Date.now();
  const end = Math.min(options.inputs, 2 ** 31 - 1);
  let next = 0;
  let stopping = false;

  return new Promise((resolve) => {
    let child = null;
    let watch = null;
    let stuck = false;
    let finishedCount = null;

    const deadline = setTimeout(() => {
      stopping = true;
      if (child !== null && child.connected) child.send("stop");
    }, options.seconds * 1000);
    const progress = setInterval(() => {
      const seconds = (Date.now() - started) / 1000;
      console.log(`fuzz: ${state.read().index} inputs, ${seconds.toFixed(0)} s, ${faults.total()} faults`);
    }, PROGRESS_INTERVAL_MS);
    const watchdog = setInterval(() => {
      if (child === null || stuck) return;
      const { index } = state.read();
      const cpu = cpuSeconds(child.pid) ?? Date.now() / 1000;
      if (watch === null || watch.index !== index) {
        watch = { index, cpu };
      } else if (cpu - watch.cpu > options.watchdog) {
        stuck = true;
        faults.record(index, { kind: "hang", call: callName(state.read().call), message: `no answer after ${options.watchdog} s of CPU time` });
        child.kill("SIGKILL");
      }
    }, WATCH_INTERVAL_MS);

    function finish() {
      clearTimeout(deadline);
      clearInterval(progress);
      clearInterval(watchdog);
      state.remove();
      resolve({ seedNote: note, done: next, seconds: (Date.now() - started) / 1000, faults, tally });
    }

    function start(from) {
      next = from;
      watch = null;
      stuck = false;
      finishedCount = null;
      child = childProcess.fork(CHILD, [], {
        serialization: "advanced",
        execArgv: [`--max-old-space-size=${CHILD_HEAP_MB}`],
      });
      child.send({ seeds, runSeed: options.seed, start: from, end, stateFile });
      if (stopping) child.send("stop");
      child.on("message", (message) => {
        if (message.type === "faults") for (const fault of message.faults) faults.record(message.index, fault);
        else if (message.type === "stats") tally.update(message);
        if (message.finished) finishedCount = message.done;
      });
      child.on("exit", (code, signal) => {
        child = null;
        tally.childEnded();
        const { index, call } = state.read();
        const complete = !stuck && code === 0 && finishedCount !== null;
        if (!complete && !stuck) {
          faults.record(index, { kind: "crash of the process", call: callName(call), message: signal ? `signal ${signal}` : `exit code ${code}` });
        }
        // A stuck or fatal input counts as run; the next child starts after it.
        next = complete ? from + finishedCount : index + 1;
        if (!complete && !stopping && next < end) start(next);
        else finish();
      });
    }

    start(0);
  });
}

function callName(call) {
  return CALLS[call] ?? "making the input";
}

// ------------------------------------------------------------ replay

function replay(files) {
  const { createChecker, BINNINGS } = require("./fits-checks.js");
  const checker = createChecker();
  let found = 0;
  for (const file of files) {
    const faults = checker.check(fs.readFileSync(file), BINNINGS);
    found += faults.length;
    console.log(`${file}: ${faults.length === 0 ? "no fault" : faults.map((f) => `${f.kind} in ${f.call}: ${f.message}`).join("; ")}`);
  }
  return found;
}

async function main() {
  let options;
  try {
    options = parseArguments(process.argv.slice(2));
  } catch (error) {
    console.error(`fits-fuzz: ${error.message}\n${USAGE}`);
    process.exit(2);
  }
  if (options.replay) {
    process.exitCode = replay(options.replay) > 0 ? 1 : 0;
    return;
  }
  const result = await fuzz(options);
  printSummary({ options, ...result });
  process.exitCode = result.faults.total() > 0 ? 1 : 0;
}

main();
