#!/bin/sh
# The main job: installs what is missing, builds the plugin for Linux and
# runs the example host against it, then builds the product,
# build-win/PluginZunt.dll, and runs the Windows example host against it
# under wine.
set -eu
cd "$(dirname "$0")/.."
tools/setup.sh
cmake -S . -B build
cmake --build build -j "$(nproc)" --target PluginZunt zunt_example_host
./build/examples/zunt_example_host "$@"

cmake --build build -j "$(nproc)" --target zunt_simulated_controller
tools/build-win.sh PluginZunt zunt_example_winhost
echo "built build-win/PluginZunt.dll"
# The Windows example host, under wine, against the same simulated
# controller on COM1.
tools/run-win-example.sh
