#!/usr/bin/env bash
# Builds the suites that own objects across awaits or delete widgets from
# their callbacks (the editing session, the editor actions, the assistant, the
# library holders, the sync session, the account, the import road, the file
# queues, the engine binding through its shut-down, and the editor's views:
# the page, the transcript, the timeline, the panels and tabs, the assistant's
# tab, the podcast details, the export popup;
# and the whole road in the application's own window, through its quit)
# with AddressSanitizer and UndefinedBehaviorSanitizer into build-sanitize/
# (or $CORVANE_SANITIZE_BUILD_DIR) and runs them; any report fails the run,
# also one that a suite's retry passed over (scripts/sanitizers/reports.sh).
# Only those suites and what they link are built (CORVANE_SANITIZE_EXTRA
# names more).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${CORVANE_SANITIZE_BUILD_DIR:-$root/build-sanitize}"
jobs="${CORVANE_JOBS:-$(nproc)}"
suites=(test_editing_session test_editor_actions test_assistant
        test_library_holders test_sync_session test_account test_import_road
        test_attachment_queue test_engine_bridge
        test_editor_page test_editor_view test_transcript_viewer
        test_transcript_paragraph test_transcript_edit_controls test_timeline
        test_editor_panels test_editor_tabs test_assistant_panel
        test_assistant_chat test_podcast_details test_export_popup test_road
        ${CORVANE_SANITIZE_EXTRA:-})
# A coroutine must not await QTimer::timeout through QCoro: the signal's
# private tag is bound as a null reference, which the checker reports; await
# corvane::Timer::timeout instead.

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
# The suites' own sources are checked for memory faults only (their
# undefined-behaviour checks cost some 40 % of their compile time); the
# libraries they drive keep both checkers, without the dynamic-type check
# (vptr), which alone took about a third of the libraries' compile time;
# reads and calls through freed objects are AddressSanitizer's to report.
# A sanitizer report ends the process (-fno-sanitize-recover).
# GCC reports false "may be used uninitialized" warnings on sanitized code;
# the normal build keeps that warning.
sanitize="-fsanitize=address,undefined -fno-sanitize=vptr -fno-sanitize-recover=all -fno-omit-frame-pointer -Wno-maybe-uninitialized"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS="$sanitize" -DCMAKE_CXX_FLAGS="$sanitize" \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-Og -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-Og -g1 -DNDEBUG" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
  -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined" \
  -DCMAKE_MODULE_LINKER_FLAGS="-fsanitize=address,undefined" \
  -DCORVANE_BUILD_BENCH=OFF -DCORVANE_UNITY_BATCH_SIZE=32 -DCORVANE_SUITES_WITHOUT_UBSAN=ON >/dev/null
cmake --build "$build" -j "$jobs" --target "${suites[@]}"

# Without a session bus, the desktop integration's D-Bus client forks a
# launcher for one; a sanitized process that forks while another of its
# threads holds the allocator's lock hangs in the child, and the suite with
# it. The suites need no session bus: unless one is given, they are pointed
# at one that does not exist, which the client gives up on at once.
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  export DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/corvane-test-session-bus
fi
# shellcheck source=sanitizers/reports.sh
source "$root/scripts/sanitizers/reports.sh"
logs="$build/sanitizer-reports"
sanitizer_options "$logs"
pattern="^($(IFS='|'; echo "${suites[*]}"))\$"
cd "$build"
# A suite that fails is run once more (a timing flake); a sanitizer report of
# any attempt still fails the run (see docs/build.md).
status=0
# Twice as many suites at once as build jobs, as in scripts/test.sh.
ctest -j "$((2 * jobs))" -R "$pattern" --repeat until-pass:2 \
  --output-on-failure --output-log "$build/sanitizer-ctest.log" --test-output-size-failed 1000000000 || status=$?
sanitizer_reports "$logs" "$build/sanitizer-ctest.log" || status=1
exit "$status"
