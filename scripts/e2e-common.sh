# Helpers of the end-to-end runs (scripts/e2e-gui.sh on Linux, scripts/e2e-gui-windows.sh under
# wine), sourced by both. The caller defines shot, root, shots and app_pid, and starts the
# program with WADWICK_UI_PROBE naming $probe (in the program's own path form).
#
# The runs find what they click, and wait for what the windows show, in the windows' own report
# ($probe: one line per visible control with its screen rectangle, flags and value), never at
# fixed places, which move with the fonts a machine has.
probe="$root/ui.txt"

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

# The report's line of the control of kind $1 named $2 (see ui_probe.h), in window $3 if given.
ui_line() {
  awk -F'\t' -v k="$1" -v n="$2" -v w="${3:-}" \
    '$2 == k && $3 == n && (w == "" || $1 == w) { print; exit }' "$probe" 2>/dev/null
}
ui_has() { [ -n "$(ui_line "$@")" ]; }
ui_gone() { ! ui_has "$@"; }
# The control of kind $1 named $2 carries flag $3 ("enabled", "focus", "current", "selected").
ui_flag() {
  ui_line "$1" "$2" | awk -F'\t' -v f="$3" \
    '{ n = split($8, a, ","); for (i = 1; i <= n; i++) if (a[i] == f) found = 1 } END { exit !found }'
}
# The value the control of kind $1 named $2 holds (is $3).
ui_value() { ui_line "$1" "$2" | cut -f9; }
ui_value_is() { [ "$(ui_value "$1" "$2")" = "$3" ]; }
# Clicks the middle of the control of kind $1 named $2 once it is shown and can be used.
click_ui() {
  local x y
  wait_for 20 ui_flag "$1" "$2" enabled || fail "no $1 \"$2\" to click"
  read -r x y <<<"$(ui_line "$1" "$2" | awk -F'\t' '{ print int($4 + $6 / 2), int($5 + $7 / 2) }')"
  xdotool mousemove "$x" "$y" click 1
  sleep 0.3
}
# Gives the main window the keyboard focus: without a window manager a closed dialog leaves no
# window with it. A click on the status bar's text does nothing else.
focus_main() { click_ui field Status; }
window_open() { xdotool search --onlyvisible --name "^$1\$" >/dev/null 2>&1; }
# Opens the menu with access key $1, chooses its item with access key $2 and waits for the
# dialog titled $3; a menu that was slow to open is closed and opened again.
open_from_menu() {
  for attempt in 1 2 3; do
    focus_main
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

# Presses the first-run panel's Initialize (each run's own `shot`)
# until it has written the configuration and the default profile; `config` is the run's
# configuration folder. The panel may still be on its way to the screen on a busy machine.
initialize_first_run() {
  local attempt
  for attempt in 1 2 3; do
    click_ui button Initialize
    wait_for 10 test -f "$config/config.toml" && break
  done
  test -f "$config/config.toml" || fail "Initialize wrote no config.toml"
  wait_for 20 test -f "$config/profiles/default.toml" || fail "Initialize wrote no default profile"
  # The tabs replace the welcome panel once the window has applied the ready snapshot.
  wait_for 20 ui_has tab Library || fail "the tabs did not appear after Initialize"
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
# Quits the program with File > Quit and checks that it ended by itself with exit code 0.
quit_program() {
  focus_main
  key alt+f
  key q  # Quit
  # Not wait_for, which takes the program's end for a failure.
  local i
  for ((i = 0; i < 300; i++)); do
    kill -0 "$app_pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$app_pid" 2>/dev/null; then fail "Quit did not end the program"; fi
  local code=0
  wait "$app_pid" || code=$?
  app_pid=""
  [ "$code" -eq 0 ] || fail "the program ended with exit code $code"
}
