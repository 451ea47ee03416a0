# Sourced by the test scripts: start_own_xvfb FIRST LAST GEOMETRY LOG starts Xvfb on the
# first free display number in FIRST..LAST, adds its PID to the caller's `started` array,
# waits for its socket and exports DISPLAY.
start_own_xvfb() {
  local first="$1" last="$2" geometry="$3" log="$4" display="" n
  for n in $(seq "$first" "$last"); do
    if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then display=":$n"; break; fi
  done
  Xvfb "$display" -screen 0 "$geometry" -nolisten tcp >"$log" 2>&1 &
  started+=($!)
  for _ in $(seq 100); do
    [ -e "/tmp/.X11-unix/X${display#:}" ] && break
    sleep 0.1
  done
  export DISPLAY="$display"
}
