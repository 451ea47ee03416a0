#!/usr/bin/env bash
# Runs one Windows program under Wine in the build's own prefix, never in ~/.wine.
# tests/windows/run.sh makes the prefix and starts its wine server before the tests.
set -euo pipefail
: "${WINEPREFIX:?WINEPREFIX must name the test prefix (see tests/windows/run.sh)}"
export WINEDEBUG="${WINEDEBUG:--all}" WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
exec wine "$@"
