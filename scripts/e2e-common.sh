# Helpers of the end-to-end runs (scripts/e2e-gui.sh on Linux, scripts/e2e-gui-windows.sh under
# wine), sourced by both. The caller defines shot, click (in its own coordinates), root, shots
# and app_pid.

# Ends the run with what the program wrote, and a screenshot.
fail() {
  echo "e2e: FAILED: $*" >&2
  shot "failure" || true
  echo "--- start-up log" >&2
  cat "$root/tmp/wadwick-gui-startup.log" >&2 2>/dev/null || true
  echo "--- program output" >&2
  cat "$root/program.log" >&2 2>/dev/null || true
  echo "e2e: screenshots in $shots" >&2
  exit 1
}

# Runs a check every tenth of a second for at most $1 seconds; the program ending meanwhile
# fails the run at once.
wait_for() {
  local limit=$(($1 * 10))
  shift
  for ((i = 0; i < limit; i++)); do
    "$@" && return 0
    kill -0 "$app_pid" 2>/dev/null || fail "the program ended early"
    sleep 0.1
  done
  return 1
}
key() { xdotool key "$@"; sleep 0.5; }
window_open() { xdotool search --onlyvisible --name "^$1\$" >/dev/null 2>&1; }
# Opens the menu with access key $1, chooses its item with access key $2 and waits for the
# dialog titled $3; a menu that was slow to open is closed and opened again.
open_from_menu() {
  for attempt in 1 2 3; do
    # Without a window manager a closed dialog leaves no window with the keyboard focus: a
    # click on the status bar gives it back to the main window.
    click 300 589
    key "alt+$1"
    sleep 0.5
    key "$2"
    wait_for 10 window_open "$3" && return 0
    key Escape
  done
  return 1
}
# A message box: a second visible top-level window titled like the main window.
box_open() { [ "$(xdotool search --onlyvisible --name '^Wadwick$' 2>/dev/null | wc -l)" -ge 2 ]; }
has_line() { grep -qF -- "$2" "$1" 2>/dev/null; }

# Presses the first-run panel's Initialize (each run's own `click` and `shot`)
# until it has written the configuration and the default profile; `config` is the run's
# configuration folder. The panel may still be on its way to the screen on a busy machine.
initialize_first_run() {
  local attempt
  for attempt in 1 2 3; do
    click 400 250  # Initialize
    wait_for 10 test -f "$config/config.toml" && break
  done
  test -f "$config/config.toml" || fail "Initialize wrote no config.toml"
  wait_for 20 test -f "$config/profiles/default.toml" || fail "Initialize wrote no default profile"
  sleep 0.5
  shot 02-initialized
  echo "e2e: initialized"
}

# The width and height of the window placement saved in gui_state.json $1, as "W H".
saved_size() {
  python3 -c 'import json, sys; w = json.load(open(sys.argv[1]))["window"]; print(w["w"], w["h"])' \
    "$1" 2>/dev/null
}
# The width and height of the X window $1, as "W H".
window_size() {
  local WIDTH HEIGHT
  eval "$(xdotool getwindowgeometry --shell "$1" 2>/dev/null | grep -E '^(WIDTH|HEIGHT)=')"
  echo "${WIDTH:-0} ${HEIGHT:-0}"
}
# Quits the program with File > Quit (after a click at $1,$2 that gives its window the
# keyboard focus) and checks that it ended by itself with exit code 0.
quit_program() {
  click "$1" "$2"
  key alt+f
  key q  # Quit
  wait_for 30 bash -c "! kill -0 $app_pid 2>/dev/null" 2>/dev/null || true
  if kill -0 "$app_pid" 2>/dev/null; then fail "Quit did not end the program"; fi
  local code=0
  wait "$app_pid" || code=$?
  app_pid=""
  [ "$code" -eq 0 ] || fail "the program ended with exit code $code"
}
