#!/usr/bin/env bash
# Builds the Windows program with MinGW-w64 and runs its tests under Wine, on an Xvfb
# display and in a Wine prefix of their own (never ~/.wine), with a stand-in xdg-open
# first on PATH so that opening a web address starts no real browser.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$root"

bash scripts/windows_deps.sh
cmake --preset windows
cmake --build --preset windows

build="$root/build/windows"
work="$(mktemp -d /tmp/kestrel-windows-tests.XXXXXX)"
started=()
export WINEPREFIX="$build/wineprefix" WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
cleanup() {
  local pid
  wineserver -k 2>/dev/null || true
  for pid in "${started[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${started[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

display=""
for n in $(seq 230 280); do
  if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then display=":$n"; break; fi
done
Xvfb "$display" -screen 0 1280x1024x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
started+=($!)
for _ in $(seq 100); do
  [ -e "/tmp/.X11-unix/X${display#:}" ] && break
  sleep 0.1
done
export DISPLAY="$display"
unset DBUS_SESSION_BUS_ADDRESS

mkdir -p "$work/bin"
cat >"$work/bin/xdg-open" <<'SH'
#!/bin/sh
printf '%s\n' "$*" >>"${KESTREL_TEST_OPENED:-/dev/null}"
SH
chmod +x "$work/bin/xdg-open"
export PATH="$work/bin:$PATH"
export KESTREL_TEST_OPENED="$work/opened.txt"

if [ ! -f "$WINEPREFIX/system.reg" ]; then
  wineboot -i
  wineserver -w
fi
# One server for the whole run and a warm-up start: each test program then starts at once.
wineserver -p
wine cmd /c exit 0

ctest --preset windows
