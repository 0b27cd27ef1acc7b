#!/usr/bin/env bash
# What the page remembers survives a restart of the program: two separate
# runs share one user profile.
set -euo pipefail
page_eval=$1
QUELMO_TEST_PROFILE=$(mktemp -d)
export QUELMO_TEST_PROFILE
trap 'rm -rf "$QUELMO_TEST_PROFILE"' EXIT
run() { "$(dirname "$0")/../support/run-headless.sh" "$page_eval" "$1"; }

# The web view writes the page's storage into the profile on its own
# schedule, which a busy machine can push past the end of a program that
# quits at once. The first run ends only once the value (kept as UTF-16) is
# in the profile's files, read through the page's own bridge.
run "$(cat <<EOF
localStorage.setItem('quelmo-viewer.last-folder', '/srv/night');
const wanted = Array.from('/srv/night', (c) => [c.charCodeAt(0), 0]).flat();
const contains = (bytes) => bytes.some((_, i) => wanted.every((b, j) => bytes[i + j] === b));
async function holdsValue(folder) {
  const items = await hostBridge.core.invoke('read_dir', {path: folder}).catch(() => []);
  for (const item of items) {
    const found = item.is_dir ? await holdsValue(item.path) : contains(new Uint8Array(
      await hostBridge.core.invoke('read_file', {path: item.path}).catch(() => new ArrayBuffer(0))));
    if (found) return true;
  }
  return false;
}
while (!(await holdsValue('$QUELMO_TEST_PROFILE/data'))) await new Promise((resolve) => setTimeout(resolve, 50));
return 0;
EOF
)" >/dev/null
remembered=$(run "return localStorage.getItem('quelmo-viewer.last-folder')")
if [ "$remembered" != '"/srv/night"' ]; then
  echo "the second run found $remembered"; exit 1
fi
