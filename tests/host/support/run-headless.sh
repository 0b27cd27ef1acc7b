#!/usr/bin/env bash
# Runs a program that opens the real window on a private virtual display,
# with a throw-away profile, and without the session services GTK and
# WebKit would otherwise start (there is no desktop session here).
set -euo pipefail
# A caller may bring its own profile folder (to run the program twice on it).
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
profile=${QUELMO_TEST_PROFILE:-$scratch}
# Only the program gets the profile, so that the processes still using it
# afterwards are its own (the web view's helpers inherit its environment).
cache="$profile/cache"
status=0
xvfb-run --auto-servernum --server-args="-screen 0 1920x1200x24" \
  env XDG_DATA_HOME="$profile/data" XDG_CACHE_HOME="$cache" XDG_CONFIG_HOME="$profile/config" \
  NO_AT_BRIDGE=1 DBUS_SESSION_BUS_ADDRESS=disabled: GSETTINGS_BACKEND=memory "$@" || status=$?
# The program waits for its web content processes. Its network process and
# D-Bus proxy end once they see it gone; the profile is removed after them.
helpers() { grep -lsxzF "XDG_CACHE_HOME=$cache" /proc/[0-9]*/environ | cut -d/ -f3 || true; }
for helper in $(helpers); do
  tail --pid="$helper" -f /dev/null
done
exit "$status"
