#!/usr/bin/env bash
# What the Windows builds need beyond the Debian packages that ./kx installs:
#   jsoncpp  JsonCpp's Debian source package, at the version of the native
#            libjsoncpp-dev, unpacked in build/deps/jsoncpp-<version>
#   wine     the Wine prefixes build/wine-mingw64 and build/wine-mingw32
# With no argument, both. Idempotent; quick when everything is in place.
# Prints nothing when there is nothing to do.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
DEPS=$ROOT/build/deps

jsoncpp_version() {
  dpkg-query -W -f='${source:Version}' libjsoncpp-dev 2>/dev/null || true
}

# Writes deb-src entries derived from this machine's deb entries, so that the
# source package comes from where its binary packages come from.
derive_source_entries() {
  local out=$1 f
  mkdir -p "$out/sources.list.d"
  : >"$out/sources.list"
  rm -f "$out"/sources.list.d/*
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    sed -nE 's/^[[:space:]]*deb([[:space:]]+)/deb-src\1/p' "$f" >>"$out/sources.list"
  done
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    awk 'BEGIN { RS = ""; ORS = "\n\n" }
      {
        n = split($0, lines, "\n"); keep = 0; text = ""
        for (i = 1; i <= n; i++) {
          line = lines[i]
          if (line ~ /^#/) continue
          if (tolower(line) ~ /^types:/) { keep = 1; line = "Types: deb-src" }
          text = text line "\n"
        }
        if (keep) printf "%s", text ORS
      }' "$f" >"$out/sources.list.d/$(basename "$f")"
  done
}

fetch_jsoncpp() {
  local version source_pkg dest
  version=$(jsoncpp_version)
  if [ -z "$version" ]; then
    echo "windows-deps: libjsoncpp-dev is not installed (./kx deps installs it)" >&2
    return 1
  fi
  dest=$DEPS/jsoncpp-$version
  [ -f "$dest/.kx-ready" ] && return 0

  mkdir -p "$DEPS"
  exec 8>"$DEPS/jsoncpp.lock"
  flock 8
  [ -f "$dest/.kx-ready" ] && return 0

  source_pkg=$(dpkg-query -W -f='${source:Package}' libjsoncpp-dev)
  echo "windows-deps: fetching the source of $source_pkg $version"
  local apt=$DEPS/apt
  derive_source_entries "$apt"
  mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial"
  local opts=(-o "Dir::Etc::SourceList=$apt/sources.list"
    -o "Dir::Etc::SourceParts=$apt/sources.list.d"
    -o "Dir::State::Lists=$apt/lists"
    -o "Dir::Cache=$apt/cache"
    -o "Debug::NoLocking=1" -q)
  if [ "$(id -u)" -eq 0 ]; then opts+=(-o "APT::Sandbox::User=root"); fi

  apt-get "${opts[@]}" update >"$apt/update.log" 2>&1 || {
    echo "windows-deps: apt-get update of the source entries failed (see $apt/update.log)" >&2
    return 1
  }
  local work=$DEPS/jsoncpp-$version.tmp
  rm -rf "$work" "$dest"
  mkdir -p "$work"
  (cd "$work" && apt-get "${opts[@]}" source --only-source "$source_pkg=$version") >"$apt/source.log" 2>&1 || {
    echo "windows-deps: apt-get source $source_pkg=$version failed (see $apt/source.log)" >&2
    return 1
  }
  local unpacked
  unpacked=$(find "$work" -mindepth 1 -maxdepth 1 -type d | head -n 1)
  if [ -z "$unpacked" ] || [ ! -f "$unpacked/include/json/json.h" ]; then
    echo "windows-deps: the unpacked source of $source_pkg has no include/json/json.h" >&2
    return 1
  fi
  mv "$unpacked" "$dest"
  rm -rf "$work"
  echo "$version" >"$dest/.kx-ready"
}

prepare_wine() {
  local pids=() rc=0
  # shellcheck source=wine-loader.sh
  . scripts/wine-loader.sh
  [ -x "$KX_WINE64_LOADER" ] || return 0
  WINEPREFIX=$ROOT/build/wine-mingw64 KX_WINE_ARCH=x64 scripts/wine-prefix.sh &
  pids+=($!)
  if kx_x86_runs && [ -x "$KX_WINE32_LOADER" ]; then
    WINEPREFIX=$ROOT/build/wine-mingw32 KX_WINE_ARCH=x86 scripts/wine-prefix.sh &
    pids+=($!)
  fi
  for pid in "${pids[@]}"; do wait "$pid" || rc=1; done
  return $rc
}

case "${1:-all}" in
  jsoncpp) fetch_jsoncpp ;;
  jsoncpp-dir) echo "$DEPS/jsoncpp-$(jsoncpp_version)" ;;
  wine) prepare_wine ;;
  all) fetch_jsoncpp; prepare_wine ;;
  *) echo "usage: windows-deps.sh [jsoncpp|jsoncpp-dir|wine|all]" >&2; exit 2 ;;
esac
