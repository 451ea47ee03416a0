#!/usr/bin/env bash
# Sets up the machine, builds the program and starts it against the local cloud service.
# Unless VANTOR_CLOUD_API_BASE names another service, devcloud (tools/devcloud) is started
# on 127.0.0.1:8765 with its data in .devcloud/, and the model requests go to its stub
# unless VANTOR_ARK_ENDPOINT names another endpoint.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
bash scripts/setup.sh
cmake --preset dev
cmake --build --preset dev

devcloud_pid=""
if [ -z "${VANTOR_CLOUD_API_BASE:-}" ]; then
  if curl -s -o /dev/null --max-time 2 -X POST -H 'Content-Type: application/json' \
      -d '{"phone":"0"}' http://127.0.0.1:8765/api/user_check.php; then
    echo "run: a cloud service already answers on 127.0.0.1:8765; using it"
  else
    mkdir -p .devcloud
    ./build/dev/tools/devcloud/devcloud --port 8765 >.devcloud/devcloud.log 2>&1 &
    devcloud_pid=$!
    trap 'kill "$devcloud_pid" 2>/dev/null || true' EXIT
    for _ in $(seq 50); do
      grep -q '^devcloud listening on' .devcloud/devcloud.log 2>/dev/null && break
      kill -0 "$devcloud_pid" 2>/dev/null || { cat .devcloud/devcloud.log; exit 1; }
      sleep 0.1
    done
    echo "run: devcloud started (log: .devcloud/devcloud.log)"
  fi
  export VANTOR_ARK_ENDPOINT="${VANTOR_ARK_ENDPOINT:-http://127.0.0.1:8765/api/v3/responses}"
fi

./build/dev/Kestrel_Assistant "$@"
