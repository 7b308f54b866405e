#!/usr/bin/env bash
# check-imports.sh OBJDUMP FILE: fails when the Windows executable or DLL FILE
# imports a mingw-w64 runtime DLL (libstdc++, libgcc, libwinpthread, ...)
# instead of linking it in, so that it runs on a machine without them.
set -euo pipefail
objdump=$1 file=$2
imports=$("$objdump" -p "$file" | sed -nE 's/^[[:space:]]*DLL Name: (.*)$/\1/p')
status=0
while IFS= read -r dll; do
  [ -n "$dll" ] || continue
  case "${dll,,}" in
    lib*) echo "check-imports: $file imports $dll, a runtime that must be linked in statically" >&2; status=1 ;;
  esac
done <<<"$imports"
[ "$status" -eq 0 ] && echo "imports: ${imports//$'\n'/ }"
exit "$status"
