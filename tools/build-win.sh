#!/bin/sh
# The Windows build in build-win: installs what is missing, builds Boost and
# GoogleTest for MinGW once (tools/build-win-deps.sh), configures with the
# MinGW toolchain and the given -D settings, and builds the given targets
# (all when none are given).
# build-win/PluginZunt.dll is the product.  What the configuration and the
# build print goes to build-win/configure.log and build-win/build.log.
#
#   tools/build-win.sh [-DNAME=VALUE...] [TARGET...]
set -eu
cd "$(dirname "$0")/.."
tools/setup-win.sh
tools/build-win-deps.sh build-win

jobs=$(nproc)
[ "$jobs" -gt 8 ] && jobs=8

settings=""
while [ $# -gt 0 ]; do
  case "$1" in
    -D*) settings="$settings $1"; shift ;;
    *) break ;;
  esac
done

mkdir -p build-win
# shellcheck disable=SC2086
cmake -S . -B build-win -DCMAKE_TOOLCHAIN_FILE="$(pwd)/cmake/mingw-i686-toolchain.cmake" $settings \
  >build-win/configure.log 2>&1 || { cat build-win/configure.log; exit 1; }
[ $# -gt 0 ] && set -- --target "$@"
cmake --build build-win -j "$jobs" "$@" >build-win/build.log 2>&1 ||
  { grep -E 'error|Error' build-win/build.log | head -n 40; tail -n 20 build-win/build.log; exit 1; }
