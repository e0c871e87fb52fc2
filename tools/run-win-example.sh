#!/bin/sh
# The Windows example host under wine, against the simulated controller of
# the Linux build, run as a process of its own on a pseudo-terminal that the
# build tree's wine prefix maps to COM1.  Needs build/ (the controller) and
# build-win/ (the DLL and the example host) built.
#
#   tools/run-win-example.sh
set -eu
cd "$(dirname "$0")/.."
root=$(pwd)
prefix=build-win/wine
out=build-win/examples
registers="$root/$out/controller-registers.bin"

# Removed first: the background start may open (and empty) it only after
# the wait below has begun.
rm -f "$out/controller.out"
./build/simulator/zunt_simulated_controller "$registers" >"$out/controller.out" &
controller=$!
finish() {
  kill "$controller" 2>/dev/null || true
  wait "$controller" 2>/dev/null || true
  tools/wine-run.sh "$prefix" --stop
}
trap finish EXIT

# The controller prints its terminal's path once it serves.
tries=0
while [ ! -s "$out/controller.out" ] && [ "$tries" -lt 200 ]; do
  kill -0 "$controller" 2>/dev/null || break
  sleep 0.05
  tries=$((tries + 1))
done
pty=$(head -n 1 "$out/controller.out" 2>/dev/null || true)
[ -n "$pty" ] || { echo "the simulated controller did not start" >&2; exit 1; }

# Wine makes COM1 from HKLM\Software\Wine\Ports when the prefix starts (a
# dosdevices link of our own would be rewritten then): set the value, then
# start the prefix afresh.
tools/wine-run.sh "$prefix" --stop
tools/wine-run.sh "$prefix" reg add 'HKLM\Software\Wine\Ports' /v COM1 /d "$pty" /f >/dev/null
tools/wine-run.sh "$prefix" --stop

tools/wine-run.sh "$prefix" "$out/zunt_example_winhost.exe" --registers "$registers" \
  "$root/build-win/PluginZunt.dll"
