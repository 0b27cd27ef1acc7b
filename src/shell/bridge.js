// The host's bridge, placed on the page before any of its scripts. Calls
// travel to the host as POST requests on the page's own origin; a binary
// answer arrives as an ArrayBuffer, a failure as the host's text itself.
// The host runs it inside a block that defines `launchFolder`: the folder
// given on the program's command line, or null.
(() => {
  "use strict";
  const endpoint = (name) => new URL("/.bridge/" + name, location.href).href;

  async function call(name, payload) {
    const response = await fetch(endpoint(name), {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify(payload),
    });
    if (!response.ok) throw await response.text();
    const type = response.headers.get("Content-Type") || "";
    return type.startsWith("application/json") ? response.json() : response.arrayBuffer();
  }

  const core = Object.freeze({
    invoke: (command, args) => call("invoke", { command: String(command), args: args ?? {} }),
  });
  const dialog = Object.freeze({
    open: (options) => call("dialog", { operation: "open", options: options ?? {} }),
  });

  Object.defineProperty(window, "hostBridge", {
    value: Object.freeze({ core, dialog, launchFolder }),
    enumerable: true,
  });
})();
