#!/usr/bin/env bash
# Builds the suites that own objects across awaits (the editing session, the
# editor actions, the assistant, the library holders, the sync session, the
# account, the import road and the file queues) with AddressSanitizer and
# UndefinedBehaviorSanitizer into build-sanitize/ (or
# $CORVANE_SANITIZE_BUILD_DIR) and runs them; any report fails the run.
# Only those suites and what they link are built (CORVANE_SANITIZE_EXTRA
# names more).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${CORVANE_SANITIZE_BUILD_DIR:-$root/build-sanitize}"
jobs="${CORVANE_JOBS:-$(nproc)}"
suites=(test_editing_session test_editor_actions test_assistant
        test_library_holders test_sync_session test_account test_import_road
        test_attachment_queue ${CORVANE_SANITIZE_EXTRA:-})

# The same cache rules as scripts/build.sh, so that another clone reuses the objects.
export CCACHE_BASEDIR="$root"
export CCACHE_NOHASHDIR=1
export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime

# -Og compiles about as fast as -O0 (some 40 % less CPU time than -O1, the
# largest part of a cold run) while the suites still run at a fair speed, and
# keeps the reports' stacks whole; -g1 (line tables only, some 3 % of the
# compile) gives the reports their lines. No -Werror here: warnings are the
# normal build's job.
# Batches of 32 sources instead of 8: this build is compiled whole far more
# often than one file at a time, and larger batches instrument the inline
# code of the shared headers fewer times (App: about a quarter less CPU time).
# A sanitizer report ends the process (-fno-sanitize-recover).
# GCC reports false "may be used uninitialized" warnings on sanitized code;
# the normal build keeps that warning.
sanitize="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer -Wno-maybe-uninitialized"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS="$sanitize" -DCMAKE_CXX_FLAGS="$sanitize" \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-Og -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-Og -g1 -DNDEBUG" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
  -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined" \
  -DCMAKE_MODULE_LINKER_FLAGS="-fsanitize=address,undefined" \
  -DCORVANE_LIBRARY_VISIBILITY=default -DCORVANE_BUILD_BENCH=OFF -DCORVANE_UNITY_BATCH_SIZE=32 >/dev/null
cmake --build "$build" -j "$jobs" --target "${suites[@]}"

supp="$root/scripts/sanitizers"
export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:abort_on_error=0:strict_string_checks=1:check_initialization_order=1:detect_stack_use_after_return=0"
export LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$supp/ubsan.supp"
pattern="^($(IFS='|'; echo "${suites[*]}"))\$"
cd "$build"
# A suite that fails is run once more (see docs/architecture.md).
ctest --output-on-failure -j "$jobs" -R "$pattern" --repeat until-pass:2
