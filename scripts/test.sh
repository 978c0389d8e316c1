#!/usr/bin/env bash
# Sets up the machine, builds everything and runs every test suite.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${CORVANE_BUILD_DIR:-$root/build}"
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh"
cd "$build"
# The suites spend about half their time waiting (timers, windows, other
# processes): twice as many run at once as there are build jobs (on two cores
# about 5 minutes instead of 8 under load).
jobs="${CORVANE_JOBS:-$(nproc)}"
ctest --output-on-failure -j "$((2 * jobs))"
