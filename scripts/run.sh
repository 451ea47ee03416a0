#!/usr/bin/env bash
# Sets up the machine, builds the program, the web UI and the local cloud service
# (devcloud), starts devcloud on loopback and runs the program against it until it is
# quit. Without a display it starts Xvfb and says how to look at it. Ctrl+C stops the
# program (which shuts down cleanly) and everything this script started.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

bash scripts/setup.sh
# An optimised build of the two programs this needs (the tests use the dev and asan builds).
build=build/release
cmake --preset release
cmake --build --preset release --target Kestrel_Assistant devcloud
if [ -f webui/package.json ]; then
  (cd webui && npm run build)
fi

started=()  # PIDs of the helpers this script started, stopped on the way out
cleanup() {
  local pid
  for pid in "${started[@]}"; do
    kill "$pid" 2>/dev/null || true
  done
  for pid in "${started[@]}"; do
    wait "$pid" 2>/dev/null || true
  done
}
trap cleanup EXIT

port="${DEVCLOUD_PORT:-8765}"
devcloud="$build/tools/devcloud/devcloud"
if [ -x "$devcloud" ]; then
  mkdir -p .devcloud
  seed=()
  [ -f tools/devcloud/seed.json ] && seed=(--seed tools/devcloud/seed.json)
  # Own sessions for the helpers: the terminal's Ctrl+C goes to the program alone, which
  # still needs the cloud and the display for its final upload; they are stopped after it.
  setsid "$devcloud" --port "$port" --db .devcloud/devcloud.db "${seed[@]}" &
  started+=($!)
  ready=""
  for _ in $(seq 100); do
    if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then ready=1; break; fi
    kill -0 "${started[-1]}" 2>/dev/null || break
    sleep 0.1
  done
  if [ -z "$ready" ]; then
    echo "devcloud 未能启动（端口 $port），请查看上面的输出" >&2
    exit 1
  fi
  echo "devcloud 已启动：http://127.0.0.1:$port/api"
  export VANTOR_CLOUD_API_BASE="http://127.0.0.1:$port/api"
  export VANTOR_ARK_ENDPOINT="http://127.0.0.1:$port/api/v3/responses"
else
  echo "未找到 devcloud（$devcloud），使用已配置的云服务地址"
fi

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  display=""
  for n in $(seq 90 120); do
    if [ ! -e "/tmp/.X11-unix/X$n" ] && [ ! -e "/tmp/.X$n-lock" ]; then display=":$n"; break; fi
  done
  setsid Xvfb "$display" -screen 0 1920x1080x24 -nolisten tcp >/dev/null 2>&1 &
  started+=($!)
  for _ in $(seq 50); do
    [ -e "/tmp/.X11-unix/X${display#:}" ] && break
    sleep 0.1
  done
  export DISPLAY="$display"
  echo "没有图形显示，已启动 Xvfb（DISPLAY=$DISPLAY）。查看窗口："
  echo "  截图：DISPLAY=$DISPLAY import -window root /tmp/kestrel.png"
  echo "  远程查看：x11vnc -display $DISPLAY -localhost -nopw，再用 VNC 客户端连接 127.0.0.1:5900"
fi

# The script passes an interrupt on (the program may not get the terminal's own: a
# background job starts with it ignored): the program prints "正在停止服务..." and shuts
# down, then the helpers are stopped.
"./$build/Kestrel_Assistant" "$@" &
app=$!
trap 'kill -INT "$app" 2>/dev/null || true' INT
trap 'kill -TERM "$app" 2>/dev/null || true' TERM
status=0
while kill -0 "$app" 2>/dev/null; do
  wait "$app" && status=0 || status=$?
done
exit "$status"
