#!/usr/bin/env bash
# Without a display the window shell cannot be built: the program must say
# where and why on its error stream, then abort (no exit status of its own).
ulimit -c 0
program=$1
stderr=$(env -u DISPLAY -u WAYLAND_DISPLAY "$program" 2>&1 >/dev/null)
status=$?
if [ "$status" -ne 134 ]; then
  echo "expected an abort (status 134), got $status"; exit 1
fi
if ! grep -q "main.cpp:[0-9]*: in main: error while running the QUELMO Viewer application: " <<<"$stderr"; then
  echo "unexpected report: $stderr"; exit 1
fi
