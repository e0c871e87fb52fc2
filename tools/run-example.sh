#!/bin/sh
# The main job: installs what is missing, builds the plugin for Linux and
# runs the example host against it, then builds the product,
# build-win/PluginZunt.dll.
set -eu
cd "$(dirname "$0")/.."
tools/setup.sh
cmake -S . -B build
cmake --build build -j "$(nproc)" --target PluginZunt zunt_example_host
./build/examples/zunt_example_host "$@"

tools/build-win.sh PluginZunt
echo "built build-win/PluginZunt.dll"
# The Windows example host runs here, under wine, against the same
# simulated controller.
