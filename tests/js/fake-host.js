// Stand-ins for the three ways the page reaches a session folder, over real
// folders on disk: the desktop host's bridge (read_dir / read_file as the
// host answers them), a browser directory handle, and the folder input's
// file list.
"use strict";

const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");

// "No such file or directory (os error 2)": the system's text, as the host
// gives it, from Node's "ENOENT: no such file or directory, scandir '...'".
function osErrorText(error) {
  const description = error.message.replace(/^[A-Z]+: /, "").replace(/, \w+ '.*$/s, "");
  const code = os.constants.errno[error.code];
  return description.charAt(0).toUpperCase() + description.slice(1) + " (os error " + code + ")";
}

function joinHostPath(folder, name) {
  return folder.endsWith("/") ? folder + name : folder + "/" + name;
}

async function isFolder(memberPath) {
  try {
    return (await fs.promises.stat(memberPath)).isDirectory();
  } catch {
    return false;
  }
}

// Members in the order the file system gives them, links followed for is_dir.
async function readDir(folder) {
  const names = await fs.promises.readdir(folder);
  const items = [];
  for (const name of names) {
    const memberPath = joinHostPath(folder, name);
    items.push({ name, path: memberPath, is_dir: await isFolder(memberPath) });
  }
  return items;
}

async function readFile(file) {
  const bytes = await fs.promises.readFile(file);
  return bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength);
}

const BATCH_ALIGNMENT = 8;
const NOT_LISTED = "refused: read_files reads only a folder that read_dir has listed";

// read_files as the host answers it: the members' bytes, each starting on a
// multiple of 8, then the manifest and its length in 4 bytes, least
// significant first. apart: every member is left for a read_file of its own.
async function readFiles(folder, names, apart) {
  const parts = [];
  const manifest = [];
  let length = 0;
  for (const name of names) {
    if (apart) {
      manifest.push({ apart: true });
      continue;
    }
    try {
      const bytes = await fs.promises.readFile(joinHostPath(folder, name));
      const padded = Math.ceil(bytes.length / BATCH_ALIGNMENT) * BATCH_ALIGNMENT;
      manifest.push({ offset: length, length: bytes.length });
      parts.push(bytes, Buffer.alloc(padded - bytes.length));
      length += padded;
    } catch (error) {
      manifest.push({ failure: osErrorText(error) });
    }
  }
  const text = Buffer.from(JSON.stringify(manifest));
  const size = Buffer.alloc(4);
  size.writeUInt32LE(text.length);
  const whole = Buffer.concat([...parts, text, size]);
  return whole.buffer.slice(whole.byteOffset, whole.byteOffset + whole.length);
}

// options.refuse(command, path): a failure text to answer instead of the
// file system's (a folder root may still read, such as one without
// permission). options.apart: read_files leaves every member apart.
// The bridge keeps count of its calls and of the most reads in flight at once.
function fakeHostBridge(options = {}) {
  const stats = { calls: [], readsInFlight: 0, mostReadsInFlight: 0 };
  const listed = new Set();
  async function answer(command, args) {
    const refusal = options.refuse && options.refuse(command, args.path ?? args.folder);
    if (refusal) throw refusal;
    if (command === "read_dir") {
      const items = await readDir(args.path);
      listed.add(args.path);
      return items;
    }
    if (command === "read_file") return readFile(args.path);
    if (command === "read_files") {
      if (!listed.has(args.folder)) throw NOT_LISTED;
      return readFiles(args.folder, args.names, options.apart);
    }
    throw "unknown command " + command;
  }
  async function invoke(command, args) {
    stats.calls.push({ command, path: args.path ?? args.folder, names: args.names });
    const reading = command === "read_file" || command === "read_files";
    if (reading) stats.mostReadsInFlight = Math.max(stats.mostReadsInFlight, ++stats.readsInFlight);
    try {
      return await answer(command, args);
    } catch (failure) {
      throw typeof failure === "string" ? failure : osErrorText(failure);
    } finally {
      if (reading) stats.readsInFlight -= 1;
    }
  }
  return { bridge: { core: { invoke } }, stats };
}

async function fileOf(filePath, name) {
  return new File([await fs.promises.readFile(filePath)], name);
}

// A browser directory handle: values() yields files and folders in the order
// the file system gives them.
function directoryHandle(folder) {
  return {
    kind: "directory",
    name: path.basename(folder),
    async *values() {
      for (const entry of await fs.promises.readdir(folder, { withFileTypes: true })) {
        const memberPath = path.join(folder, entry.name);
        yield entry.isDirectory()
          ? directoryHandle(memberPath)
          : { kind: "file", name: entry.name, getFile: () => fileOf(memberPath, entry.name) };
      }
    },
  };
}

// The folder input's file list: every file of every level, each with its
// path from the picked folder's parent in webkitRelativePath.
function folderInputFiles(folder) {
  const files = [];
  function walk(current, relative) {
    for (const entry of fs.readdirSync(current, { withFileTypes: true })) {
      const memberPath = path.join(current, entry.name);
      if (entry.isDirectory()) {
        walk(memberPath, relative + "/" + entry.name);
      } else {
        const file = new File([fs.readFileSync(memberPath)], entry.name);
        Object.defineProperty(file, "webkitRelativePath", { value: relative + "/" + entry.name });
        files.push(file);
      }
    }
  }
  walk(folder, path.basename(folder));
  return files;
}

module.exports = { fakeHostBridge, directoryHandle, folderInputFiles, osErrorText };
