#!/usr/bin/env bash
# Runs the desktop program from end to end in a virtual X server, driven with the keyboard and
# the mouse as a player would: first run, Initialize, add a local WAD zip (and be told when a
# mistyped path names no file), play it, find its session on the Sessions tab, resume it and
# quit while its engine runs, which goes on to its own end; then start it again beside another
# window that holds the WAD, and close it without the warp change that waits for that window.
# Each step is checked in the files the program writes or in what its windows show, and kept
# as a screenshot.
#
# Usage: scripts/e2e-gui.sh <build dir> [--real-engine] [--shots <dir>]
#   The engine is the stand-in engine of the build recorded as the installed DSDA-Doom; with
#   --real-engine it is Debian's dsda-doom playing a tiny demo on freedoom2.wad.
# Needs Xvfb, xdotool, ImageMagick's import and python3 (scripts/setup.sh test installs them).
# Nothing outside a temporary folder is touched. What it clicks it finds in the windows' own
# report of where their controls are (e2e-common.sh).
set -euo pipefail

build="${1:?usage: scripts/e2e-gui.sh <build dir> [--real-engine] [--shots <dir>]}"
shift
build="$(cd "$build" && pwd)"
real=0
shots="$build/e2e-shots"
while [ $# -gt 0 ]; do
  case "$1" in
    --real-engine) real=1 ;;
    --shots) shots="$2"; shift ;;
    *) echo "e2e: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done
# Each run has a folder of its own: the two runs may go at once.
if [ $real -eq 1 ]; then shots="$shots/real-engine"; else shots="$shots/stand-in-engine"; fi

program="$build/app/wadwick-gui/wadwick-gui"
standin="$build/tools/wadwick_standin_engine"
child="$build/tools/wadwick_child"
for tool in Xvfb xdotool import python3; do
  command -v "$tool" >/dev/null || { echo "e2e: $tool is missing (scripts/setup.sh test)" >&2; exit 1; }
done
[ -x "$program" ] || { echo "e2e: $program is not built" >&2; exit 1; }
if [ $real -eq 1 ] && { ! [ -x /usr/games/dsda-doom ] || ! [ -r /usr/share/games/doom/freedoom2.wad ]; }; then
  echo "e2e: skipped: needs Debian's dsda-doom and freedoom packages" >&2
  exit 77
fi

root="$(mktemp -d "${TMPDIR:-/tmp}/wadwick-e2e.XXXXXX")"
xvfb_pid=""
app_pid=""
proxy_pid=""
holder_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
  [ -n "$holder_pid" ] && kill "$holder_pid" 2>/dev/null || true
  [ -n "$proxy_pid" ] && kill "$proxy_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$root"
}
trap cleanup EXIT
rm -rf "$shots"
mkdir -p "$shots"

# The shared helpers: fail, wait_for, key, window_open, open_from_menu, box_open, has_line,
# the report's ui_* and click_ui.
source "$(dirname "$0")/e2e-common.sh"

# The X server picks a free display itself and says which.
exec 3< <(Xvfb -displayfd 1 -screen 0 1024x768x24 -nolisten tcp 2>"$root/xvfb.log")
xvfb_pid=$!
read -r -t 20 display <&3 || { cat "$root/xvfb.log" >&2; echo "e2e: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$display"

shot() { import -window root -crop 800x600+0+0 +repage "$shots/$1.png"; }
# Waits up to $1 seconds for the command after it to succeed, once the program has ended.
wait_after() {
  local limit=$(($1 * 10))
  shift
  for ((i = 0; i < limit; i++)); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}

export HOME="$root/home" XDG_CONFIG_HOME="$root/config" XDG_DATA_HOME="$root/data"
export XDG_CACHE_HOME="$root/cache" TMPDIR="$root/tmp" XDG_RUNTIME_DIR="$root/run"
export WADWICK_UI_PROBE="$probe"
export SDL_AUDIODRIVER=dummy SDL_VIDEODRIVER=dummy
# No session bus here: without an address the toolkit's accessibility bridge would launch one,
# forking the program while its start-up threads run, and a child forked from a sanitizer build
# then may wait for ever on a lock another thread held. An address that names no bus avoids it.
export DBUS_SESSION_BUS_ADDRESS=disabled:
unset QT_QPA_PLATFORM

# Every web request of the program goes to a proxy on this machine, which notes the first line
# of each and answers none: the run stays off the network, and shows what was asked for.
python3 - "$root/proxy.log" "$root/proxy.port" <<'EOF' &
import socket, sys
log = open(sys.argv[1], "a", buffering=1)
server = socket.socket()
server.bind(("127.0.0.1", 0))
server.listen(16)
with open(sys.argv[2] + ".tmp", "w") as f:
    f.write(str(server.getsockname()[1]))
import os
os.rename(sys.argv[2] + ".tmp", sys.argv[2])
while True:
    conn, _ = server.accept()
    conn.settimeout(2)
    try:
        log.write(conn.recv(4096).split(b"\r\n", 1)[0].decode("latin-1") + "\n")
    except OSError:
        pass
    conn.close()
EOF
proxy_pid=$!
for ((i = 0; i < 100; i++)); do [ -s "$root/proxy.port" ] && break; sleep 0.1; done
[ -s "$root/proxy.port" ] || { echo "e2e: the proxy did not start" >&2; exit 1; }
: >>"$root/proxy.log"
export http_proxy="http://127.0.0.1:$(cat "$root/proxy.port")" https_proxy="http://127.0.0.1:$(cat "$root/proxy.port")"
unset no_proxy NO_PROXY HTTP_PROXY HTTPS_PROXY ALL_PROXY all_proxy
mkdir -p "$HOME" "$TMPDIR" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
data="$XDG_DATA_HOME/wadwick"
config="$XDG_CONFIG_HOME/wadwick"

# The engine and the IWAD are on record before the first start, as after an install from the
# Engines and IWADs dialogs.
if [ $real -eq 1 ]; then
  version=0.25.6
  iwad_name=FREEDOOM2 iwad_file=freedoom2.wad wad=tiny
  install="$data/engines/dsda-doom/$version"
  mkdir -p "$install" "$data/iwads"
  engine=/usr/games/dsda-doom
  ln -s /usr/share/games/doom/freedoom2.wad "$data/iwads/$iwad_file"
else
  version=0.28.1
  iwad_name=DOOM2 iwad_file=doom2.wad wad=e2etest
  install="$data/engines/dsda-doom/$version"
  mkdir -p "$install" "$data/iwads"
  engine="$install/standin"
  cp "$standin" "$engine"
  printf 'record=%s\nstdout=Z_Init: Init zone memory\nstdout=W_Init: Init WADfiles.\n' \
    "$root/args.txt" >"$install/standin.conf"
  printf 'IWAD\0\0\0\0\14\0\0\0' >"$data/iwads/$iwad_file"
fi
# The installed engine is a wrapper that notes each start of the engine and its exit status:
# the engine may outlive the program that started it.
cat >"$install/dsda-doom" <<EOF
#!/bin/bash
echo started >>"$root/engine-runs"
(exec -a "\$0" "$engine" "\$@")
echo "exit \$?" >>"$root/engine-runs"
EOF
chmod +x "$install/dsda-doom"
cat >"$data/state.json" <<EOF
{"schema_version":2,"engines":{"dsda-doom":{"versions":[{"version":"$version","installed_at":"2026-12-01T00:00:00Z","path":"$install"}],"current":"$version"}},"iwads":[{"name":"$iwad_name","filename":"$iwad_file","sha256":""}],"wads":[]}
EOF

# The WAD zip: a map for the stand-in run (its IWAD is found from the map names), one harmless
# lump for the real engine, which loads it on Freedoom and ignores it; a text file either way.
python3 - "$root/$wad.zip" "$wad" "$real" <<'EOF'
import struct, sys, zipfile
path, name, real = sys.argv[1], sys.argv[2], sys.argv[3] == "1"
lumps = [(b"WADWICK", b"made by a test")] if real else [(b"MAP01", b""), (b"THINGS", b""), (b"LINEDEFS", b"")]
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

"$program" >"$root/program.log" 2>&1 &
app_pid=$!
wait_for 30 xdotool search --name '^Wadwick$' >/dev/null || fail "no main window"
wait_for 20 ui_has button Initialize || fail "no first-run panel"
shot 01-first-run
echo "e2e: first run"

initialize_first_run

if [ $real -eq 1 ]; then
  # Its WAD has no maps, so it names no IWAD and plays on the default one, chosen here.
  open_from_menu f p "Preferences" || fail "no Preferences dialog"  # File > Preferences…
  click_ui field "Default IWAD"  # "(none)", then the one IWAD
  key Down
  key Return
  wait_for 10 has_line "$config/config.toml" "default_iwad = '$iwad_name'" ||
    fail "the default IWAD was not set"
  shot 02-default-iwad
  click_ui button Close
  wait_for 10 ui_gone window Preferences || fail "the Preferences dialog did not close"
  echo "e2e: default IWAD $iwad_name"
fi

click_ui tab Library
wait_for 10 ui_has field Filter || fail "the Library tab did not open"
shot 03-library-empty
open_from_menu f a "Add WAD" || fail "no Add WAD dialog"  # File > Add WAD…
click_ui field "WAD to add"
xdotool type --delay 5 "$root/$wad.zip"
shot 04-add-wad
key Return
# The detected settings are shown for confirmation in a box of their own; Yes is its default
# button.
wait_for 30 box_open || fail "no question about the detected settings"
shot 05-confirm-draft
key Return
wait_for 20 ui_gone window "Add WAD" || fail "the Add WAD dialog did not close"
test -f "$config/wads/$wad.toml" || fail "the WAD was not added"
test -f "$data/wads/$wad/$wad.wad" || fail "the WAD's file was not cataloged"
wait_for 20 ui_flag row "WADs/$wad" selected || fail "the new WAD is not the selected row"
shot 06-added
echo "e2e: added $wad"

# A path with a typo names no file: it is refused as one ("file not found: <path>", which the
# screenshot shows), never sent to a search, so no request for the idgames service reaches the
# proxy.
typo="$root/${wad}-typo.zip"
open_from_menu f a "Add WAD" || fail "no Add WAD dialog for the mistyped path"
click_ui field "WAD to add"
xdotool type --delay 5 "$typo"
key Return
wait_for 30 box_open || fail "no error for the mistyped path"
shot 06-mistyped-path
! grep -qi doomworld "$root/proxy.log" || fail "the mistyped path was searched for: $(cat "$root/proxy.log")"
key Return  # dismisses the box
wait_for 10 bash -c '! xdotool search --onlyvisible --name "^Wadwick$" | sed -n 2p | grep -q .' ||
  fail "the error box did not close"
# Plain search text still searches: its request is the proxy's first for the service.
click_ui field "WAD to add"
key ctrl+a
xdotool type --delay 5 "e2etest typo"
key Return
wait_for 30 grep -qi doomworld "$root/proxy.log" || fail "search text was not searched for"
wait_for 30 box_open || fail "no error for the failed search"
shot 06-search-text
key Return  # dismisses the box
wait_for 10 bash -c '! xdotool search --onlyvisible --name "^Wadwick$" | sed -n 2p | grep -q .' ||
  fail "the error box did not close"
key Escape  # closes the Add WAD dialog
wait_for 10 bash -c '! xdotool search --onlyvisible --name "^Add WAD$" >/dev/null' ||
  fail "the Add WAD dialog did not close"
echo "e2e: a mistyped path is a missing file"

if [ $real -eq 1 ]; then
  # The engine plays a five-tic demo without drawing or sound and ends by itself.
  demo() {  # a demo of $1 tics in which the player stands still
    printf '\155\2\1\1\0\0\0\0\0\1\0\0\0' >"$root/t.lmp"
    head -c $(($1 * 4)) /dev/zero >>"$root/t.lmp"
    printf '\200' >>"$root/t.lmp"
  }
  demo 5
  python3 - "$config/wads/$wad.toml" "$root/t.lmp" <<'EOF'
import sys
path, demo = sys.argv[1], sys.argv[2]
text = open(path).read()
args = "extra_args = ['-nodraw', '-nosound', '-playdemo', '%s']\n" % demo
text = text.replace("[launch]\n", "[launch]\n" + args, 1)
open(path, "w").write(text)
EOF
  has_line "$config/wads/$wad.toml" "-playdemo" || fail "could not give the WAD its demo"
fi

click_ui button Play
wait_for 60 test -f "$config/sessions/$wad.toml" || fail "no session was recorded"
if [ $real -eq 1 ]; then
  wait_for 60 test -d "$install/dsda_doom_data/freedoom2/$wad" ||
    fail "the engine did not play $wad on Freedoom"
else
  wait_for 20 has_line "$root/args.txt" "$data/wads/$wad/$wad.wad" || fail "the engine was not given the WAD"
  has_line "$root/args.txt" "$data/iwads/$iwad_file" || fail "the engine was not given the IWAD"
  has_line "$root/args.txt" "-config" || fail "the engine was not given its configuration"
fi
shot 07-played
echo "e2e: played $wad"

click_ui tab Sessions
wait_for 20 ui_has row "Sessions/$wad" || fail "the Sessions tab does not list $wad"
shot 08-sessions
has_line "$config/sessions/$wad.toml" "$wad" || fail "the session does not name $wad"

# The game goes on when the program ends: the session is resumed with an engine that is still
# busy when Quit closes the program and writes its console lines after that, into pipes nobody
# reads any more; then it ends by itself. The real engine plays a demo of twenty seconds; the
# stand-in waits for a file the script makes once the program has gone.
if [ $real -eq 1 ]; then
  demo 700
else
  printf 'wait_file=%s\nstdout=late line\nstderr=late warning\nrecord=%s\n' \
    "$root/go" "$root/late.txt" >"$install/standin.conf"
fi
: >"$root/engine-runs"
click_ui row "Sessions/$wad"
click_ui button Resume
wait_for 30 has_line "$root/engine-runs" started || fail "the session was not resumed"
shot 09-resumed
echo "e2e: resumed $wad"

quit_program
test -f "$config/gui_state.json" || fail "the window placement was not saved"
has_line "$root/tmp/wadwick-gui-startup.log" "step: message loop ended" || fail "no clean end in the log"

! has_line "$root/engine-runs" exit || fail "the engine ended before the program closed"
[ $real -eq 1 ] || : >"$root/go"
wait_after 60 has_line "$root/engine-runs" exit || fail "the engine did not end by itself"
has_line "$root/engine-runs" "exit 0" ||
  fail "the engine ended with $(grep exit "$root/engine-runs") once the program was gone"
[ $real -eq 1 ] || test -f "$root/late.txt" || fail "the engine did not get past its late lines"
echo "e2e: the engine outlived the program and ended with 0"

# Another window holds the WAD for good (stopped in the middle of a change, say): a warp change
# waits for it, and the close says so. Asked again to close, the program asks whether to close
# without the change: No keeps waiting; Yes ends the program at once, the WAD's file as it was,
# and so it stays once the other window lets go.
"$child" "lockwad=$wad@$data" sleep=600000 >"$root/holder.out" 2>&1 &
holder_pid=$!
wait_after 20 has_line "$root/holder.out" "locked $wad" || fail "the other window did not take $wad"
cp "$config/wads/$wad.toml" "$root/before.toml"
rm -f "$probe"  # what the first run's windows showed
"$program" >>"$root/program.log" 2>&1 &
app_pid=$!
wait_for 30 ui_has tab Library || fail "the program did not start again"
click_ui tab Library
click_ui row "WADs/$wad"
click_ui field "Warp map"
key Up
focus_main
key alt+f
key q  # Quit
waiting="Another Wadwick window is changing $wad; close again to stop waiting…"
wait_for 10 ui_value_is field Status "$waiting" || fail "the close does not say what it waits for"
shot 10-waiting-for-another-window
question="Another Wadwick window is changing $wad. Close without the changes to $wad that are not made yet? They will be lost."
kill -TERM "$app_pid"  # closed again, as the desktop asks
wait_for 10 ui_has box "$question" || fail "no question on the second close"
shot 11-close-without
key Return  # No, the default
wait_for 10 ui_gone box "$question" || fail "the question did not close"
ui_value_is field Status "$waiting" || fail "No did not keep waiting"
kill -TERM "$app_pid"
wait_for 10 ui_has box "$question" || fail "no question on the third close"
click_ui button Yes
for ((i = 0; i < 100; i++)); do
  kill -0 "$app_pid" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$app_pid" 2>/dev/null; then fail "Yes did not end the program"; fi
code=0
wait "$app_pid" || code=$?
app_pid=""
[ "$code" -eq 0 ] || fail "the program ended with exit code $code after Yes"
cmp -s "$root/before.toml" "$config/wads/$wad.toml" || fail "the change given up was written"
kill "$holder_pid"
wait "$holder_pid" 2>/dev/null || true
holder_pid=""
cmp -s "$root/before.toml" "$config/wads/$wad.toml" || fail "the WAD's file changed afterwards"
echo "e2e: closed without the change that waited for another window"
echo "e2e: passed; screenshots in $shots"
