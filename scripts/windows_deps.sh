#!/usr/bin/env bash
# Builds the libraries the Windows program needs, from Debian, into build/windows-deps/prefix.
#
# Debian ships MinGW builds only of zlib (libz-mingw-w64-dev). Everything else comes from
# Debian's own source packages, fetched with `apt-get source` through a private APT
# configuration (the same archive with source entries, lists and cache under the build
# folder; /etc/apt stays as it is), and is cross-built with MinGW-w64 as static libraries.
# Header-only libraries come from their Debian packages. Each library is built once; a
# stamp in the prefix says it is there. Nothing is copied into the repository.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
deps="${KESTREL_WINDOWS_DEPS:-$root/build/windows-deps}"
prefix="$deps/prefix"
triple=x86_64-w64-mingw32
cc="$triple-gcc-posix"
cxx="$triple-g++-posix"
ar="$triple-ar"
cflags="-O2 -g0"
toolchain="$root/cmake/toolchains/mingw-w64-x86_64.cmake"
jobs=2

mkdir -p "$prefix/include" "$prefix/lib" "$prefix/stamps" "$deps/src"

built() { [ -f "$prefix/stamps/$1" ]; }
mark() { touch "$prefix/stamps/$1"; }
say() { printf 'windows-deps: %s\n' "$*" >&2; }

# A private APT: the system's archive entries with deb-src added, lists and cache of our own.
apt_ready=""
private_apt() {
  [ -n "$apt_ready" ] && return
  local apt="$deps/apt"
  mkdir -p "$apt/etc/sources.list.d" "$apt/etc/preferences.d" "$apt/lists/partial" \
    "$apt/cache/archives/partial"
  : >"$apt/etc/sources.list"
  local f
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -e "$f" ] || continue
    sed -E 's/^Types:[[:space:]]*deb[[:space:]]*$/Types: deb deb-src/' "$f" >"$apt/etc/sources.list.d/$(basename "$f")"
  done
  if [ -f /etc/apt/sources.list ]; then
    grep -E '^[[:space:]]*deb[[:space:]]' /etc/apt/sources.list | sed -E 's/^[[:space:]]*deb[[:space:]]/deb-src /' \
      >>"$apt/etc/sources.list" || true
  fi
  cat >"$apt/apt.conf" <<EOF
Dir::Etc::SourceList "$apt/etc/sources.list";
Dir::Etc::SourceParts "$apt/etc/sources.list.d";
Dir::Etc::Preferences "$apt/etc/preferences";
Dir::Etc::PreferencesParts "$apt/etc/preferences.d";
Dir::State::Lists "$apt/lists";
Dir::Cache "$apt/cache";
APT::Sandbox::User "root";
EOF
  export APT_CONFIG="$apt/apt.conf"
  if ! ls "$apt/lists/"*_Sources* >/dev/null 2>&1; then
    say "reading the archive's source lists"
    apt-get update -qq
  fi
  apt_ready=1
}

# Unpacks (with Debian's patches) the source package $1 into src/ and prints its folder.
# A security update whose files the mirror no longer holds falls back to the release's.
debian_source() {
  local pkg="$1" dir
  dir="$(find "$deps/src" -mindepth 1 -maxdepth 1 -type d -name "$pkg-*" | head -n1)"
  if [ -z "$dir" ]; then
    private_apt
    (cd "$deps/src" && { apt-get source -qq "$pkg" >/dev/null 2>&1 ||
      apt-get source -qq "$pkg/$(. /etc/os-release && echo "$VERSION_CODENAME")" >/dev/null; })
    dir="$(find "$deps/src" -mindepth 1 -maxdepth 1 -type d -name "$pkg-*" | head -n1)"
  fi
  [ -n "$dir" ] || { say "no source for $pkg"; exit 1; }
  printf '%s\n' "$dir"
}

# Header-only: nlohmann/json from its Debian package.
if ! built nlohmann-json; then
  [ -f /usr/include/nlohmann/json.hpp ] || { say "install nlohmann-json3-dev (scripts/setup.sh)" >&2; exit 1; }
  rm -rf "$prefix/include/nlohmann"
  cp -r /usr/include/nlohmann "$prefix/include/nlohmann"
  mark nlohmann-json
fi

# cpp-httplib: Debian's package is a compiled Linux library whose header holds declarations
# only; the source package keeps the whole single header, which builds on Windows as it is.
if ! built cpp-httplib; then
  src="$(debian_source cpp-httplib)"
  cp "$src/httplib.h" "$prefix/include/httplib.h"
  mark cpp-httplib
fi

if ! built libdeflate; then
  say "building libdeflate"
  src="$(debian_source libdeflate)"
  make -C "$src" -s -j"$jobs" CC="$cc" AR="$ar" CFLAGS="$cflags" libdeflatestatic.lib
  cp "$src/libdeflatestatic.lib" "$prefix/lib/libdeflate.a"
  cp "$src/libdeflate.h" "$prefix/include/"
  mark libdeflate
fi

if ! built libspng; then
  say "building libspng"
  src="$(debian_source libspng)"
  obj="$deps/obj/libspng"
  mkdir -p "$obj"
  "$cc" $cflags -DSPNG_STATIC -c "$src/spng/spng.c" -o "$obj/spng.o"
  rm -f "$prefix/lib/libspng.a"
  "$ar" rcs "$prefix/lib/libspng.a" "$obj/spng.o"
  cp "$src/spng/spng.h" "$prefix/include/"
  mark libspng
fi

if ! built pcre2; then
  say "building PCRE2"
  src="$(debian_source pcre2)"
  cmake -S "$src" -B "$deps/obj/pcre2" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF \
    -DBUILD_STATIC_LIBS=ON -DPCRE2_BUILD_PCRE2_8=ON -DPCRE2_BUILD_PCRE2GREP=OFF \
    -DPCRE2_BUILD_TESTS=OFF -DPCRE2_SUPPORT_UNICODE=ON -DPCRE2_SHOW_REPORT=OFF >/dev/null
  cmake --build "$deps/obj/pcre2" -j "$jobs" >/dev/null
  cmake --install "$deps/obj/pcre2" >/dev/null
  mark pcre2
fi

# SQLite: the amalgamation is generated on this machine (it needs tclsh), then compiled with
# MinGW as a static library.
if ! built sqlite3; then
  say "building SQLite"
  src="$(debian_source sqlite3)"
  obj="$deps/obj/sqlite3"
  mkdir -p "$obj"
  if [ ! -f "$obj/sqlite3.c" ]; then
    (cd "$obj" && "$src/configure" --quiet >/dev/null && make -s sqlite3.c >/dev/null)
  fi
  "$cc" $cflags -DSQLITE_THREADSAFE=1 -DSQLITE_ENABLE_COLUMN_METADATA -DSQLITE_ENABLE_FTS5 \
    -DSQLITE_ENABLE_RTREE -DSQLITE_DEFAULT_FOREIGN_KEYS=0 -c "$obj/sqlite3.c" -o "$obj/sqlite3.o"
  rm -f "$prefix/lib/libsqlite3.a"
  "$ar" rcs "$prefix/lib/libsqlite3.a" "$obj/sqlite3.o"
  cp "$obj/sqlite3.h" "$obj/sqlite3ext.h" "$prefix/include/"
  mark sqlite3
fi

# libplist: the start-up logic writes and reads macOS launch agents with it. That logic is
# plain data handling that every build carries and tests, so Windows builds the C library
# too. Its source package has no generated configure script, and the library needs none:
# its C files build as they are (time64's fallbacks stand in for the checks).
if ! built libplist; then
  say "building libplist"
  src="$(debian_source libplist)"
  obj="$deps/obj/libplist"
  mkdir -p "$obj"
  objects=()
  for c in src/base64.c src/bytearray.c src/hashtable.c src/ptrarray.c src/time64.c src/xplist.c \
           src/bplist.c src/plist.c libcnary/node.c libcnary/node_list.c; do
    o="$obj/$(basename "$c" .c).o"
    "$cc" $cflags -I"$src/include" -I"$src/src" -I"$src/libcnary/include" -c "$src/$c" -o "$o"
    objects+=("$o")
  done
  rm -f "$prefix/lib/libplist-2.0.a"
  "$ar" rcs "$prefix/lib/libplist-2.0.a" "${objects[@]}"
  mkdir -p "$prefix/include/plist"
  cp "$src/include/plist/plist.h" "$prefix/include/plist/"
  mark libplist
fi

say "ready in $prefix"
