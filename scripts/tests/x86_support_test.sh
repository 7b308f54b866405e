#!/usr/bin/env bash
# The 32-bit detection runs a program and reports what it saw.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/fake-programs.sh"
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
fail=0
check() { if [ "$1" = "$2" ]; then echo "ok: $3"; else echo "FAIL: $3: got '$1', want '$2'"; fail=1; fi; }

fake_foreign_elf "$tmp/refused"
out=$(KX_X86_PROBE=$tmp/refused "$here/../x86-support.sh"); rc=$?
check "$rc" 1 "a program the kernel refuses gives exit status 1"
check "$out" "no: the kernel does not run 32-bit x86 programs (Exec format error)" "and names the reason"

printf '#!/bin/sh\nexit 3\n' >"$tmp/fails"; chmod +x "$tmp/fails"
out=$(KX_X86_PROBE=$tmp/fails "$here/../x86-support.sh"); rc=$?
check "$rc" 1 "a probe that exits non-zero means no"
check "$out" "no: the kernel does not run 32-bit x86 programs (exit status 3)" "with its status"

out=$("$here/../x86-support.sh"); rc=$?
if [ "$rc" -eq 0 ]; then check "$out" yes "the built-in probe agrees with its status"
else check "${out%%:*}" no "the built-in probe agrees with its status"; fi
exit $fail
