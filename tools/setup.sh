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

missing=""
for p in $packages; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  case "$status" in
    "install ok installed") ;;
    *) missing="$missing $p" ;;
  esac
done

if [ -n "$missing" ]; then
  echo "installing:$missing"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  # shellcheck disable=SC2086
  apt-get install -y -q --no-install-recommends $missing
fi
