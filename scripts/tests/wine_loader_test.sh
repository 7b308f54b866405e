#!/usr/bin/env bash
# The Wine runner starts 64-bit programs with the 64-bit loader and 32-bit ones
# with the 32-bit loader, and skips 32-bit ones where they cannot run.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/fake-programs.sh"
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
fail=0
check() { if [ "$1" = "$2" ]; then echo "ok: $3"; else echo "FAIL: $3: got '$1', want '$2'"; fail=1; fi; }

fake_pe "$tmp/prog64.exe" 8664
fake_pe "$tmp/prog32.exe" 014c
recording_loader "$tmp/wine64" "$tmp/log"
fake_foreign_elf "$tmp/wine"                # a 32-bit loader this kernel cannot start
export KX_WINE64_LOADER=$tmp/wine64 KX_WINE32_LOADER=$tmp/wine WINEPREFIX=$tmp/prefix
mkdir -p "$tmp/prefix"; touch "$tmp/prefix/.kx-ready"
run() { "$here/../wine-run.sh" "$@" >"$tmp/out" 2>&1; }

KX_X86_RUNS=1 run "$tmp/prog64.exe" --flag; rc=$?
check "$rc" 0 "a 64-bit program runs although the 32-bit loader cannot start"
check "$(cat "$tmp/log")" "wine64 $tmp/prog64.exe --flag" "through the 64-bit loader"

: >"$tmp/log"
recording_loader "$tmp/wine" "$tmp/log"
KX_X86_RUNS=1 run "$tmp/prog32.exe"; rc=$?
check "$rc" 0 "a 32-bit program runs where 32-bit programs run"
check "$(cat "$tmp/log")" "wine $tmp/prog32.exe" "through the 32-bit loader"

: >"$tmp/log"
KX_X86_RUNS=0 run "$tmp/prog32.exe"; rc=$?
check "$rc" 77 "a 32-bit program is skipped where 32-bit programs cannot run"
check "$(cat "$tmp/log")" "" "and no loader is started"
check "$(cat "$tmp/out")" "wine-run.sh: skipped: this machine cannot run 32-bit x86 programs" "with the reason"

: >"$tmp/log"
KX_WINE_ARCH=x86 KX_X86_RUNS=1 run regsvr32 /s x.dll; rc=$?
check "$(cat "$tmp/log")" "wine regsvr32 /s x.dll" "a builtin takes the prefix's architecture"
exit $fail
