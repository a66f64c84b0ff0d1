# Sourced by the benchmark scripts: start_xvfb WORK starts a virtual X server with a display
# number of its own (Xvfb picks a free one and writes it to the descriptor), its log in
# WORK/xvfb.log, and sets xvfb_pid and DISPLAY; the caller's clean-up kills xvfb_pid.
start_xvfb() {
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$1/display" 2>"$1/xvfb.log" &
  xvfb_pid=$!
  i=0
  while [ ! -s "$1/display" ]; do
    i=$((i + 1))
    [ $i -le 100 ] || { echo "Xvfb did not start" >&2; cat "$1/xvfb.log" >&2; exit 1; }
    sleep 0.1
  done
  DISPLAY=:$(cat "$1/display")
}
