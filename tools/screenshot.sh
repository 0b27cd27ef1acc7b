#!/usr/bin/env bash
# Takes the window's screenshot that software centres show (see the
# metainfo): the built program on a generated session, once its page shows
# the session, saved as packaging/linux/screenshot.png.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
page_probe=$build/tests/host/package/page-probe
source "$root/tests/host/support/started-program.sh"

scratch=$(cd "$(mktemp -d)" && pwd -P)
trap 'end_program_and_display; rm -rf "$scratch"' EXIT

summary=$(node "$root/tools/gen-session.js" --out "$scratch/night" --size small --seed 7)
start_display "$scratch/profile"
start_program "$build/src/quelmo-viewer" "$scratch/night" "$scratch" "$scratch/program.log"
differences=$(page_differences "$scratch/night" "$summary" --snapshot "$scratch/screenshot.png")
if [ "$differences" != "[]" ]; then
  echo "the page does not show the session as it should: $differences" >&2
  exit 1
fi
mv "$scratch/screenshot.png" "$root/packaging/linux/screenshot.png"
echo "packaging/linux/screenshot.png: $(file -b "$root/packaging/linux/screenshot.png")"
