#!/usr/bin/env bash
# Creates the Wine prefix $WINEPREFIX once, quietly and without a display,
# with the loader of KX_WINE_ARCH (x64, the default, or x86).
# Safe to call from many processes at once; quick when the prefix is ready.
set -euo pipefail
# shellcheck source=wine-loader.sh
. "$(dirname "$0")/wine-loader.sh"

: "${WINEPREFIX:?WINEPREFIX must be set}"
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
ready="$WINEPREFIX/.kx-ready"
[ -f "$ready" ] && exit 0

mkdir -p "$(dirname "$WINEPREFIX")"
exec 9>"$WINEPREFIX.lock"
flock 9
[ -f "$ready" ] && exit 0

log="$WINEPREFIX.boot.log"
loader=$(kx_wine_loader "${KX_WINE_ARCH:-x64}")
if ! env -u DISPLAY -u WAYLAND_DISPLAY WINELOADER="$loader" "$loader" wineboot --init >"$log" 2>&1; then
  echo "wine-prefix.sh: wineboot failed for $WINEPREFIX (see $log)" >&2
  exit 1
fi
# Wait until the prefix's own processes have finished setting it up.
wineserver --wait >>"$log" 2>&1 || true
touch "$ready"
