#!/usr/bin/env bash
# Installs what building, running and testing need on Debian 12: only what is
# missing, so that a prepared machine starts at once.
# Usage: install-deps.sh [run|bench]: `run` only what building and running
# the program need; `bench` also what the benchmarks compare against.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  g++ cmake make pkg-config
  libgtk-3-dev libwebkit2gtk-4.1-dev libbrotli-dev nlohmann-json3-dev
  libepoxy-dev               # asking OpenGL for its renderer's name at start
  libgl1-mesa-dri            # WebGL (the plots): WebKitGTK only recommends it
  icnsutils librsvg2-bin     # icons from the SVG
  fonts-symbola              # the pause sign (U+23F8) of the play button
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev  # the movie's encoder (appsrc)
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good   # videoconvert; VP8 and WebM
  gstreamer1.0-plugins-ugly  # x264enc: the movie as MP4 with H.264
)
[ "${1:-}" = run ] || packages+=(
  libgtest-dev
  xvfb xauth                 # headless window for the host tests
  dpkg-dev file              # the Debian package: dpkg-shlibdeps, and CPack's look at the files
  lintian                    # the Debian package checked against Debian policy
  desktop-file-utils appstream  # validating the desktop entry and the metainfo
  libsoup-3.0-dev procps     # the probe that reaches a started program's page; pgrep
  chromium                   # the document's browser tests
  zip unzip                  # the viewer for browsers as a zip (make web), unpacked by its test
  libjavascriptcoregtk-4.0-bin  # the jsc shell for engine benchmarks
  libreoffice-calc-nogui python3-pandas  # the CSV files read back as a spreadsheet and pandas read them
  ffmpeg                     # ffprobe reads the movie back
)
# `install-deps.sh bench` adds what only the benchmarks compare against.
[ "${1:-}" = bench ] && packages+=(python3-astropy python3-fitsio python3-matplotlib)
# Node.js may come from elsewhere than Debian (with its own npm): keep it then.
command -v node >/dev/null && command -v npm >/dev/null || packages+=(nodejs npm)

# A package whose triggers another apt run is still processing
# ("triggers-pending", "triggers-awaited") is installed all the same.
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null |
    grep -Eqx '(install|hold) ok (installed|triggers-pending|triggers-awaited)' || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" = 0 ] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  # Another apt run (an unattended upgrade) may hold apt's lock: wait for it.
  lock_wait=(-o DPkg::Lock::Timeout=900)
  "${sudo_cmd[@]}" apt-get "${lock_wait[@]}" update -qq
  "${sudo_cmd[@]}" apt-get "${lock_wait[@]}" install -y -qq --no-install-recommends "${missing[@]}"
fi

# npm packages exactly as the lock file pins them, again only when stale.
if [ ! -f node_modules/.package-lock.json ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
  npm ci --no-audit --no-fund
fi
