# Sourced by the Wine scripts: picks the Wine loader for a Windows program or a
# prefix, never through Debian's `wine` wrapper, which prefers the 32-bit
# loader whenever wine32 is installed.
#   KX_WINE64_LOADER, KX_WINE32_LOADER  the loaders (default: Debian's paths)
#   KX_X86_RUNS                         1 or 0 when ./kx has found it out

KX_WINE64_LOADER=${KX_WINE64_LOADER:-/usr/lib/wine/wine64}
KX_WINE32_LOADER=${KX_WINE32_LOADER:-/usr/lib/wine/wine}

# kx_pe_arch FILE: prints x64, x86 or unknown from the PE header's machine field.
kx_pe_arch() {
  local file=$1 lfanew machine
  [ -f "$file" ] || { echo unknown; return; }
  lfanew=$(od -An -t u4 -j 60 -N 4 "$file" 2>/dev/null | tr -d ' ')
  [ -n "$lfanew" ] || { echo unknown; return; }
  [ "$(od -An -c -j "$lfanew" -N 2 "$file" 2>/dev/null | tr -d ' ')" = PE ] || { echo unknown; return; }
  machine=$(od -An -t x2 -j $((lfanew + 4)) -N 2 "$file" 2>/dev/null | tr -d ' ')
  case "$machine" in
    8664) echo x64 ;;
    014c) echo x86 ;;
    *) echo unknown ;;
  esac
}

# kx_x86_runs: succeeds when this machine runs 32-bit x86 programs.
kx_x86_runs() {
  if [ -z "${KX_X86_RUNS:-}" ]; then
    if "$(dirname "${BASH_SOURCE[0]}")/x86-support.sh" >/dev/null; then KX_X86_RUNS=1; else KX_X86_RUNS=0; fi
    export KX_X86_RUNS
  fi
  [ "$KX_X86_RUNS" = 1 ]
}

# kx_wine_loader ARCH: prints the loader for x64 or x86 programs.
kx_wine_loader() {
  case "$1" in
    x86) echo "$KX_WINE32_LOADER" ;;
    *) echo "$KX_WINE64_LOADER" ;;
  esac
}
