#!/bin/sh
# Installs what the Windows build and its tests need on Debian 12 (run as
# root): the MinGW-w64 i686 cross compiler with POSIX threads, wine for the
# tests, clang and lld, bison for Boost's build engine, GoogleTest's sources,
# and a deb-src entry so that tools/build-win-deps.sh can fetch Debian's
# Boost sources.  Idempotent: adds and installs only what is missing.
set -eu
tools=$(dirname "$0")

# wine32 is an i386 package.
dpkg --print-foreign-architectures | grep -qx i386 || dpkg --add-architecture i386

# Source packages of bookworm beside the configured binary ones, in the
# deb822 form of Debian 12.
has_deb_src() {
  grep -rqsE '^(Types:.*deb-src|deb-src )' /etc/apt/sources.list /etc/apt/sources.list.d/
}
if ! has_deb_src; then
  cat >/etc/apt/sources.list.d/pluginzunt-bookworm-src.sources <<'SOURCES'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
fi
if ! ls /var/lib/apt/lists/*_Sources* >/dev/null 2>&1; then
  apt-get update -q
fi

"$tools/apt-install-missing.sh" gcc-mingw-w64-i686-posix g++-mingw-w64-i686-posix \
  binutils-mingw-w64-i686 wine wine32:i386 clang lld bison dpkg-dev googletest cmake make
