#!/usr/bin/env bash
# Runs a Windows executable under Wine for CTest.
#   wine-run.sh [--default-prefix DIR] [--display] program.exe [args...]
# The prefix is $WINEPREFIX, or DIR when that is unset. It is created on first
# use, under a lock, so that tests started in parallel find it ready.
# Programs run without a display. With --display (or KX_WINE_DISPLAY=1) the
# program gets a virtual X server of its own and runs in the prefix's
# "-display" twin, whose Wine server ends before the X server does; such tests
# are run one at a time (see kx_wine_display_test).
# 64-bit programs start with Wine's 64-bit loader, 32-bit ones with the 32-bit
# loader; where this machine cannot run 32-bit programs, a 32-bit program is
# not started and the runner exits 77, which CTest counts as skipped.
set -euo pipefail
# shellcheck source=wine-loader.sh
. "$(dirname "$0")/wine-loader.sh"

default_prefix=""
want_display=0
[ "${KX_WINE_DISPLAY:-0}" = 1 ] && want_display=1
while [ $# -gt 0 ]; do
  case "$1" in
    --default-prefix) default_prefix=$2; shift 2 ;;
    --display) want_display=1; shift ;;
    --) shift; break ;;
    *) break ;;
  esac
done
if [ $# -eq 0 ]; then
  echo "usage: wine-run.sh [--default-prefix DIR] [--display] program.exe [args...]" >&2
  exit 2
fi

export WINEPREFIX=${WINEPREFIX:-${default_prefix:-$HOME/.wine}}
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
# Wine maps Windows file names to host ones through the locale: without a UTF-8
# one, names outside ASCII cannot be created.
export LC_ALL=C.UTF-8

arch=$(kx_pe_arch "$1")
# A program named without its file (a builtin such as regsvr32) takes the
# prefix's architecture.
[ "$arch" = unknown ] && arch=${KX_WINE_ARCH:-x64}
if [ "$arch" = x86 ] && ! kx_x86_runs; then
  echo "wine-run.sh: skipped: this machine cannot run 32-bit x86 programs"
  exit 77
fi
loader=$(kx_wine_loader "$arch")
if [ ! -x "$loader" ]; then
  echo "wine-run.sh: the Wine loader $loader is not installed (./kx deps installs it)" >&2
  exit 2
fi
export WINELOADER=$loader KX_WINE_ARCH=$arch

if [ "$want_display" -eq 1 ]; then
  export WINEPREFIX=$WINEPREFIX-display
  "$(dirname "$0")/wine-prefix.sh"
  # shellcheck disable=SC2016 # expanded by the inner shell
  exec xvfb-run -a -s "-screen 0 1280x1024x24" \
    bash -c 'wineserver -p0; rc=0; "$WINELOADER" "$@" || rc=$?; wineserver --wait; exit $rc' wine-run "$@"
fi
"$(dirname "$0")/wine-prefix.sh"
unset DISPLAY WAYLAND_DISPLAY
exec "$loader" "$@"
