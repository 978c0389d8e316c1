#!/usr/bin/env bash
# Configures and builds everything into build/ (or $CORVANE_BUILD_DIR).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${CORVANE_BUILD_DIR:-$root/build}"
type="${CORVANE_BUILD_TYPE:-Release}"
jobs="${CORVANE_JOBS:-$(nproc)}"
# Paths relative to the checkout, so a cache warmed in one clone serves another.
export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=1
# Precompiled headers are cacheable only with these relaxed checks.
export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="$type" "$@" >/dev/null
cmake --build "$build" -j "$jobs"
