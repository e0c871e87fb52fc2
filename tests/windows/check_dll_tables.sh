#!/bin/sh
# PluginZunt.dll as a host's loader sees it: a 32-bit PE DLL named
# PluginZunt.dll that imports from Windows' own DLLs only (KERNEL32.dll and
# msvcrt.dll: libgcc, libstdc++, winpthread and Boost are linked in) and
# exports exactly the six entry points under their plain, undecorated names,
# with no entry reachable by ordinal only.
#
#   check_dll_tables.sh OBJDUMP DLL
set -eu
objdump=$1
dll=$2
tables=$("$objdump" -p "$dll")
failed=0

fail() {
  echo "$1"
  failed=1
}

case "$tables" in
  *"file format pei-i386"*) ;;
  *) fail "not a 32-bit x86 PE file" ;;
esac
echo "$tables" | grep -q '^Characteristics.*' && echo "$tables" | grep -qx '[[:space:]]*DLL' ||
  fail "not a DLL"

name=$(echo "$tables" | sed -n 's/^Name[[:space:]]*[0-9a-f]* //p')
[ "$name" = "PluginZunt.dll" ] || fail "export directory names the module '$name', not PluginZunt.dll"

imports=$(echo "$tables" | sed -n 's/^[[:space:]]*DLL Name: //p' | sort)
want_imports=$(printf '%s\n' KERNEL32.dll msvcrt.dll)
[ "$imports" = "$want_imports" ] || fail "imports differ from KERNEL32.dll and msvcrt.dll:
$imports"

# The name table follows its heading up to the next empty line.
exports=$(echo "$tables" | sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/s/^[[:space:]]*\[ *[0-9]*\] //p' | sort)
want_exports=$(printf '%s\n' ulkplugin_QueryInterface ulkplugin_QueryPluginKey ulkplugin_QueryPluginName \
  ulkplugin_QueryProtocols ulkplugin_QueryVersion ulkplugin_ReleaseInterface | sort)
[ "$exports" = "$want_exports" ] || fail "exported names differ from the six entry points:
$exports"

addresses=$(echo "$tables" | sed -n 's/^[[:space:]]*Export Address Table[[:space:]]*\([0-9a-f]*\)$/\1/p' | head -n 1)
[ "$addresses" = "00000006" ] || fail "the export address table has $addresses entries, not 6"

[ "$failed" = 0 ] || exit 1
echo "PluginZunt.dll imports KERNEL32.dll and msvcrt.dll only and exports exactly the six entry points"
