#!/usr/bin/env bash
# Runs a program that opens the real window on a private virtual display,
# with a throw-away profile, and without the session services GTK and
# WebKit would otherwise start (there is no desktop session here).
set -euo pipefail
# A caller may bring its own profile folder (to run the program twice on it).
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
profile=${QUELMO_TEST_PROFILE:-$scratch}
export XDG_DATA_HOME="$profile/data" XDG_CACHE_HOME="$profile/cache" XDG_CONFIG_HOME="$profile/config"
export NO_AT_BRIDGE=1 DBUS_SESSION_BUS_ADDRESS=disabled: GSETTINGS_BACKEND=memory
xvfb-run --auto-servernum --server-args="-screen 0 1920x1200x24" "$@"
