#!/bin/sh
# The main job: installs what is missing, builds the plugin and runs the
# example host against it.
set -eu
cd "$(dirname "$0")/.."
tools/setup.sh
cmake -S . -B build
cmake --build build -j "$(nproc)" --target PluginZunt zunt_example_host
./build/examples/zunt_example_host "$@"
