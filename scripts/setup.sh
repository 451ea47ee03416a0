#!/usr/bin/env bash
# Installs everything the project needs to build, run and test on Debian 12.
# Safe to run again: apt and npm skip what is already in place.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

packages=(
  build-essential cmake ninja-build pkg-config git ca-certificates curl
  clang libclang-rt-14-dev clang-format
  libcurl4-openssl-dev nlohmann-json3-dev libssl-dev
  libpng-dev libspng-dev libdeflate-dev zlib1g-dev libpcre2-dev libplist-dev
  libsqlite3-dev sqlite3 libcpp-httplib-dev
  libx11-dev libxext-dev libxcb-shm0-dev libxcb-randr0-dev libxcb-xinerama0-dev libxcb-xinput-dev libxcb-screensaver0-dev libxtst-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  xvfb xauth x11-apps x11-utils x11-xserver-utils xdotool imagemagick webkit2gtk-driver
  python3-selenium python3-pil python3-gi gir1.2-glib-2.0 dbus-daemon
  chromium chromium-driver
  xdg-utils fonts-noto-cjk desktop-file-utils
  # A window manager that keeps the EWMH window list, for the window-hiding tests
  openbox
  lintian appstream dpkg-dev
  # A Wayland desktop session for the tests: compositor, screencast portal, PipeWire
  sway xwayland wtype pipewire pipewire-bin wireplumber xdg-desktop-portal xdg-desktop-portal-wlr
  gir1.2-gtk-3.0 libwayland-dev
  # The program on Wayland: protocol descriptions for wayland-scanner, PipeWire streams
  wayland-protocols plasma-wayland-protocols libpipewire-0.3-dev
  # The Windows program: MinGW-w64 cross compilers and Wine to run its tests
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-tools libz-mingw-w64-dev
  wine wine64 zip
  # The Windows build's libraries from Debian's source packages (SQLite generates its code with tclsh)
  tcl
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
# Node.js may come from another source (with npm inside); only add Debian's when none is there.
command -v npm >/dev/null 2>&1 || missing+=(nodejs npm)
if ((${#missing[@]})); then
  sudo_cmd=""
  [ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo_cmd apt-get -o DPkg::Lock::Timeout=900 update -qq
  $sudo_cmd apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends "${missing[@]}"
fi

if [ -f "$root/webui/package.json" ]; then
  if [ ! -d "$root/webui/node_modules" ] || [ "$root/webui/package-lock.json" -nt "$root/webui/node_modules/.package-lock.json" ]; then
    (cd "$root/webui" && npm ci --no-audit --no-fund --loglevel=error)
  fi
fi
