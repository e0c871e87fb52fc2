#!/bin/sh
# Installs what the build, the tests and the example host need on Debian 12
# (run as root).  Idempotent: installs only what is missing.
set -eu

need_i386=0
dpkg --print-foreign-architectures | grep -qx i386 || need_i386=1
if [ "$need_i386" = 1 ]; then
  dpkg --add-architecture i386
fi

packages="cmake make g++ g++-multilib clang file binutils pkg-config valgrind \
  libboost-thread-dev:i386 libboost-date-time-dev:i386 \
  libgtest-dev:i386 libgmock-dev:i386 libmodbus-dev:i386 libbenchmark-dev:i386"

# shellcheck disable=SC2086
"$(dirname "$0")/apt-install-missing.sh" $packages
