#!/bin/sh
# PluginZunt.dll as a host's loader sees it: a 32-bit PE DLL named
# PluginZunt.dll that imports from Windows' own DLLs only (KERNEL32.dll and
# msvcrt.dll: libgcc, libstdc++, winpthread and Boost are linked in) and
# exports exactly the six entry points under their plain, undecorated names,
# with no entry reachable by ordinal only.  It ships stripped: no debug
# sections and no symbol table in it, but a debug link that names DEBUG_FILE
# (the file beside it) with that file's CRC, and DEBUG_FILE holds the
# debugging information.
#
#   check_dll_tables.sh OBJDUMP OBJCOPY DLL DEBUG_FILE
set -eu
objdump=$1
objcopy=$2
dll=$3
debug_file=$4
tables=$("$objdump" -p "$dll")
failed=0
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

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

# Stripped: a left-over debug section or symbol table is what made the
# linked DLL ten times the size.
debug_sections=$("$objdump" -h "$dll" | sed -n 's/^ *[0-9][0-9]* \(\.debug_[^ ]*\) .*/\1/p')
[ -z "$debug_sections" ] || fail "the DLL carries debug sections:
$debug_sections"
"$objdump" -t "$dll" | grep -qx 'no symbols' || fail "the DLL carries a symbol table"

# The debug link: the debug file's name, NUL, padding to 4 bytes, the CRC-32
# of the debug file (little-endian).  Dumped through a throw-away copy, since
# objcopy rewrites its input when given no output; without the section it
# writes no dump.  gzip's trailer holds the same CRC-32 of its input, in the
# same byte order.
want_link=$(basename "$debug_file")
"$objcopy" --dump-section .gnu_debuglink="$scratch/link" "$dll" "$scratch/copy.dll" 2>/dev/null || true
if [ ! -s "$scratch/link" ]; then
  fail "the DLL has no debug link"
else
  link=$(tr '\000' '\n' <"$scratch/link" | head -n 1)
  [ "$link" = "$want_link" ] || fail "the debug link names '$link', not $want_link"
  if [ -f "$debug_file" ]; then
    link_crc=$(tail -c 4 "$scratch/link" | od -An -tx1)
    file_crc=$(gzip -c "$debug_file" | tail -c 8 | head -c 4 | od -An -tx1)
    [ "$link_crc" = "$file_crc" ] || fail "the debug link's CRC is not that of $want_link (made from another build)"
  fi
fi

if [ -f "$debug_file" ]; then
  "$objdump" -h "$debug_file" | grep -A 1 ' \.debug_info ' | grep -q CONTENTS ||
    fail "$want_link holds no debug information"
else
  fail "no debug file $debug_file"
fi

[ "$failed" = 0 ] || exit 1
echo "PluginZunt.dll imports KERNEL32.dll and msvcrt.dll only and exports exactly the six entry points;"
echo "it is stripped and linked to $want_link, which holds its debug information"
