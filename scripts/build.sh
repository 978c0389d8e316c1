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
# CORVANE_WERROR=1 (set by CI) turns warnings into errors.
werror=OFF
[ "${CORVANE_WERROR:-0}" = 1 ] && werror=ON
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="$type" -DCORVANE_WERROR="$werror" "$@" >/dev/null
# CORVANE_TARGETS: build only these targets (space-separated); default everything.
if [ -n "${CORVANE_TARGETS:-}" ]; then
  # shellcheck disable=SC2086
  cmake --build "$build" -j "$jobs" --target $CORVANE_TARGETS
else
  cmake --build "$build" -j "$jobs"
fi
