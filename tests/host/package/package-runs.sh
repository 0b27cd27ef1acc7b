#!/usr/bin/env bash
# The Debian package as a user gets it: built by CPack, unpacked (not
# installed) into a scratch root, its files in place and valid, the same
# files as `cmake --install` places, and its program started from there on a
# generated session folder given on its command line.
set -euo pipefail
cpack=$1 build=$2 probe=$3
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../../.." && pwd)
source "$here/../support/headless-env.sh"
app=com.dravik.quelmoviewer

# Physical path: the program makes its folder absolute against the real one.
scratch=$(cd "$(mktemp -d)" && pwd -P)
program_pid='' display_pid=''

# Ends what this test started, each by its own id, before removing its files;
# a failure here must not fail the test.
clean_up() {
  local status=$?
  set +e
  if [ -n "$program_pid" ]; then kill "$program_pid" 2>/dev/null; wait "$program_pid" 2>/dev/null; fi
  if [ -n "$display_pid" ]; then kill "$display_pid" 2>/dev/null; wait "$display_pid" 2>/dev/null; fi
  if [ "$status" -ne 0 ] && [ -s "$scratch/program.log" ]; then
    echo "--- the program's output:"; cat "$scratch/program.log"
  fi
  rm -rf "$scratch"
  exit "$status"
}
trap clean_up EXIT

fail() { echo "$*" >&2; exit 1; }

# The files a user gets, relative to the prefix.
expected_files() {
  echo bin/quelmo-viewer
  echo share/applications/$app.desktop
  echo share/metainfo/$app.metainfo.xml
  echo share/icons/hicolor/scalable/apps/$app.svg
  for side in 16 24 32 48 64 128 256 512; do
    echo share/icons/hicolor/${side}x${side}/apps/$app.png
  done
}

files_under() { (cd "$1" && find . -type f -printf '%P\n' | sort); }

check_package() {
  "$cpack" --config "$build/CPackConfig.cmake" -B "$scratch/package" >/dev/null
  local packages=("$scratch"/package/quelmo-viewer_*.deb)
  [ ${#packages[@]} -eq 1 ] && [ -f "${packages[0]}" ] || fail "CPack made no single package"
  deb=${packages[0]}
  dpkg-deb -x "$deb" "$scratch/root"
  diff <(expected_files | sort) <(files_under "$scratch/root/usr") ||
    fail "the package's files differ from the expected ones (< expected, > packaged)"
  grep -q 'libwebkit2gtk-4.1-0' <<<"$(dpkg-deb -f "$deb" Depends)" ||
    fail "the package does not depend on WebKitGTK: $(dpkg-deb -f "$deb" Depends)"
  local version
  version=$("$scratch/root/usr/bin/quelmo-viewer" --version)
  [ "$version" = "QUELMO Viewer $(dpkg-deb -f "$deb" Version)" ] ||
    fail "the program says '$version' in package version $(dpkg-deb -f "$deb" Version)"
}

# Each icon holds the size its folder names.
check_icon_sizes() {
  local side icon
  for side in 16 24 32 48 64 128 256 512; do
    icon=$scratch/root/usr/share/icons/hicolor/${side}x${side}/apps/$app.png
    grep -q "PNG image data, $side x $side," <<<"$(file "$icon")" ||
      fail "$(file "$icon")"
  done
}

check_shipped_files_validate() {
  desktop-file-validate "$scratch/root/usr/share/applications/$app.desktop" ||
    fail "desktop-file-validate refused the desktop entry"
  appstreamcli validate --no-net "$scratch/root/usr/share/metainfo/$app.metainfo.xml" >/dev/null ||
    fail "appstreamcli refused the metainfo: $(appstreamcli validate --no-net "$scratch/root/usr/share/metainfo/$app.metainfo.xml")"
}

check_install_under_any_prefix() {
  cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
  diff <(files_under "$scratch/root/usr") <(files_under "$scratch/prefix") ||
    fail "cmake --install places other files than the package (< packaged, > installed)"
}

# A private display and profile; Xvfb tells its display number once it
# accepts clients.
start_display() {
  headless_environment "$scratch/profile"
  local number
  exec {display_fd}< <(exec Xvfb -displayfd 1 -screen 0 1920x1200x24 -nolisten tcp 2>/dev/null)
  display_pid=$!
  read -r -u "$display_fd" number || fail "Xvfb did not start"
  export DISPLAY=":$number"
}

# Started from the scratch folder on the session's relative name, as a
# user in a terminal would, with the remote inspector on a free port.
start_program_on() {
  local folder=$1
  inspector_port=$("$probe" free-port)
  (cd "$scratch" && exec env WEBKIT_INSPECTOR_HTTP_SERVER="127.0.0.1:$inspector_port" \
    "$scratch/root/usr/bin/quelmo-viewer" "$folder") >"$scratch/program.log" 2>&1 &
  program_pid=$!
}

check_started_program() {
  local summary
  summary=$(node "$source_dir/tools/gen-session.js" --out "$scratch/night" --size small --seed 7)
  start_display
  start_program_on night
  local session differences
  session=$(node -e 'const [folder, summary] = process.argv.slice(1);
    console.log(JSON.stringify({folder, summary: JSON.parse(summary)}))' "$scratch/night" "$summary")
  differences=$("$probe" "$inspector_port" "$program_pid" \
    "const session = $session;"$'\n'"$(cat "$here/session-shown.js")")
  [ "$differences" = "[]" ] || fail "the started program's page: $differences"
}

check_package
check_icon_sizes
check_shipped_files_validate
check_install_under_any_prefix
check_started_program
