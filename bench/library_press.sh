#!/bin/sh
# Up presses on the Library tab's warp map number in the program itself, over a library of WADS
# WADs (and a fifth as many sessions), in a virtual X server: each press is sent once the
# program has been at rest for a second, and timed from the key until no thread of the program
# has run for 300 ms. Prints the median and the mean time to rest, the UI thread's processor
# time of a press (its scheduler figures) and the processor time of the whole program per press.
#
#   bench/library_press.sh BUILD_DIR [WADS] [PRESSES]   (an optimised build; 4000 WADs, 20 presses)
#
# The places to click are taken from the program's own report of its controls (WADWICK_UI_PROBE)
# in a first run; the measured run goes without it, since the report is work on the UI thread.
set -eu
. "$(dirname "$0")/xvfb.sh"
build=$(cd "$1" && pwd)
wads=${2:-4000}
presses=${3:-20}
program=$build/app/wadwick-gui/wadwick-gui
writer=$build/bench/wadwick_bench_library_press
for f in "$program" "$writer"; do
  [ -x "$f" ] || { echo "missing $f (build wadwick-gui and the bench targets)" >&2; exit 2; }
done
for tool in Xvfb xdotool python3; do
  command -v "$tool" >/dev/null || { echo "$tool is missing" >&2; exit 2; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/wadwick-press-XXXXXX")
xvfb_pid=
app_pid=
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

QT_QPA_PLATFORM=offscreen "$writer" --write-library="$work/home" --wads="$wads"

start_xvfb "$work"
mkdir -m 700 "$work/runtime"
export DISPLAY QT_QPA_PLATFORM=xcb XDG_RUNTIME_DIR=$work/runtime DBUS_SESSION_BUS_ADDRESS=disabled:
export XDG_DATA_HOME=$work/home/data XDG_CONFIG_HOME=$work/home/config \
       XDG_CACHE_HOME=$work/home/cache TMPDIR=$work HOME=$work/home

# Waits until the program's report has a line matching $1 (a Python regular expression).
probe_line() {
  python3 - "$work/probe" "$1" <<'EOF'
import re, sys, time
for _ in range(600):
    try:
        for line in open(sys.argv[1], encoding="utf-8"):
            if re.search(sys.argv[2], line):
                f = line.rstrip("\n").split("\t")
                print(int(f[3]) + int(f[5]) // 2, int(f[4]) + int(f[6]) // 2)
                sys.exit(0)
    except (FileNotFoundError, IndexError, ValueError):
        pass
    time.sleep(0.1)
sys.exit("no line matching " + sys.argv[2])
EOF
}

# The first run: where the Library tab, the first WAD row and the map number are, once shown.
WADWICK_UI_PROBE=$work/probe "$program" >/dev/null 2>&1 &
app_pid=$!
tab=$(probe_line '\ttab\tLibrary\t')
xdotool mousemove $tab click 1
row=$(probe_line '\trow\tWADs/')
xdotool mousemove $row click 1
probe_line '\trow\tWADs/.*selected' >/dev/null
map=$(probe_line '\tfield\tWarp map\t.*\tenabled')
kill $app_pid
wait $app_pid 2>/dev/null || true
app_pid=

# The measured run, with the same clicks.
"$program" >/dev/null 2>&1 &
app_pid=$!
python3 - "$app_pid" "$presses" "$tab" "$row" "$map" <<'EOF'
import os, statistics, subprocess, sys, time
pid, presses = int(sys.argv[1]), int(sys.argv[2])
tab, row, field = sys.argv[3], sys.argv[4], sys.argv[5]
tick = os.sysconf("SC_CLK_TCK")

def ui_ns():  # the UI thread is the process's first thread
    with open(f"/proc/{pid}/task/{pid}/schedstat") as f:
        return int(f.read().split()[0])

def threads():  # every live thread's time on the processor, by thread, but the X reader's
    out = {}
    for t in os.listdir(f"/proc/{pid}/task"):
        try:
            # It wakes for every event of the X server, a blink's repaint among them.
            with open(f"/proc/{pid}/task/{t}/comm") as f:
                if f.read().strip() == "QXcbEventQueue":
                    continue
            with open(f"/proc/{pid}/task/{t}/schedstat") as f:
                out[t] = int(f.read().split()[0])
        except OSError:
            pass
    return out

def process_s():  # every thread's, the ended ones too, in clock ticks
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / tick

def at_rest(quiet=0.3, limit=60):
    """Waits until no thread has run for `quiet` seconds and returns when the last one ran. The
    UI thread counts only for more than a caret's blink: 1.5 ms within 50 ms."""
    last, seen = time.monotonic(), threads()
    ui_runs = []  # (when, nanoseconds) of the UI thread's runs
    end = last + limit
    while time.monotonic() < end:
        time.sleep(0.002)
        now, t = threads(), time.monotonic()
        others = {k: v for k, v in now.items() if k != str(pid)}
        before = {k: v for k, v in seen.items() if k != str(pid)}
        if others != before:
            last = t
            busy = [k for k in set(others) | set(before) if others.get(k) != before.get(k)]
        ran = now.get(str(pid), 0) - seen.get(str(pid), 0)
        if ran > 0:
            ui_runs.append((t, ran))
        ui_runs = [(w, n) for w, n in ui_runs if t - w <= 0.05]
        if sum(n for _, n in ui_runs) > 1.5e6:
            last = t
        seen = now
        if t - last >= quiet:
            return last
    sys.exit("the program did not come to rest: threads %s, UI %.1f ms in 50 ms"
             % (locals().get("busy"), sum(n for _, n in ui_runs) / 1e6))

def xdo(*args):
    subprocess.run(["xdotool", *args], check=True)

at_rest(quiet=1.0, limit=120)
for where in (tab, row, field):
    xdo("mousemove", *where.split(), "click", "1")
    at_rest(quiet=0.5)
# What the UI thread does at rest (the caret blinking in the number field), per second, to take
# off each press's figure.
at_rest(quiet=1.0)
idle0, idle_t0 = ui_ns(), time.monotonic()
time.sleep(3)
idle_rate = (ui_ns() - idle0) / (time.monotonic() - idle_t0)
rest, ui, cpu = [], [], []
for _ in range(presses):
    at_rest(quiet=1.0)
    ui0, cpu0 = ui_ns(), process_s()
    start = time.monotonic()
    xdo("key", "Up")
    last = at_rest()
    measured = time.monotonic() - start
    rest.append((last - start) * 1e3)
    ui.append(max(0.0, (ui_ns() - ui0 - idle_rate * measured) / 1e6))
    cpu.append((process_s() - cpu0) * 1e3)
print("UI thread at rest: %.3f ms a second" % (idle_rate / 1e6))
print("rest_ms median %.1f mean %.1f | ui_ms median %.2f mean %.2f max %.2f | cpu_ms mean %.1f"
      % (statistics.median(rest), statistics.mean(rest), statistics.median(ui),
         statistics.mean(ui), max(ui), statistics.mean(cpu)))
EOF
