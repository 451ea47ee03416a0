#!/usr/bin/env bash
# Sets up the machine, then builds and runs every test: C++ unit and integration tests
# under AddressSanitizer + UndefinedBehaviorSanitizer, the web UI tests and the
# end-to-end tests of the real program.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
bash scripts/setup.sh

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

cmake --preset asan
cmake --build --preset asan
ctest --preset asan

if [ -f webui/package.json ]; then
  (cd webui && npm run build && npm test)
fi
# The Windows program, cross-built with MinGW-w64 and packaged with the built web UI; its
# tests and the packaged program under Wine.
bash tests/windows/run.sh
# The Wayland session the Wayland tests run in: compositor, portal and PipeWire.
/usr/bin/python3 tests/wayland/stack_test.py
# The program in that session: each output its own image, a restart restored without asking.
/usr/bin/python3 tests/wayland/capture_test.py
# The program in that session: sign-in without DISPLAY, idle from the compositor, tray.
/usr/bin/python3 tests/wayland/program_session_test.py
if [ -x tests/e2e/run.sh ]; then
  bash tests/e2e/run.sh
fi
# The Debian package: built in release, checked with lintian, run unpacked.
bash tests/package/run.sh
echo "All tests passed."
