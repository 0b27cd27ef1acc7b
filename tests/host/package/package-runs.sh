#!/usr/bin/env bash
# The Debian package as a user gets it: built by CPack, clean for lintian,
# unpacked (not installed) into a scratch root, its files in place and valid,
# the same files as `cmake --install` places, and its program started from
# there on a generated session folder given on its command line.
set -euo pipefail
cmake=$1 cpack=$2 build=$3 page_probe=$4
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../../.." && pwd)
source "$here/../support/started-program.sh"
app=com.dravik.quelmoviewer
icon_sides=(16 24 32 48 64 128 256 512)

# Physical path: the program makes its folder absolute against the real one.
scratch=$(cd "$(mktemp -d)" && pwd -P)

# Ends what this test started, each by its own id, before removing its files;
# a failure here must not fail the test.
clean_up() {
  local status=$?
  set +e
  end_program_and_display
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
  echo lib/quelmo-viewer/web-extensions/libquelmo-page-channel.so
  echo share/applications/$app.desktop
  echo share/doc/quelmo-viewer/changelog.gz
  echo share/doc/quelmo-viewer/copyright
  echo share/man/man1/quelmo-viewer.1.gz
  echo share/metainfo/$app.metainfo.xml
  echo share/icons/hicolor/scalable/apps/$app.svg
  for side in "${icon_sides[@]}"; do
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
  local depends
  depends=$(dpkg-deb -f "$deb" Depends)
  for needed in libwebkit2gtk-4.1-0 fonts-symbola; do
    grep -q "$needed" <<<"$depends" || fail "the package does not depend on $needed: $depends"
  done
  local version
  version=$("$scratch/root/usr/bin/quelmo-viewer" --version)
  [ "$version" = "QUELMO Viewer $(dpkg-deb -f "$deb" Version)" ] ||
    fail "the program says '$version' in package version $(dpkg-deb -f "$deb" Version)"
}

# Each icon holds the size its folder names.
check_icon_sizes() {
  local side icon
  for side in "${icon_sides[@]}"; do
    icon=$scratch/root/usr/share/icons/hicolor/${side}x${side}/apps/$app.png
    grep -q "PNG image data, $side x $side," <<<"$(file "$icon")" ||
      fail "$(file "$icon")"
  done
}

# Debian's own checks: no error, no warning (overrides carry their reason).
check_lintian() {
  local report
  report=$(lintian --fail-on error,warning "$deb" 2>&1) || fail "lintian: $report"
}

# The manual page reads without a complaint from man.
check_manual_page() {
  local warnings
  warnings=$(man --warnings -l "$scratch/root/usr/share/man/man1/quelmo-viewer.1.gz" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "the manual page: $warnings"
}

check_shipped_files_validate() {
  desktop-file-validate "$scratch/root/usr/share/applications/$app.desktop" ||
    fail "desktop-file-validate refused the desktop entry"
  appstreamcli validate --no-net "$scratch/root/usr/share/metainfo/$app.metainfo.xml" >/dev/null ||
    fail "appstreamcli refused the metainfo: $(appstreamcli validate --no-net "$scratch/root/usr/share/metainfo/$app.metainfo.xml")"
}

check_install_under_any_prefix() {
  "$cmake" --install "$build" --prefix "$scratch/prefix" >/dev/null
  diff <(files_under "$scratch/root/usr") <(files_under "$scratch/prefix") ||
    fail "cmake --install places other files than the package (< packaged, > installed)"
}

check_started_program() {
  local summary differences
  summary=$(node "$source_dir/tools/gen-session.js" --out "$scratch/night" --size small --seed 7)
  start_display "$scratch/profile"
  # From the scratch folder on the session's relative name, as a user in a
  # terminal would.
  start_program "$scratch/root/usr/bin/quelmo-viewer" night "$scratch" "$scratch/program.log"
  differences=$(page_differences "$scratch/night" "$summary")
  [ "$differences" = "[]" ] || fail "the started program's page: $differences"
}

check_package
check_lintian
check_icon_sizes
check_manual_page
check_shipped_files_validate
check_install_under_any_prefix
check_started_program
