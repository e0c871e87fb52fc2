#!/bin/sh
# The whole test suite: installs what is missing, builds the plugin and its
# tests for Linux twice (plain, and under AddressSanitizer +
# UndefinedBehaviorSanitizer) and runs both, builds the product,
# PluginZunt.dll, with its tests for Windows and runs them under wine, then
# the fuzz targets for a bounded time.
set -eu
cd "$(dirname "$0")/.."
tools/setup.sh

jobs=$(nproc)

cmake -S . -B build -DPLUGINZUNT_WERROR=ON
cmake --build build -j "$jobs"
ctest --test-dir build -j "$jobs" --output-on-failure

cmake -S . -B build-asan -DPLUGINZUNT_SANITIZE=ON -DPLUGINZUNT_BENCH=OFF -DPLUGINZUNT_WERROR=ON
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan -j "$jobs" --output-on-failure

tools/build-win.sh -DPLUGINZUNT_WERROR=ON
ctest --test-dir build-win -j "$jobs" --output-on-failure

if [ -x tools/run-fuzz.sh ]; then
  tools/run-fuzz.sh
fi
