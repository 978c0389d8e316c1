# Sourced by scripts/test-sanitizers.sh and scripts/sanitizers/selftest.sh.
#
# A suite that fails is run once more (ctest --repeat until-pass:2), which
# may hide a timing flake but never a sanitizer report: the reports of the
# first attempt are kept and any of them fails the run.
# - AddressSanitizer and LeakSanitizer write their reports into files of one
#   folder (log_path) instead of standard error, so that none is lost: not
#   one of an attempt that the retry passes over, nor one of a child process
#   (corvane-cloud, a stage of the road) whose output nobody reads.
# - UndefinedBehaviorSanitizer ignores log_path when GCC links it beside
#   AddressSanitizer (it always writes to standard error), so its reports are
#   read from ctest's log: a report ends the process with a failure
#   (halt_on_error), and ctest logs the whole output of every failed attempt
#   (--output-on-failure --output-log <file>
#   --test-output-size-failed 1000000000).

# sanitizer_options <folder>: exports the sanitizers' options, the reports
# going to <folder>/report.<program>.<pid>. The folder is emptied first.
sanitizer_options() {
  local logs="$1" supp
  supp="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
  rm -rf "$logs"
  mkdir -p "$logs"
  # The folder's path goes into a colon-separated list: it must hold none.
  case "$logs" in *:*) echo "reports.sh: the report folder's path holds a colon: $logs" >&2; return 1 ;; esac
  local to="log_path=$logs/report:log_exe_name=1"
  export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:abort_on_error=0:strict_string_checks=1:check_initialization_order=1:detect_stack_use_after_return=0:suppressions=$supp/asan.supp:$to"
  export LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0:$to"
  export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:suppressions=$supp/ubsan.supp:$to"
}

# sanitizer_reports <folder> <ctest log>: prints every file in <folder> and
# the report lines of the ctest log; fails when either holds a report of
# AddressSanitizer, LeakSanitizer or UndefinedBehaviorSanitizer. Other lines
# of the files (a sanitizer's warnings) are shown and do not fail.
sanitizer_reports() {
  local logs="$1" ctest_log="$2" found=0 file
  local report='ERROR: (Address|Leak)Sanitizer|: runtime error: |SUMMARY: (Address|Leak|UndefinedBehavior)Sanitizer'
  shopt -s nullglob
  for file in "$logs"/*; do
    echo "==== $(basename "$file")" >&2
    cat "$file" >&2
    if grep -qE "$report" "$file"; then
      found=1
    fi
  done
  shopt -u nullglob
  if [ -f "$ctest_log" ] && grep -qE "$report" "$ctest_log"; then
    echo "==== reports in the output of the suites (whole output above or in $ctest_log):" >&2
    grep -E "$report" "$ctest_log" | head -50 >&2
    found=1
  fi
  if [ "$found" = 1 ]; then
    echo "Sanitizer reports above (in $logs): the run fails, whatever a retry did." >&2
    return 1
  fi
}
