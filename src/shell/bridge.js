// The host's bridge, placed on the page before any of its scripts. Calls
// travel to the host as POST requests on the page's own origin; a binary
// answer arrives as an ArrayBuffer, a failure as the host's text itself.
(() => {
  "use strict";
  const endpoint = (name) => new URL("/.bridge/" + name, location.href).href;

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

  async function call(name, payload) {
    const response = await fetch(endpoint(name), {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify(payload),
    });
    if (!response.ok) throw await response.text();
    const type = response.headers.get("Content-Type") || "";
    return type.startsWith("application/json") ? response.json() : bytesOf(response);
  }

  const core = Object.freeze({
    invoke: (command, args) => call("invoke", { command: String(command), args: args ?? {} }),
  });
  const dialog = Object.freeze({
    open: (options) => call("dialog", { operation: "open", options: options ?? {} }),
  });

  Object.defineProperty(window, "hostBridge", {
    value: Object.freeze({ core, dialog }),
    enumerable: true,
  });
})();
