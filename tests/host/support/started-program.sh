# Sourced by the runs that start the program as a user would, on a session
# folder given on its command line, and look at its page through WebKit's
# remote inspector (page-probe): a private display, the program, the page's
# differences from the session it should show, and the end of both.
# The caller sets page_probe to the page-probe program.
source "$(dirname "${BASH_SOURCE[0]}")/headless-env.sh"
started_support=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
program_pid='' display_pid=''

# start_display PROFILE: a private display and profile. Xvfb tells its
# display number once it accepts clients.
start_display() {
  headless_environment "$1"
  local number
  exec {display_fd}< <(exec Xvfb -displayfd 1 -screen 0 1920x1200x24 -nolisten tcp 2>/dev/null)
  display_pid=$!
  read -r -u "$display_fd" number || { echo "Xvfb did not start" >&2; return 1; }
  export DISPLAY=":$number"
}

# start_program PROGRAM FOLDER WORKING_FOLDER LOG: the program started in
# WORKING_FOLDER on FOLDER, its inspector on a free port (inspector_port).
start_program() {
  local program=$1 folder=$2 working=$3 log=$4
  inspector_port=$("$page_probe" free-port)
  (cd "$working" && exec env WEBKIT_INSPECTOR_HTTP_SERVER="127.0.0.1:$inspector_port" \
    "$program" "$folder") >"$log" 2>&1 &
  program_pid=$!
}

# Ends the program with the web view's own processes that it started, then
# the display, each by its own id; never fails. WebKit's processes outlive
# the program for a moment, and would write into the profile meanwhile.
end_program_and_display() {
  local helpers='' pid
  if [ -n "$program_pid" ]; then
    helpers=$(pgrep -P "$program_pid" || true)
    kill "$program_pid" 2>/dev/null || true
    wait "$program_pid" 2>/dev/null || true
  fi
  for pid in $helpers; do kill "$pid" 2>/dev/null || true; done
  [ -z "$helpers" ] || "$page_probe" await-end $helpers
  if [ -n "$display_pid" ]; then
    kill "$display_pid" 2>/dev/null || true
    wait "$display_pid" 2>/dev/null || true
    exec {display_fd}<&-
  fi
  program_pid='' display_pid=''
}

# page_differences FOLDER SUMMARY [--snapshot FILE]: waits until the page
# shows the session FOLDER (with the generator's SUMMARY) and prints how it
# differs from what it should show, as a JSON list (empty: as it should).
page_differences() {
  local folder=$1 summary=$2 session
  shift 2
  session=$(node -e 'const [folder, summary] = process.argv.slice(1);
    console.log(JSON.stringify({folder, summary: JSON.parse(summary)}))' "$folder" "$summary")
  "$page_probe" "$inspector_port" "$program_pid" \
    "const session = $session;"$'\n'"$(cat "$started_support/session-shown.js")" "$@"
}
