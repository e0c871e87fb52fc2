#!/bin/sh
# Runs a Windows program of the build under wine, in the build tree's own
# prefix, headless and quiet:
#
#   tools/wine-run.sh PREFIX PROGRAM [ARGS...]   boot the prefix if needed, run
#   tools/wine-run.sh PREFIX --boot              only boot it
#   tools/wine-run.sh PREFIX --stop              end its server and services
#
# The prefix's server is kept running (persistent) together with the services
# that booting starts, and both have their output on /dev/null.  Otherwise the
# first program of a session would start them itself: they would inherit its
# stdout, and whoever waits for the end of that output (CTest, a pipe) would
# wait until they end.  CMake uses this script as the cross-compiling
# emulator; the tests end the server by their clean-up fixture.
set -eu

[ $# -ge 2 ] || { echo "usage: $0 PREFIX PROGRAM [ARGS...] | PREFIX --boot | PREFIX --stop" >&2; exit 2; }
WINEPREFIX=$1
shift
mkdir -p "$WINEPREFIX"
WINEPREFIX=$(cd "$WINEPREFIX" && pwd)
export WINEPREFIX
export WINEDEBUG="${WINEDEBUG:--all}"
# No menu entries, no Mono or Gecko downloads: nothing the tests need.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-winemenubuilder.exe=d;mscoree=d;mshtml=d}"

boot() {
  # One boot at a time; `wineserver -p` exits with 0 only when it has just
  # started the server (2 when one is running already).
  exec 9>"$WINEPREFIX/.boot-lock"
  flock 9
  if wineserver -p </dev/null >/dev/null 2>&1; then
    wineboot -i </dev/null >/dev/null 2>&1
  fi
  flock -u 9
  exec 9>&-
}

case "$1" in
  --boot) boot ;;
  --stop) wineserver -k </dev/null >/dev/null 2>&1 || true ;;
  *) boot; exec wine "$@" ;;
esac
