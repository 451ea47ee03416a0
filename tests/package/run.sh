#!/usr/bin/env bash
# Builds the Debian package and checks it as a user would meet it: lintian, the desktop
# entry and AppStream metadata, then the unpacked program under Xvfb against devcloud with
# a home folder of its own. Everything started here is stopped by PID on the way out.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$root"

[ -f webui/dist/index.html ] || { echo "package: webui/dist is missing (cd webui && npm run build)" >&2; exit 1; }
cmake --preset packaged >/dev/null
cmake --build --preset packaged
rm -rf build/packaged/pkg
cpack --config build/packaged/CPackConfig.cmake -B build/packaged/pkg >/dev/null
deb="$(ls build/packaged/pkg/kestrel-assistant_*_amd64.deb)"
echo "package: built $deb"

devcloud="${PACKAGE_DEVCLOUD:-}"
if [ -z "$devcloud" ]; then
  for b in build/asan build/dev build/release; do
    [ -x "$b/tools/devcloud/devcloud" ] && { devcloud="$root/$b/tools/devcloud/devcloud"; break; }
  done
fi
[ -n "$devcloud" ] || { echo "package: no devcloud build to test against" >&2; exit 1; }
exec /usr/bin/python3 "$root/tests/package/package_test.py" "$root/$deb" "$devcloud"
