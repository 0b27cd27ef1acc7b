// The host's bridge, placed on the page before any of its scripts. A call
// travels to the host as a message through the page's own process when the
// host's web extension offers its channel there, else as a POST request on
// the page's own origin. Either way the body is the same JSON, a binary
// answer arrives as an ArrayBuffer and a failure as the host's text itself.
// The host runs it inside a block that defines `launchFolder`: the folder
// given on the program's command line, or null.
(() => {
  "use strict";
  // The extension's function (see page_channel.h), taken off the global
  // object so that only this bridge holds it.
  const channel = takeGlobal("quelmoHostChannel");

  // A binary answer gathered chunk by chunk, then copied once into one
  // buffer: the engine's own arrayBuffer() takes time that grows with the
  // square of a large body's size.
  async function bytesOf(response) {
    const chunks = [];
    let length = 0;
    for (const reader = response.body.getReader(); ; ) {
      const { done, value } = await reader.read();
      if (done) break;
      chunks.push(value);
      length += value.length;
    }
    const bytes = new Uint8Array(length);
    let offset = 0;
    for (const chunk of chunks) {
      bytes.set(chunk, offset);
      offset += chunk.length;
    }
    return bytes.buffer;
  }

  function takeGlobal(name) {
    const value = globalThis[name];
    delete globalThis[name];
    return typeof value === "function" ? value : null;
  }

  async function post(endpoint, body) {
    const response = await fetch(new URL("/.bridge/" + endpoint, location.href).href, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body,
    });
    if (!response.ok) throw await response.text();
    const type = response.headers.get("Content-Type") || "";
    return type.startsWith("application/json") ? response.json() : bytesOf(response);
  }

  async function call(endpoint, payload) {
    const body = JSON.stringify(payload);
    return channel ? channel(endpoint, body) : post(endpoint, body);
  }

  // A save carries a whole file, a movie's call a whole frame: each has an
  // endpoint, and a size limit, of its own.
  const SAVE_COMMAND = "save_file";
  const MOVIE_COMMANDS = ["movie_open", "movie_frame", "movie_finish", "movie_cancel"];
  function endpointOf(name) {
    if (name === SAVE_COMMAND) return "save";
    return MOVIE_COMMANDS.includes(name) ? "movie" : "invoke";
  }
  const core = Object.freeze({
    invoke: (command, args) => {
      const name = String(command);
      return call(endpointOf(name), { command: name, args: args ?? {} });
    },
  });
  const dialog = Object.freeze({
    open: (options) => call("dialog", { operation: "open", options: options ?? {} }),
  });

  Object.defineProperty(window, "hostBridge", {
    value: Object.freeze({ core, dialog, launchFolder }),
    enumerable: true,
  });
})();
