#!/usr/bin/env bash
# Installs the cross toolchain, wine and Xvfb, and builds the static x86_64-w64-mingw32
# libraries the Windows plug-in links (zlib, libpng, pixman, cairo, glbinding) from
# Debian's own source packages into one prefix.
#
# Source packages need a deb-src entry: when apt has none, one is written to
# /etc/apt/sources.list.d/skeln-deb-src.sources as a copy of debian.sources with the type changed.
#
# Each library keeps a stamp in the prefix keyed by its source version (and by the keys of
# the libraries it is built on), so a second run only checks and returns.
#
#   SKELN_WIN_CACHE  where sources, build trees and the prefix live (default /var/cache/skeln-win)
#   SKELN_WIN_FRESH  set to 1 to throw the cache away and build everything again
#   JOBS             parallel build jobs (default 3)
#
# Prints the prefix as its last line.
set -euo pipefail
shopt -s inherit_errexit

root="$(cd "$(dirname "$0")/.." && pwd)"
cache="${SKELN_WIN_CACHE:-/var/cache/skeln-win}"
prefix="$cache/prefix"
jobs="${JOBS:-3}"
host=x86_64-w64-mingw32
toolchain="$root/cmake/mingw-w64-x86_64.cmake"
# Bumped when a recipe below changes in a way that needs a rebuild.
recipe=1

log() { echo "[windows-deps] $*" >&2; }
# Runs a build step with its output in a log; shows the log's end when the step fails.
quiet() {
  local out="$1"; shift
  "$@" >>"$out" 2>&1 || { tail -n 40 "$out" >&2; echo "[windows-deps] failed: $*" >&2; exit 1; }
}

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "Need root (or sudo) for apt-get" >&2; exit 1; }
  SUDO=sudo
fi
export DEBIAN_FRONTEND=noninteractive

# --- Debian packages ---------------------------------------------------------------------
PACKAGES=(
  gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  mingw-w64-x86-64-dev mingw-w64-tools
  cmake ninja-build meson pkg-config python3 make
  autoconf automake libtool dpkg-dev xz-utils
  wine wine64 xvfb xauth
  nlohmann-json3-dev
)
missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  log "installing: ${missing[*]}"
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# --- deb-src entry, derived from the machine's own apt sources ----------------------------
srcfile=/etc/apt/sources.list.d/skeln-deb-src.sources
have_debsrc() {
  grep -qsE '^[[:space:]]*Types:.*deb-src' /etc/apt/sources.list.d/*.sources ||
    grep -qsE '^[[:space:]]*deb-src[[:space:]]' /etc/apt/sources.list /etc/apt/sources.list.d/*.list
}
if ! have_debsrc; then
  [ -f /etc/apt/sources.list.d/debian.sources ] ||
    { echo "No /etc/apt/sources.list.d/debian.sources to derive a deb-src entry from" >&2; exit 1; }
  log "adding deb-src entries next to the deb entries of debian.sources"
  sed -E 's/^([[:space:]]*Types:[[:space:]]*)deb[[:space:]]*$/\1deb-src/' \
    /etc/apt/sources.list.d/debian.sources | $SUDO tee "$srcfile" >/dev/null
fi

# Every source version of a package that apt knows, newest first, from the local lists.
src_versions() {
  apt-cache showsrc "$1" 2>/dev/null |
    awk -v p="$1" '/^Package:/ {pk = $2} /^Version:/ && pk == p {print $2}' |
    sort -u | sort -r -V
}
# Source lists are missing until the first update after the deb-src entry appeared.
if [ -z "$(src_versions zlib)" ]; then
  $SUDO apt-get update -qq
fi

# --- bookkeeping -----------------------------------------------------------------------
if [ "${SKELN_WIN_FRESH:-0}" = 1 ]; then
  log "fresh build: removing $cache"
  rm -rf "$cache"
fi
mkdir -p "$cache/src" "$cache/build" "$prefix/lib/pkgconfig" "$prefix/include" "$prefix/stamps"
# One run at a time per cache (a developer's build and a test run may start together).
exec 9>"$cache/.lock"
flock 9
cc_version="$($host-gcc-posix -dumpfullversion)"

declare -A KEY
stamp_ok() { [ -f "$prefix/stamps/$1" ] && [ "$(cat "$prefix/stamps/$1")" = "${KEY[$1]}" ]; }
stamp_set() { echo "${KEY[$1]}" >"$prefix/stamps/$1"; }

# A library's key: the source versions apt offers (the newest fetchable one is built),
# the compiler, the recipe and the keys of the libraries it is built on.
key_of() { echo "$1 [$(src_versions "$1" | tr '\n' ' ')] gcc $cc_version r$recipe${2:+ on $2}"; }

# Fetches and unpacks the newest source version of a package that the archive really has
# (a listed version can be missing from the mirror); echoes the tree.
fetch_source() {
  local pkg="$1" ver dl="$cache/src/dl-$1" dir="" v
  for v in $(src_versions "$pkg"); do
    rm -rf "$dl" && mkdir -p "$dl"
    id -u _apt >/dev/null 2>&1 && [ "$(id -u)" -eq 0 ] && chown _apt "$dl"
    (cd "$dl" && apt-get source -qq --download-only "$pkg=$v" >/dev/null 2>"$dl.err") || true
    # Good enough when the description and the upstream tarball came (see below for the diff).
    if [ -f "$dl/${pkg}_${v#*:}.dsc" ] && ls "$dl"/*.orig.tar.* >/dev/null 2>&1; then
      ver="${v#*:}"
      break
    fi
    log "$pkg $v: not fetchable, trying an older one"
  done
  [ -n "${ver:-}" ] || { cat "$dl.err" >&2; echo "$pkg: no source version could be fetched" >&2; exit 1; }
  dir="$cache/src/$pkg-$ver"
  rm -rf "$cache/src/$pkg-"[0-9]*
  if ! dpkg-source --no-check -x "$dl/${pkg}_$ver.dsc" "$dir" >/dev/null 2>&1; then
    # The Debian diff can be missing from the archive; the upstream tarball alone builds.
    log "$pkg: unpacking the upstream tarball only"
    rm -rf "$dir" && mkdir -p "$dir"
    tar -xf "$(ls "$dl"/*.orig.tar.* | head -n1)" -C "$dir" --strip-components=1
  fi
  rm -rf "$dl" "$dl.err" "$cache/src/${pkg}_"*
  log "$pkg: source $ver"
  echo "$dir"
}

export PKG_CONFIG_LIBDIR="$prefix/lib/pkgconfig"
export PKG_CONFIG_PATH=""
cmake_cross() {
  cmake -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DSKELN_WIN_PREFIX="$prefix" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" "$@"
}

# --- zlib ----------------------------------------------------------------------------------
KEY[zlib]="$(key_of zlib)"
if ! stamp_ok zlib; then
  log "building zlib"; t0=$SECONDS
  src="$(fetch_source zlib)" b="$cache/build/zlib"
  rm -rf "$b" "$b.log"
  # The Debian tarball has no win32/ folder, so only the static target is built.
  quiet "$b.log" cmake_cross -S "$src" -B "$b"
  quiet "$b.log" cmake --build "$b" --target zlibstatic -j"$jobs"
  install -m644 "$b/libzlibstatic.a" "$prefix/lib/libz.a"
  install -m644 "$src/zlib.h" "$b/zconf.h" "$prefix/include/"
  zver="$(sed -nE 's/^#define ZLIB_VERSION "([^"]*)".*/\1/p' "$src/zlib.h")"
  cat >"$prefix/lib/pkgconfig/zlib.pc" <<EOF
prefix=$prefix
libdir=\${prefix}/lib
includedir=\${prefix}/include
Name: zlib
Description: zlib compression library
Version: $zver
Libs: -L\${libdir} -lz
Cflags: -I\${includedir}
EOF
  stamp_set zlib
  log "zlib: $((SECONDS - t0)) s"
fi

# --- libpng --------------------------------------------------------------------------------
KEY[libpng]="$(key_of libpng1.6 "${KEY[zlib]}")"
if ! stamp_ok libpng; then
  log "building libpng"; t0=$SECONDS
  src="$(fetch_source libpng1.6)" b="$cache/build/libpng"
  rm -rf "$b" "$b.log"
  quiet "$b.log" cmake_cross -S "$src" -B "$b" -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF \
    -DPNG_EXECUTABLES=OFF -DPNG_BUILD_ZLIB=OFF \
    -DZLIB_INCLUDE_DIR="$prefix/include" -DZLIB_LIBRARY="$prefix/lib/libz.a"
  quiet "$b.log" cmake --build "$b" -j"$jobs"
  quiet "$b.log" cmake --install "$b"
  stamp_set libpng
  log "libpng: $((SECONDS - t0)) s"
fi

# --- pixman --------------------------------------------------------------------------------
KEY[pixman]="$(key_of pixman)"
if ! stamp_ok pixman; then
  log "building pixman"; t0=$SECONDS
  src="$(fetch_source pixman)" b="$cache/build/pixman"
  rm -rf "$b" "$b.log"
  cat >"$cache/build/meson-cross.txt" <<EOF
[binaries]
c = '$host-gcc-posix'
cpp = '$host-g++-posix'
ar = '$host-ar'
strip = '$host-strip'
windres = '$host-windres'
pkgconfig = 'pkg-config'

[properties]
pkg_config_libdir = '$prefix/lib/pkgconfig'

[host_machine]
system = 'windows'
cpu_family = 'x86_64'
cpu = 'x86_64'
endian = 'little'
EOF
  quiet "$b.log" meson setup "$b" "$src" --cross-file "$cache/build/meson-cross.txt" --prefix "$prefix" \
    --libdir lib --buildtype release --default-library static \
    -Dtests=disabled -Dgtk=disabled -Dlibpng=disabled -Dopenmp=disabled
  quiet "$b.log" ninja -C "$b" -j"$jobs" install
  # Even static, pixman marks its functions dllexport; without this the plug-in would export them.
  $host-objcopy --remove-section=.drectve "$prefix/lib/libpixman-1.a"
  stamp_set pixman
  log "pixman: $((SECONDS - t0)) s"
fi

# --- cairo ---------------------------------------------------------------------------------
KEY[cairo]="$(key_of cairo "${KEY[pixman]} / ${KEY[libpng]}")"
if ! stamp_ok cairo; then
  log "building cairo"; t0=$SECONDS
  src="$(fetch_source cairo)" b="$cache/build/cairo"
  rm -rf "$b" "$b.log"
  # Debian's patches touch configure.ac; gtk-doc is not needed for the library.
  if [ ! -f "$src/.autoreconfed" ]; then
    (cd "$src" && GTKDOCIZE=true NOCONFIGURE=1 quiet "$b.log" autoreconf -fi)
    touch "$src/.autoreconfed"
  fi
  mkdir -p "$b"
  # cairo adds -D_FORTIFY_SOURCE=2, which mingw's headers only satisfy with libssp;
  # a -U handed to the preprocessor after it undoes it, so users need no extra library.
  (cd "$b" && "$src/configure" --host=$host --prefix="$prefix" \
    CC=$host-gcc-posix CXX=$host-g++-posix \
    CFLAGS="-O2 -Wp,-U_FORTIFY_SOURCE" CPPFLAGS="-I$prefix/include" LDFLAGS="-L$prefix/lib" \
    --enable-static --disable-shared \
    --enable-win32 --enable-png \
    --disable-xlib --disable-xlib-xrender --disable-xcb --disable-xlib-xcb --disable-xcb-shm \
    --disable-ft --disable-fc --disable-quartz --disable-quartz-font --disable-quartz-image \
    --disable-gl --disable-glesv2 --disable-glesv3 --disable-egl --disable-glx --disable-wgl \
    --disable-script --disable-ps --disable-pdf --disable-svg --disable-tee --disable-xml \
    --disable-gobject --disable-interpreter --disable-trace --disable-symbol-lookup \
    --disable-full-testing --disable-valgrind --disable-gtk-doc >>"$b.log" 2>&1) ||
    { tail -n 40 "$b.log" >&2; echo "[windows-deps] failed: cairo's configure" >&2; exit 1; }
  # libtool would otherwise meet two export lists for the library.
  quiet "$b.log" make -C "$b/src" -j"$jobs" export_symbols=
  quiet "$b.log" make -C "$b/src" install export_symbols=
  stamp_set cairo
  log "cairo: $((SECONDS - t0)) s"
fi

# --- glbinding -----------------------------------------------------------------------------
KEY[glbinding]="$(key_of glbinding)"
if ! stamp_ok glbinding; then
  log "building glbinding"; t0=$SECONDS
  src="$(fetch_source glbinding)" b="$cache/build/glbinding"
  rm -rf "$b" "$b.log"
  quiet "$b.log" cmake_cross -S "$src" -B "$b" -DBUILD_SHARED_LIBS=OFF \
    -DOPTION_BUILD_TESTS=OFF -DOPTION_BUILD_GPU_TESTS=OFF -DOPTION_BUILD_TOOLS=OFF \
    -DOPTION_BUILD_EXAMPLES=OFF -DOPTION_BUILD_DOCS=OFF -DOPTION_SELF_CONTAINED=OFF
  quiet "$b.log" cmake --build "$b" -j"$jobs"
  quiet "$b.log" cmake --install "$b"
  stamp_set glbinding
  log "glbinding: $((SECONDS - t0)) s"
fi

# --- nlohmann-json (header only) -------------------------------------------------------
# The build machine's package is copied in, so that the cross build never searches /usr.
KEY[nlohmann]="nlohmann-json3-dev $(dpkg-query -W -f='${Version}' nlohmann-json3-dev) r$recipe"
if ! stamp_ok nlohmann; then
  log "copying nlohmann-json"
  rm -rf "$prefix/include/nlohmann" "$prefix/share/cmake/nlohmann_json"
  mkdir -p "$prefix/share/cmake"
  cp -r /usr/include/nlohmann "$prefix/include/"
  cp -r /usr/share/cmake/nlohmann_json "$prefix/share/cmake/"
  stamp_set nlohmann
fi

log "all libraries up to date in $prefix"
echo "$prefix"
