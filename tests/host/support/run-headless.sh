#!/usr/bin/env bash
# Runs a program that opens the real window on a private virtual display,
# with a throw-away profile (see headless-env.sh).
set -euo pipefail
source "$(dirname "$0")/headless-env.sh"
# A caller may bring its own profile folder (to run the program twice on it).
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
headless_environment "${QUELMO_TEST_PROFILE:-$scratch}"
xvfb-run --auto-servernum --server-args="-screen 0 1920x1200x24" "$@"
