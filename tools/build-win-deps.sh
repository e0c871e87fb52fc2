#!/bin/sh
# Builds the Windows build's libraries from Debian's own sources, into the
# build tree (nothing goes into the repository):
#   - Boost.Thread, Boost.DateTime and Boost.Chrono, static, from the
#     boost1.74 source package (apt-get source; needs tools/setup-win.sh);
#   - GoogleTest and GoogleMock from /usr/src/googletest.
# Both with the MinGW-w64 i686 compiler of cmake/mingw-i686-toolchain.cmake
# and installed into BUILD/deps/prefix, which that toolchain file searches.
# Idempotent: a stamp file per library skips what is built already.
#
#   tools/build-win-deps.sh [BUILD]      BUILD defaults to build-win
set -eu
cd "$(dirname "$0")/.."
repo=$(pwd)

build=${1:-build-win}
mkdir -p "$build/deps"
deps=$(cd "$build/deps" && pwd)
prefix="$deps/prefix"
stamps="$deps/stamps"
mkdir -p "$deps/src" "$prefix" "$stamps"

jobs=$(nproc)
[ "$jobs" -gt 8 ] && jobs=8

host=i686-w64-mingw32
cxx=$host-g++-posix
# The same code-generation flags as the plugin (see the toolchain file).
cxxflags="-msse2 -mfpmath=sse -mstackrealign"

boost_stamp="$stamps/boost1.74"
if [ ! -f "$boost_stamp" ]; then
  cd "$deps/src"
  if ! ls -d boost1.74-*/ >/dev/null 2>&1; then
    echo "fetching the boost1.74 source package"
    apt-get source -q boost1.74 >"$deps/boost-fetch.log" 2>&1 ||
      { cat "$deps/boost-fetch.log"; exit 1; }
  fi
  cd "$(ls -d boost1.74-*/ | head -n 1)"

  # The +ds tarball leaves out the build engine's generated parser; Debian's
  # own rules regenerate it the same way.
  engine=tools/build/src/engine
  [ -f "$engine/jamgram.cpp" ] ||
    (cd tools/build && bison -y -d -o src/engine/jamgram.cpp src/engine/jamgram.y)

  [ -x b2 ] || ./bootstrap.sh --with-libraries=thread,date_time,chrono >"$deps/boost-bootstrap.log" 2>&1 ||
    { tail -n 40 "$deps/boost-bootstrap.log"; exit 1; }

  cat >"$deps/user-config.jam" <<EOF
using gcc : mingw : $cxx :
  <archiver>$host-ar <ranlib>$host-ranlib <rc>$host-windres
  <cxxflags>"$cxxflags" <cflags>"$cxxflags" ;
EOF
  echo "building Boost.Thread, Boost.DateTime and Boost.Chrono for $host"
  ./b2 -j"$jobs" -q -d0 --user-config="$deps/user-config.jam" --build-dir="$deps/boost-obj" \
    --prefix="$prefix" --layout=system --with-thread --with-date_time --with-chrono \
    toolset=gcc-mingw target-os=windows threadapi=win32 link=static variant=release \
    address-model=32 threading=multi install >"$deps/boost-build.log" 2>&1 ||
    { tail -n 60 "$deps/boost-build.log"; exit 1; }
  touch "$boost_stamp"
fi

gtest_stamp="$stamps/googletest"
if [ ! -f "$gtest_stamp" ]; then
  echo "building GoogleTest for $host"
  cmake -S /usr/src/googletest -B "$deps/googletest-build" \
    -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/mingw-i686-toolchain.cmake" \
    -DPLUGINZUNT_WIN_DEPS="$prefix" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_INSTALL_PREFIX="$prefix" -Dgtest_disable_pthreads=ON \
    -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON >"$deps/googletest-configure.log" 2>&1 ||
    { cat "$deps/googletest-configure.log"; exit 1; }
  cmake --build "$deps/googletest-build" -j "$jobs" --target install >"$deps/googletest-build.log" 2>&1 ||
    { tail -n 60 "$deps/googletest-build.log"; exit 1; }
  touch "$gtest_stamp"
fi
