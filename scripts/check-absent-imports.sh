#!/usr/bin/env bash
# check-absent-imports.sh OBJDUMP FILE DLL...: fails when the Windows
# executable or DLL FILE imports any of the named DLLs (compared without
# regard to case), e.g. libraries that it must load at run time instead.
set -euo pipefail
objdump=$1 file=$2
shift 2
imports=$("$objdump" -p "$file" | sed -nE 's/^[[:space:]]*DLL Name: (.*)$/\1/p')
status=0
for dll in "$@"; do
  if grep -qixF -- "$dll" <<<"$imports"; then
    echo "check-absent-imports: $file imports $dll" >&2
    status=1
  fi
done
[ "$status" -eq 0 ] && echo "none of $* among: ${imports//$'\n'/ }"
exit "$status"
