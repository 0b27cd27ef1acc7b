// The web's Worker for page scripts loaded into a node:vm context: a worker
// thread that runs the named script of dist/ in a global scope of its own,
// which is a WorkerGlobalScope with self, postMessage and importScripts, as
// a browser runs a worker script.
//
//   loadPageScripts(["fits.js", "dataset.js"], { Worker: PageWorker, MessageChannel });
"use strict";

const fs = require("node:fs");
const path = require("node:path");
const vm = require("node:vm");
const { Worker: Thread, isMainThread, parentPort, workerData } = require("node:worker_threads");

const { DIST } = require("../../tools/page-files");

class PageWorker {
  constructor(url) {
    this.thread = new Thread(__filename, { workerData: { script: path.join(DIST, String(url)) } });
    this.thread.on("message", (data) => this.onmessage?.({ data }));
    this.thread.on("error", (error) => this.onerror?.({ message: error.message, preventDefault: () => {} }));
  }

  postMessage(data, transfer = []) {
    this.thread.postMessage(data, transfer);
  }

  terminate() {
    this.thread.terminate();
  }
}

function runWorkerScript(script) {
  const scope = vm.createContext({});
  const run = (file) => vm.runInContext(fs.readFileSync(file, "utf8"), scope, { filename: file });
  const global = vm.runInContext("globalThis", scope);
  // The context's global object is not made by a constructor of ours: it is
  // the one WorkerGlobalScope by its test.
  function WorkerGlobalScope() {}
  Object.defineProperty(WorkerGlobalScope, Symbol.hasInstance, { value: (value) => value === global });
  Object.assign(scope, {
    WorkerGlobalScope,
    TextDecoder,
    console,
    self: global,
    postMessage: (data, transfer = []) => parentPort.postMessage(data, transfer),
    importScripts: (...names) => names.forEach((name) => run(path.join(path.dirname(script), name))),
  });
  parentPort.on("message", (data) => scope.onmessage?.({ data }));
  run(script);
}

if (!isMainThread && workerData?.script) runWorkerScript(workerData.script);

module.exports = { PageWorker };
