#!/usr/bin/env bash
# What the page remembers survives a restart of the program: two separate
# runs share one user profile.
set -euo pipefail
page_eval=$1
QUELMO_TEST_PROFILE=$(mktemp -d)
export QUELMO_TEST_PROFILE
trap 'rm -rf "$QUELMO_TEST_PROFILE"' EXIT
run() { "$(dirname "$0")/../support/run-headless.sh" "$page_eval" "$1"; }
run "localStorage.setItem('quelmo-viewer.last-folder', '/srv/night'); return 0" >/dev/null
remembered=$(run "return localStorage.getItem('quelmo-viewer.last-folder')")
if [ "$remembered" != '"/srv/night"' ]; then
  echo "the second run found $remembered"; exit 1
fi
