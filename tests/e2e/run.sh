#!/usr/bin/env bash
# End-to-end tests of the real program: Xvfb, devcloud on loopback, the program driven by
# WebKitWebDriver through Selenium (/usr/bin/python3); with --browser-ui, its page in
# Chromium through chromedriver. Uses the asan build when it holds
# the program (as scripts/test.sh builds it), otherwise the dev build.
# Everything started here is stopped by PID on the way out.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$root"

build="${E2E_BUILD_DIR:-}"
if [ -z "$build" ]; then
  build=build/dev
  [ -x build/asan/Kestrel_Assistant ] && [ -x build/asan/tools/devcloud/devcloud ] && build=build/asan
fi
app="$root/$build/Kestrel_Assistant"
devcloud="$root/$build/tools/devcloud/devcloud"
for f in "$app" "$devcloud"; do
  [ -x "$f" ] || { echo "e2e: $f is missing (build first)" >&2; exit 1; }
done
[ -f webui/dist/index.html ] || { echo "e2e: webui/dist is missing (cd webui && npm run build)" >&2; exit 1; }
for tool in Xvfb WebKitWebDriver xdotool chromium chromedriver; do
  command -v "$tool" >/dev/null || { echo "e2e: $tool is missing (bash scripts/setup.sh)" >&2; exit 1; }
done

work="$(mktemp -d /tmp/kestrel-e2e.XXXXXX)"
out="$root/build/e2e"
mkdir -p "$out"
started=()

# In the development layout the program keeps its identity files in the source root; the
# tests start signed out, so whatever a developer has there is put aside and restored.
identity=(user_config.json .device_id .device_seed idle_buffer.json config.json update_state.json
          settings_cache.json activity_outbox.db activity_outbox.db-wal activity_outbox.db-shm
          recording_pause.json)
mkdir -p "$work/aside"
for f in "${identity[@]}"; do
  [ -e "$f" ] && mv "$f" "$work/aside/"
done

cleanup() {
  local pid
  for pid in "${started[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${started[@]}"; do wait "$pid" 2>/dev/null || true; done
  for f in "${identity[@]}"; do
    rm -f "$root/$f"
    [ -e "$work/aside/$f" ] && mv "$work/aside/$f" "$root/$f"
  done
  rm -rf "$work"
}
trap cleanup EXIT

source "$root/tests/support/own_xvfb.sh"
start_own_xvfb 170 220 1920x1080x24 "$work/xvfb.log"
# Tests 1 and 2 see a desktop without tray; test 3 brings a session bus of its own.
unset DBUS_SESSION_BUS_ADDRESS

# A capture every 10 seconds (the shortest interval), so recording while hidden shows soon.
/usr/bin/python3 - "$root/tools/devcloud/seed.json" "$work/seed.json" <<'PY'
import json, sys
seed = json.load(open(sys.argv[1], encoding="utf-8"))
seed["settings"]["interval_sec"] = 10
json.dump(seed, open(sys.argv[2], "w", encoding="utf-8"), ensure_ascii=False)
PY
"$devcloud" --port 0 --db "$work/devcloud.db" --seed "$work/seed.json" >"$work/devcloud.log" 2>&1 &
started+=($!)
port=""
for _ in $(seq 100); do
  port="$(sed -n 's#^devcloud listening on http://127.0.0.1:\([0-9]*\).*#\1#p' "$work/devcloud.log")"
  [ -n "$port" ] && break
  sleep 0.1
done
[ -n "$port" ] || { echo "e2e: devcloud did not start" >&2; cat "$work/devcloud.log" >&2; exit 1; }

export VANTOR_CLOUD_API_BASE="http://127.0.0.1:$port/api"
export VANTOR_ARK_ENDPOINT="http://127.0.0.1:$port/api/v3/responses"
# GTK and WebKit keep caches for the life of the process; leaks are the unit tests' job.
export ASAN_OPTIONS="detect_leaks=0:abort_on_error=0"
export E2E_APP="$app" E2E_WORK="$work" E2E_OUT="$out" E2E_DB="$work/devcloud.db"
export E2E_DEVCLOUD="$devcloud" E2E_DATA_DIR="$root"
status=0
if [ -z "${E2E_ONLY:-}" ] || { [ "$E2E_ONLY" != test_outage ] && [ "$E2E_ONLY" != test_pause ] &&
                               [ "$E2E_ONLY" != test_browser_ui ]; }; then
  /usr/bin/python3 "$root/tests/e2e/desktop_e2e.py" || status=1
fi
# The outage scenario runs devcloud and the model stand-in of its own.
if [ -z "${E2E_ONLY:-}" ] || [ "$E2E_ONLY" = test_outage ]; then
  /usr/bin/python3 -u "$root/tests/e2e/outage_e2e.py" || status=1
fi
# Pausing runs with a devcloud and a model stand-in of its own, and the test's tray.
if [ -z "${E2E_ONLY:-}" ] || [ "$E2E_ONLY" = test_pause ]; then
  /usr/bin/python3 -u "$root/tests/e2e/pause_e2e.py" || status=1
fi
# The browser-hosted window (--browser-ui), its page in Chromium driven by chromedriver.
if [ -z "${E2E_ONLY:-}" ] || [ "$E2E_ONLY" = test_browser_ui ]; then
  # The browser test starts signed out: the earlier tests' sign-in and device stay behind.
  for f in "${identity[@]}"; do rm -f "$root/$f"; done
  /usr/bin/python3 -u "$root/tests/e2e/browser_ui_e2e.py" || status=1
fi
exit "$status"
