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
# The packaged program: build/windows-package/Kestrel_Assistant-<version>-windows-x64.zip.
[ -f webui/dist/index.html ] || (cd webui && npm run build)
cmake --build --preset windows --target windows_package
version="$(sed -n 's/^project(Kestrel_Assistant VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)"
package="$root/build/windows-package/Kestrel_Assistant-$version-windows-x64.zip"

# The cloud for the packaged program's test runs natively: the Linux build's devcloud, or
# one built here in a folder of its own (once; later runs reuse it).
devcloud=""
for candidate in build/asan/tools/devcloud/devcloud build/dev/tools/devcloud/devcloud; do
  [ -x "$candidate" ] && { devcloud="$root/$candidate"; break; }
done
if [ -z "$devcloud" ]; then
  cmake -S . -B build/windows-devcloud -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DKESTREL_BUILD_TESTS=OFF -DKESTREL_BUILD_BENCH=OFF >/dev/null
  cmake --build build/windows-devcloud -j 2 --target devcloud
  devcloud="$root/build/windows-devcloud/tools/devcloud/devcloud"
fi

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

source "$root/tests/support/own_xvfb.sh"
start_own_xvfb 230 280 1280x1024x24 "$work/xvfb.log"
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

status=0
# WINDOWS_E2E_ONLY=1 runs only the packaged program's test (while working on it).
if [ -z "${WINDOWS_E2E_ONLY:-}" ]; then
  ctest --preset windows || status=1
fi
# The packaged program under Wine against devcloud: sign-in, a capture, one copy, quitting.
WIN_PACKAGE_ZIP="$package" WIN_DEVCLOUD="$devcloud" WIN_E2E_OUT="$root/build/windows-e2e" \
  /usr/bin/python3 -u tests/windows/program_e2e.py || status=1
exit "$status"
