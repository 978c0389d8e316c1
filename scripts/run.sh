#!/usr/bin/env bash
# Sets up the machine, builds, starts the local cloud doubles on their default
# loopback ports and then Corvane Studio in the local environment (under Xvfb
# when there is no display). Stopping the application stops the doubles.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${CORVANE_BUILD_DIR:-$root/build}"
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh"

data="${CORVANE_CLOUD_DATA:-$build/cloud-data}"
mkdir -p "$data"
"$build/bin/corvane-cloud" --data "$data" &
cloud_pid=$!
trap 'kill "$cloud_pid" 2>/dev/null || true; wait "$cloud_pid" 2>/dev/null || true' EXIT

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  xvfb-run -a -s "-screen 0 1600x1000x24" "$build/bin/Corvane_Studio" "$@"
else
  "$build/bin/Corvane_Studio" "$@"
fi
