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
cloud_log="$(mktemp)"
"$build/bin/corvane-cloud" --data "$data" 2> >(tee "$cloud_log" >&2) &
cloud_pid=$!
trap 'kill "$cloud_pid" 2>/dev/null || true; wait "$cloud_pid" 2>/dev/null || true; rm -f "$cloud_log"' EXIT

# The application only works once every double answers on its port: wait for
# them, and stop here when the doubles cannot start (a port already taken).
ports="${CORVANE_CLOUD_IDENTITY_PORT:-18080} ${CORVANE_CLOUD_API_PORT:-18081} ${CORVANE_CLOUD_SYNC_PORT:-18082}"
ports="$ports ${CORVANE_CLOUD_UPLOAD_PORT:-18083} ${CORVANE_CLOUD_CRASH_PORT:-18085}"
answers() { [ "$(curl -s -o /dev/null -m 2 -w '%{http_code}' "http://127.0.0.1:$1/" 2>/dev/null)" != "000" ]; }
for _ in $(seq 1 150); do
  if ! kill -0 "$cloud_pid" 2>/dev/null; then
    echo "run.sh: the local cloud doubles (corvane-cloud) could not start:" >&2
    sed 's/^/  /' "$cloud_log" >&2
    echo "run.sh: another program is probably using one of the ports $ports." >&2
    echo "run.sh: stop it (for example an earlier run still open) and run again. Not starting Corvane Studio." >&2
    exit 1
  fi
  waiting=""
  for port in $ports; do answers "$port" || waiting="$waiting $port"; done
  [ -z "$waiting" ] && break
  sleep 0.2
done
if [ -n "$waiting" ]; then
  echo "run.sh: the local cloud doubles do not answer on port(s)$waiting. Not starting Corvane Studio." >&2
  exit 1
fi

# Where no web browser can be opened (no xdg-open, or one that fails, as
# under Xvfb), the application shows the sign-in address and logs it. The
# local identity double signs its demo user in as soon as that address is
# opened, so the run command opens it itself: a first run lands in the
# library without a browser. Only addresses of the local double are followed.
identity="http://127.0.0.1:${CORVANE_CLOUD_IDENTITY_PORT:-18080}/authorize?"
follow_sign_in() {
  local line address
  while IFS= read -r line; do
    printf '%s\n' "$line"
    case "$line" in
      *"Sign-in address: $identity"*)
        address="${line#*Sign-in address: }"
        if curl -s -o /dev/null -m 10 -L --max-redirs 2 "$address"; then
          echo "run.sh: signed in the local demo user (no browser needed)." >&2
        else
          echo "run.sh: could not open the sign-in address; open it in a browser to sign in." >&2
        fi
        ;;
    esac
  done
}

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  xvfb-run -a -s "-screen 0 1600x1000x24" "$build/bin/Corvane_Studio" "$@" | follow_sign_in
else
  "$build/bin/Corvane_Studio" "$@" | follow_sign_in
fi
