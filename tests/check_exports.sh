#!/bin/sh
# The library's dynamic symbol table must define exactly the six entry points,
# and the library must be a 32-bit x86 ELF object.
set -eu
lib="$1"
kind=$(file -b "$lib")
case "$kind" in
  *"ELF 32-bit"*"80386"*) ;;
  *) echo "not a 32-bit x86 library: $kind"; exit 1 ;;
esac
got=$(nm -D --defined-only "$lib" | awk '{print $3}' | grep -v '^$' | sort)
want=$(printf '%s\n' ulkplugin_QueryInterface ulkplugin_QueryPluginKey ulkplugin_QueryPluginName \
  ulkplugin_QueryProtocols ulkplugin_QueryVersion ulkplugin_ReleaseInterface | sort)
if [ "$got" != "$want" ]; then
  echo "exported symbols differ from the six entry points:"
  echo "$got"
  exit 1
fi
echo "exactly the six entry points are exported"
