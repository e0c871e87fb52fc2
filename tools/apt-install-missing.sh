#!/bin/sh
# Installs those of the given Debian packages that are not installed yet
# (run as root); does nothing, not even `apt-get update`, when all are.
#
#   tools/apt-install-missing.sh PACKAGE...
set -eu

missing=""
for p in "$@"; do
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
