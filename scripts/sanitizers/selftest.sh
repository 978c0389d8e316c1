#!/usr/bin/env bash
# A check of the report gate of scripts/test-sanitizers.sh, run by .ci/run
# before the sanitized suites (a few seconds; no suite of the project is
# built): a tiny program with one fault per mode runs under ctest with the
# same retry and the same sanitizer options. A fault on the first attempt fails the gate even
# though the retry passes; a failure without a report passes on its retry.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
# shellcheck source=reports.sh
source "$here/reports.sh"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

cat >"$work/faulty.cpp" <<'EOF'
// faulty <mode> <marker>: the first run (no marker yet) does <mode>'s fault,
// later runs pass.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
int main(int argc, char **argv)
{
    if (argc < 3)
        return 2;
    const std::string mode = argv[1];
    if (access(argv[2], F_OK) == 0)
        return 0;
    std::fclose(std::fopen(argv[2], "w"));
    if (mode == "use-after-free") {
        int *p = new int[4];
        delete[] p;
        return p[argc];
    }
    if (mode == "leak") {
        void *volatile p = std::malloc(64);
        p = nullptr;
        return 0;
    }
    if (mode == "overflow") {
        volatile int big = INT_MAX;
        return big + argc > 0 ? 0 : 1;
    }
    if (mode == "child") {
        // A child's report fails the run even when its parent ignores it.
        const std::string again = std::string(argv[0]) + " use-after-free " + argv[2] + ".child";
        (void)std::system(again.c_str());
        return 0;
    }
    return 1; // "flaky": fails once without a report
}
EOF
g++ -std=c++20 -g1 -O0 -fsanitize=address,undefined -fno-sanitize-recover=all \
  -fno-omit-frame-pointer "$work/faulty.cpp" -o "$work/faulty"

failures=0
check() { # check <mode> <expected gate result: pass|fail>
  local mode="$1" want="$2" dir="$work/$1" got
  mkdir -p "$dir"
  printf 'add_test(t "%s" "%s" "%s")\n' "$work/faulty" "$mode" "$dir/marker" >"$dir/CTestTestfile.cmake"
  sanitizer_options "$dir/logs"
  if ! (cd "$dir" && ctest --repeat until-pass:2 --output-on-failure --output-log "$dir/ctest.log" \
        --test-output-size-failed 1000000000 >"$dir/ctest.out" 2>&1); then
    echo "selftest: $mode: ctest failed although the retry passes" >&2
    cat "$dir/ctest.out" >&2
    failures=$((failures + 1))
    return
  fi
  if sanitizer_reports "$dir/logs" "$dir/ctest.log" 2>"$dir/gate.out"; then got=pass; else got=fail; fi
  if [ "$got" = "$want" ]; then
    echo "selftest: $mode: the gate says $got, as it should"
  else
    echo "selftest: $mode: the gate says $got, expected $want" >&2
    cat "$dir/gate.out" >&2
    failures=$((failures + 1))
  fi
}
check use-after-free fail
check leak fail
check overflow fail
check child fail
check flaky pass
[ "$failures" = 0 ] && echo "selftest: all passed"
exit "$failures"
