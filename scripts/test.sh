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
# Without a session bus, the desktop integration's D-Bus client forks a
# launcher for one; a sanitized process that forks while another of its
# threads holds the allocator's lock hangs in the child, and the suite with
# it. The suites need no session bus: unless one is given, they are pointed
# at one that does not exist, which the client gives up on at once.
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
  export DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/corvane-test-session-bus
fi
jobs="${CORVANE_JOBS:-$(nproc)}"
ctest --output-on-failure -j "$((2 * jobs))"
