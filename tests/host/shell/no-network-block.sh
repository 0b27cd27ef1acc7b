#!/usr/bin/env bash
# Where the network block can be stored neither in the profile's cache nor in
# a private temporary folder, the document is not loaded: the window says why.
set -euo pipefail
window_shown=$1
QUELMO_TEST_PROFILE=$(mktemp -d)
export QUELMO_TEST_PROFILE
trap 'rm -rf "$QUELMO_TEST_PROFILE"' EXIT
mkdir -p "$QUELMO_TEST_PROFILE/cache/com.dravik.quelmoviewer"
echo "not a folder" >"$QUELMO_TEST_PROFILE/cache/com.dravik.quelmoviewer/content-filters"
echo "not a folder" >"$QUELMO_TEST_PROFILE/temporary"
# Only the program gets the broken temporary folder; the display's own tools
# need a working one.
shown=$("$(dirname "$0")/../support/run-headless.sh" env TMPDIR="$QUELMO_TEST_PROFILE/temporary" "$window_shown")
expected="The viewer was not loaded: the filter that keeps its page off the network could not be stored ("
if [ "${shown#"$expected"}" = "$shown" ]; then
  echo "the window showed: $shown"; exit 1
fi
