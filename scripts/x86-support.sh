#!/usr/bin/env bash
# x86-support.sh: tells whether this machine can run 32-bit x86 programs, by
# running one. Prints "yes", or "no: <reason>" and exits 1.
# KX_X86_PROBE names another probe program (tests use a failing one).
set -uo pipefail

probe=${KX_X86_PROBE:-}
tmp=""
if [ -z "$probe" ]; then
  tmp=$(mktemp "${TMPDIR:-/tmp}/kx-x86-probe.XXXXXX") || { echo "no: cannot write a probe program"; exit 1; }
  # A static i386 ELF program of 93 bytes whose only work is exit(0) through int 0x80.
  base64 -d >"$tmp" <<'ELF'
f0VMRgEBAQAAAAAAAAAAAAIAAwABAAAAVIAECDQAAAAAAAAAAAAAADQAIAABAAAAAAAAAAEAAAAAAAAA
AIAECACABAhdAAAAXQAAAAUAAAAAEAAAuAEAAAAx282A
ELF
  chmod +x "$tmp"
  probe=$tmp
fi
out=$("$probe" 2>&1)
rc=$?
[ -n "$tmp" ] && rm -f "$tmp"
if [ "$rc" -eq 0 ]; then
  echo yes
  exit 0
fi
reason=$(printf '%s' "$out" | tr '\n' ' ' | sed -E 's/^.*: //; s/[[:space:]]+$//')
echo "no: the kernel does not run 32-bit x86 programs (${reason:-exit status $rc})"
exit 1
