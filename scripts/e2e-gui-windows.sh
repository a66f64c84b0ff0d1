#!/usr/bin/env bash
# Runs the Windows program from end to end under wine, driven with the keyboard and the mouse as
# a player would: first run, Initialize, add a local WAD zip, play it with the stand-in engine
# built for Windows, find its session on the Sessions tab, quit. Each step is checked in the
# files the program writes or in what its windows show, and kept as a screenshot.
#
# Usage: scripts/wine-display.sh <wine prefix> scripts/e2e-gui-windows.sh <build dir> [--shots <dir>]
#   wine-display.sh gives it an X server and a wine prefix of its own (DISPLAY and WINEPREFIX).
# Needs xdotool, ImageMagick's import and python3 (scripts/setup.sh windows installs them).
# Nothing outside a temporary folder is touched but the prefix. What it clicks it finds in the
# windows' own report of where their controls are (e2e-common.sh).
set -euo pipefail

build="${1:?usage: scripts/e2e-gui-windows.sh <build dir> [--shots <dir>]}"
shift
build="$(cd "$build" && pwd)"
shots="$build/e2e-shots"
while [ $# -gt 0 ]; do
  case "$1" in
    --shots) shots="$2"; shift ;;
    *) echo "e2e: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done
shots="$shots/windows-stand-in-engine"

program="$build/wadwick-gui.exe"
standin="$build/tools/wadwick_standin_engine.exe"
for tool in wine xdotool import python3; do
  command -v "$tool" >/dev/null || { echo "e2e: $tool is missing (scripts/setup.sh windows)" >&2; exit 1; }
done
[ -n "${DISPLAY:-}" ] && [ -n "${WINEPREFIX:-}" ] ||
  { echo "e2e: run it through scripts/wine-display.sh" >&2; exit 2; }
for f in "$program" "$standin"; do
  [ -f "$f" ] || { echo "e2e: $f is not built" >&2; exit 1; }
done

root="$(mktemp -d "${TMPDIR:-/tmp}/wadwick-e2e.XXXXXX")"
app_pid=""
main=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  rm -rf "$root"
}
trap cleanup EXIT
rm -rf "$shots"
mkdir -p "$shots"

# The shared helpers: fail, wait_for, key, window_open, open_from_menu, box_open, has_line,
# the report's ui_* and click_ui, saved_size, window_size, quit_program.
source "$(dirname "$0")/e2e-common.sh"

# The main window's area once it is known (wine places it), else the screen's corner.
shot() {
  local X=0 Y=0
  [ -n "${main:-}" ] && eval "$(xdotool getwindowgeometry --shell "$main" 2>/dev/null | grep -E '^(X|Y)=')"
  import -window root -crop "800x600+$X+$Y" +repage "$shots/$1.png"
}
main_window() { xdotool search --onlyvisible --name '^Wadwick$' 2>/dev/null | head -1 || true; }
has_main_window() { [ -n "$(main_window)" ]; }
# The message box over the main window.
box_window() { xdotool search --onlyvisible --name '^Wadwick$' 2>/dev/null | grep -vx "$main" | head -1 || true; }
# Gives the message box the keyboard focus and presses key $1 there until the box has gone: a
# box that was still on its way to the screen may have missed the first press.
answer_box() {
  local box attempt
  box="$(box_window)"
  [ -n "$box" ] || fail "no box to answer"
  for attempt in 1 2 3; do
    xdotool windowfocus --sync "$box" 2>/dev/null || true
    key "$1"
    wait_for 5 bash -c "! xdotool search --onlyvisible --name '^Wadwick\$' | grep -qx $box" && return 0
  done
  fail "the box did not take $1"
}
# The Windows form of a path: wine shows the Unix root as drive Z:.
win() { printf 'Z:%s' "${1//\//\\}"; }

# The per-user roots, the temporary folder (where the start-up log goes) and the report's file,
# handed to the Windows program in its own path form. cmd sets them for the one program: in the
# Unix environment they would reach wine's own Unix libraries and tools here (the graphics
# driver's shader cache, ImageMagick's font cache), which take them for relative folders.
mkdir -p "$root/tmp" "$root/config" "$root/data" "$root/cache"
program_env="set TMP=$(win "$root/tmp")&& set TEMP=$(win "$root/tmp")&&"
program_env+=" set XDG_CONFIG_HOME=$(win "$root/config")&& set XDG_DATA_HOME=$(win "$root/data")&&"
program_env+=" set XDG_CACHE_HOME=$(win "$root/cache")&& set WADWICK_UI_PROBE=$(win "$probe")&&"
start_program() {
  rm -f "$probe"  # an earlier run's report would speak for this one until it writes its own
  wine cmd /c "$program_env $(win "$program")" >>"$root/program.log" 2>&1 &
  app_pid=$!
  wait_for 60 has_main_window || fail "no main window at start $1"
  main="$(main_window)"
  wait_for 20 ui_has field Status || fail "the main window reports nothing at start $1"
}
data="$root/data/wadwick"
config="$root/config/wadwick"

# The engine and the IWAD are on record before the first start, as after an install from the
# Engines and IWADs dialogs.
version=0.28.1
iwad_name=DOOM2 iwad_file=doom2.wad wad=e2etest
install="$data/engines/dsda-doom/$version"
mkdir -p "$install" "$data/iwads"
cp "$standin" "$install/dsda-doom.exe"
printf 'record=%s\nstdout=Z_Init: Init zone memory\nstdout=W_Init: Init WADfiles.\n' \
  "$(win "$root/args.txt")" >"$install/standin.conf"
printf 'IWAD\0\0\0\0\14\0\0\0' >"$data/iwads/$iwad_file"
install_win="$(win "$install")"
cat >"$data/state.json" <<EOF
{"schema_version":2,"engines":{"dsda-doom":{"versions":[{"version":"$version","installed_at":"2026-12-01T00:00:00Z","path":"${install_win//\\/\\\\}"}],"current":"$version"}},"iwads":[{"name":"$iwad_name","filename":"$iwad_file","sha256":""}],"wads":[]}
EOF

# The WAD zip: a map whose name the IWAD is found from, and a text file.
python3 - "$root/$wad.zip" "$wad" <<'EOF'
import struct, sys, zipfile
path, name = sys.argv[1], sys.argv[2]
lumps = [(b"MAP01", b""), (b"THINGS", b""), (b"LINEDEFS", b"")]
body, entries, offset = b"", b"", 12
for lump_name, data in lumps:
    entries += struct.pack("<ii8s", offset, len(data), lump_name)
    body += data
    offset += len(data)
wad = b"PWAD" + struct.pack("<ii", len(lumps), 12 + len(body)) + body + entries
with zipfile.ZipFile(path, "w") as z:
    z.writestr(name + ".wad", wad)
    z.writestr(name + ".txt", "Title : End to end\nAuthor : Wadwick\n")
EOF
# A second WAD, for an episode map: its IWAD (DOOM) is not on record, so it is added but cannot
# be played yet.
doom1_wad=e2edoom
python3 - "$root/$doom1_wad.zip" "$doom1_wad" <<'EOF'
import struct, sys, zipfile
path, name = sys.argv[1], sys.argv[2]
lumps = [b"E1M1", b"THINGS", b"LINEDEFS"]
entries = b"".join(struct.pack("<ii8s", 12, 0, n) for n in lumps)
with zipfile.ZipFile(path, "w") as z:
    z.writestr(name + ".wad", b"PWAD" + struct.pack("<ii", len(lumps), 12) + entries)
EOF

start_program 1
wait_for 20 ui_has button Initialize || fail "no first-run panel"
shot 01-first-run
echo "e2e: first run"

initialize_first_run

click_ui tab Library
wait_for 10 ui_has field Filter || fail "the Library tab did not open"
shot 03-library-empty
open_from_menu f a "Add WAD" || fail "no Add WAD dialog"  # File > Add WAD…
click_ui field "WAD to add"
xdotool type --delay 5 "$(win "$root/$wad.zip")"
shot 04-add-wad
key Return
# The detected settings are shown for confirmation in a box of their own; Yes is its default
# button.
wait_for 30 box_open || fail "no question about the detected settings"
shot 05-confirm-draft
answer_box Return
wait_for 20 ui_gone window "Add WAD" || fail "the Add WAD dialog did not close"
test -f "$config/wads/$wad.toml" || fail "the WAD was not added"
test -f "$data/wads/$wad/$wad.wad" || fail "the WAD's file was not cataloged"
wait_for 20 ui_flag row "WADs/$wad" selected || fail "the new WAD is not the selected row"
shot 06-added
echo "e2e: added $wad"

# The sidebar's changes are written into the per-WAD file, the editor follows them, and its
# Save keeps them.
wad_file="$config/wads/$wad.toml"
click_ui field "Warp map"
key ctrl+a
xdotool type --delay 5 "7"
key Tab
wait_for 20 has_line "$wad_file" "warp = '7'" || fail "the sidebar's warp was not written"
ui_value_is field "Warp map" 7 || fail "the warp's map box shows $(ui_value field "Warp map"), not 7"
click_ui field "Status bar"  # then its second item, "None (no status bar)"
key Down
key Return
wait_for 20 has_line "$wad_file" "statusbar = 'none'" || fail "the sidebar's status bar was not written"
shot 06-sidebar-changed
click_ui button "Save changes"
wait_for 20 ui_value_is field Status "Saved $wad" || box_open ||
  fail "Save changes said $(ui_value field Status)"
! box_open || fail "Save changes was refused after the sidebar's changes"
has_line "$wad_file" "warp = '7'" || fail "Save changes undid the sidebar's warp"
has_line "$wad_file" "statusbar = 'none'" || fail "Save changes undid the sidebar's status bar"
shot 06-saved
# A change from outside (another copy of the program) is not undone by a save of what the
# editor showed before it: the save is refused and the file keeps the change.
printf '# from another copy\n' >>"$wad_file"
click_ui button "Save changes"
wait_for 20 box_open || fail "a save over a file changed from outside was not refused"
shot 06-save-refused
key Return  # dismisses the box
wait_for 10 bash -c '! xdotool search --onlyvisible --name "^Wadwick$" | sed -n 2p | grep -q .' ||
  fail "the refusal box did not close"
has_line "$wad_file" "# from another copy" || fail "the save undid a change from outside"
echo "e2e: the editor saved only what it showed"

# An add that cannot be played yet (its IWAD is missing and Freedoom is declined) still shows
# the WAD it added, and says what is missing.
open_from_menu f a "Add WAD" || fail "no Add WAD dialog for $doom1_wad"
click_ui field "WAD to add"
xdotool type --delay 5 "$(win "$root/$doom1_wad.zip")"
key Return
wait_for 30 box_open || fail "no question about the detected settings of $doom1_wad"
answer_box Return  # Yes: the detected settings
wait_for 30 box_open || fail "no offer of Freedoom for $doom1_wad"
shot 06-freedoom-offer
answer_box Escape  # No
test -f "$config/wads/$doom1_wad.toml" || fail "$doom1_wad was not added"
# The new WAD's row shows at once, as the selected one, under the message.
wait_for 30 ui_flag row "WADs/$doom1_wad" selected || fail "$doom1_wad's row is not shown as the selected one"
wait_for 30 box_open || fail "no message about what $doom1_wad is missing"
shot 06-added-but
key Return  # dismisses the box
# Had the offer been taken, the failed Freedoom download would leave a second box open.
wait_for 10 bash -c '! xdotool search --onlyvisible --name "^Wadwick$" | sed -n 2p | grep -q .' ||
  fail "the message about $doom1_wad did not close"
! ls "$data/iwads" | grep -qi freedoom || fail "Freedoom was installed although it was declined"
echo "e2e: added $doom1_wad, which needs its IWAD"

click_ui row "WADs/$wad"
wait_for 10 ui_flag row "WADs/$wad" selected || fail "a click on $wad's row did not select it"
click_ui button Play
wait_for 60 test -f "$config/sessions/$wad.toml" || fail "no session was recorded"
wait_for 20 has_line "$root/args.txt" "$wad.wad" || fail "the engine was not given the WAD"
has_line "$root/args.txt" "$iwad_file" || fail "the engine was not given the IWAD"
has_line "$root/args.txt" "-config" || fail "the engine was not given its configuration"
shot 07-played
echo "e2e: played $wad"

click_ui tab Sessions
wait_for 20 ui_has row "Sessions/$wad" || fail "the Sessions tab does not list $wad"
shot 08-sessions
has_line "$config/sessions/$wad.toml" "$wad" || fail "the session does not name $wad"

quit_program
test -f "$config/gui_state.json" || fail "the window placement was not saved"
has_line "$root/tmp/wadwick-gui-startup.log" "step: message loop ended" || fail "no clean end in the log"

# The window keeps its size: made larger, it is saved at that size when
# the program quits, comes back at that size and place at the next start, and is saved the same
# again when that one quits.
size_is() { [ "$(window_size "$main")" = "$1 $2" ]; }
# The main window itself has taken the size $1 x $2.
reported_size_is() { [ "$(ui_line window Wadwick | cut -f6,7)" = "$1"$'\t'"$2" ]; }
place_of() {
  local X Y
  eval "$(xdotool getwindowgeometry --shell "$main" | grep -E '^(X|Y)=')"
  echo "$X $Y"
}
read -r sw0 sh0 <<<"$(saved_size "$config/gui_state.json")"
start_program 2
read -r w0 h0 <<<"$(window_size "$main")"
w1=$((w0 + 120)) h1=$((h0 + 80))
# Without a window manager the X window is the client area, and wine takes its new size as a
# window manager's resize.
xdotool windowsize "$main" "$w1" "$h1"
wait_for 10 size_is "$w1" "$h1" || fail "the window is $(window_size "$main"), not $w1 $h1, after resizing"
wait_for 10 reported_size_is "$w1" "$h1" || fail "the program did not take the size $w1 $h1"
place1="$(place_of)"
shot 09-resized
quit_program
# The file holds the frame's size, which the X window may not share: it grew by the same.
saved1="$((sw0 + w1 - w0)) $((sh0 + h1 - h0))"
[ "$(saved_size "$config/gui_state.json")" = "$saved1" ] ||
  fail "gui_state.json holds $(saved_size "$config/gui_state.json"), not $saved1"
start_program 3
wait_for 10 size_is "$w1" "$h1" || fail "the window came back as $(window_size "$main"), not $w1 $h1"
[ "$(place_of)" = "$place1" ] || fail "the window came back at $(place_of), not $place1"
shot 10-size-kept
quit_program
[ "$(saved_size "$config/gui_state.json")" = "$saved1" ] ||
  fail "the second quit saved $(saved_size "$config/gui_state.json"), not $saved1"
echo "e2e: the window kept its size ${w1}x${h1}"
echo "e2e: passed; screenshots in $shots"
