#!/usr/bin/env bash
# The program finds its web extension next to itself (a build tree) or in
# its library folder once installed, and goes on without one elsewhere.
set -euo pipefail
probe=$1 build=$2 installed=$3 extension=$4
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
expect() {  # the folder the probe placed at $1 must name
  local found
  found=$("$1/$(basename "$probe")")
  if [ "$found" != "$2" ]; then
    echo "from $1: expected '$2', found '$found'"; exit 1
  fi
}

mkdir -p "$scratch/usr/bin" "$scratch/side" "$scratch/alone"
cmake --install "$build" --prefix "$scratch/usr" >/dev/null
cp "$probe" "$scratch/usr/bin/"
expect "$scratch/usr/bin" "$scratch/usr/$installed"

cp "$probe" "$extension" "$scratch/side/"
expect "$scratch/side" "$scratch/side"

cp "$probe" "$scratch/alone/"
expect "$scratch/alone" ""
