#!/usr/bin/env bash
# check-exports.sh OBJDUMP FILE DEF: fails unless the DLL FILE exports exactly
# the names of the module-definition file DEF, undecorated, and, where DEF
# gives an ordinal (Name @N), at that ordinal.
set -euo pipefail
objdump=$1 file=$2 def=$3

# Expected "ordinal name" pairs (ordinal "-" when DEF gives none).
expected=$(sed -nE 's/^[[:space:]]+([A-Za-z_][A-Za-z0-9_]*)([[:space:]]+@([0-9]+))?.*$/\3 \1/p' "$def" |
  sed -E 's/^ /- /' | sort -k2)

# objdump lists the name table after "[Ordinal/Name Pointer] Table", each line
# "[ordinal - base] name", or "[index] +base[ordinal] hint name" in newer
# versions; the base is given as "Ordinal Base N".
actual=$("$objdump" -p "$file" | awk '
  /Ordinal Base/ { base = $NF + 0 }
  /\[Ordinal\/Name Pointer\] Table/ { inside = 1; next }
  inside && /^[[:space:]]*$/ { inside = 0 }
  inside && /^[[:space:]]*\[/ {
    if (match($0, /\+base\[ *[0-9]+\]/)) { s = substr($0, RSTART, RLENGTH); gsub(/[^0-9]/, "", s); ord = s + 0 }
    else { s = $0; sub(/\].*/, "", s); gsub(/[^0-9]/, "", s); ord = s + base }
    print ord, $NF
  }' | sort -k2)

status=0
if [ "$(cut -d' ' -f2 <<<"$expected")" != "$(cut -d' ' -f2 <<<"$actual")" ]; then
  echo "check-exports: $file exports other names than $def" >&2
  diff <(cut -d' ' -f2 <<<"$expected") <(cut -d' ' -f2 <<<"$actual") >&2 || true
  status=1
fi
while read -r ord name; do
  [ "$ord" = "-" ] && continue
  got=$(awk -v n="$name" '$2 == n { print $1 }' <<<"$actual")
  if [ "$got" != "$ord" ]; then
    echo "check-exports: $name is at ordinal ${got:-none}, not $ord" >&2
    status=1
  fi
done <<<"$expected"
[ "$status" -eq 0 ] && echo "exports:" $(cut -d' ' -f2 <<<"$actual")
exit "$status"
