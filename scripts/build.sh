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
# Not the cache's depend mode, though it would save a preprocessor pass on
# every miss: a batch includes its sources by absolute path, so in another
# clone only that pass finds the batch's cached object.
# CORVANE_WERROR=1 (set by CI) fails the build when the compiler prints any
# warning. It reads the build's output rather than adding -Werror, so that
# CI's compiles share the cache entries of every other build.
# CORVANE_UNITY_BATCH_SIZE: sources per batch (default 8, quick to rebuild one
# file). CI compiles everything once and takes larger batches, which parse the
# shared headers fewer times (a cold two-core build some 7 minutes shorter).
batch=()
if [ -n "${CORVANE_UNITY_BATCH_SIZE:-}" ]; then
  batch=(-DCORVANE_UNITY_BATCH_SIZE="$CORVANE_UNITY_BATCH_SIZE")
fi
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="$type" -DCORVANE_WERROR=OFF "${batch[@]}" "$@" >/dev/null
targets=()
# CORVANE_TARGETS: build only these targets (space-separated); default everything.
if [ -n "${CORVANE_TARGETS:-}" ]; then
  # shellcheck disable=SC2206
  targets=(--target $CORVANE_TARGETS)
fi
if [ "${CORVANE_WERROR:-0}" = 1 ]; then
  log="$build/build-output.log"
  cmake --build "$build" -j "$jobs" "${targets[@]}" 2>&1 | tee "$log"
  if grep -q 'warning:' "$log"; then
    echo "build.sh: the compiler printed warnings (treated as errors here):" >&2
    grep 'warning:' "$log" | sort -u | head -20 >&2
    exit 1
  fi
else
  cmake --build "$build" -j "$jobs" "${targets[@]}"
fi
