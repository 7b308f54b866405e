#!/usr/bin/env bash
# real_x64_test.sh PROGRAM.exe [args...]: runs a real 64-bit Windows program
# through the runner while the 32-bit loader is one this kernel cannot start.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
. "$here/fake-programs.sh"
tmp=$(mktemp -d); trap 'rm -rf "$tmp"' EXIT
fake_foreign_elf "$tmp/wine"
KX_WINE32_LOADER=$tmp/wine exec "$here/../wine-run.sh" "$@"
