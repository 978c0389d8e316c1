#!/usr/bin/env bash
# Sets up the machine, builds what the application needs (the application
# with its plug-ins and engine, and the local cloud doubles), starts this
# run's own cloud doubles and then Corvane Studio in the local environment
# (under Xvfb when there is no display). Stopping the application stops the
# doubles.
#
# The doubles listen on their default ports when these are free, otherwise
# on free ones; CORVANE_CLOUD_<SERVICE>_PORT (IDENTITY, API, SYNC, UPLOAD,
# ASSISTANT, CRASH) chooses a port, and a chosen port that is taken stops the
# run. The application is handed the ports of this run's doubles, never
# another program's. At their first start over a data folder the doubles
# give the demo user one recording (speech from espeak-ng, processed as an
# upload is), so a first run finds it ready to edit in the library.
#
# Folders: the build in build/ (CORVANE_BUILD_DIR), the doubles' data in
# build/cloud-data (CORVANE_CLOUD_DATA), the application's own files in the
# user's usual folders or, with CORVANE_APP_HOME=DIR, in DIR. Only one run at
# a time may use a data folder or an application home; a second run beside a
# running one needs its own, for example:
#   CORVANE_CLOUD_DATA=/tmp/corvane-2/cloud-data CORVANE_APP_HOME=/tmp/corvane-2/home scripts/run.sh
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${CORVANE_BUILD_DIR:-$root/build}"
data="${CORVANE_CLOUD_DATA:-$build/cloud-data}"

say() { echo "run.sh: $*" >&2; }

# --- One run per data folder and application home ---------------------------
if [ -n "${CORVANE_APP_HOME:-}" ]; then
  mkdir -p "$CORVANE_APP_HOME"
  app_home="$(cd "$CORVANE_APP_HOME" && pwd)"
  export XDG_CONFIG_HOME="$app_home/config" XDG_DATA_HOME="$app_home/data"
  export XDG_CACHE_HOME="$app_home/cache" XDG_STATE_HOME="$app_home/state"
else
  app_home="${XDG_DATA_HOME:-$HOME/.local/share}/Corvane"
fi
mkdir -p "$data"
data="$(cd "$data" && pwd)"
locks="${XDG_RUNTIME_DIR:-/tmp}"
[ -w "$locks" ] || locks=/tmp
# Holds the lock of one folder until this script and everything it started
# have ended; stops here when another run holds it.
hold() {
  local what="$1" folder="$2" file fd
  file="$locks/corvane-run-$(printf '%s' "$folder" | sha1sum | cut -c1-16).lock"
  exec {fd}<>"$file"
  if ! flock -n "$fd"; then
    local other
    other="$(head -n 1 "$file" 2>/dev/null || true)"
    say "another scripts/run.sh${other:+ (process $other)} is running with the $what"
    say "  $folder"
    say "stop it first, or give this run its own folders, for example:"
    say "  CORVANE_CLOUD_DATA=/tmp/corvane-2/cloud-data CORVANE_APP_HOME=/tmp/corvane-2/home scripts/run.sh"
    say "Not starting Corvane Studio."
    exit 1
  fi
  echo $$ >"$file"
}
hold "cloud doubles' data folder" "$data"
hold "application home" "$app_home"

bash "$root/scripts/setup.sh"
# Only what the run needs; builds in one folder take turns.
mkdir -p "$build"
CORVANE_TARGETS="Corvane_Studio corvane-cloud" flock "$build/.build.lock" bash "$root/scripts/build.sh"

# --- This run's cloud doubles ------------------------------------------------
services="identity api sync upload assistant crash"
chosen=""
for service in $services; do
  var="CORVANE_CLOUD_${service^^}_PORT"
  [ -n "${!var:-}" ] && chosen="$chosen $service"
done
cloud_log="$(mktemp)"
cloud_pid=""
log_pid=""
stop_cloud() {
  [ -n "$cloud_pid" ] && { kill "$cloud_pid" 2>/dev/null || true; wait "$cloud_pid" 2>/dev/null || true; }
  [ -n "$log_pid" ] && { kill "$log_pid" 2>/dev/null || true; }
  cloud_pid=""
  log_pid=""
}
trap 'stop_cloud; rm -f "$cloud_log"' EXIT

ready=""
# Starts the doubles with these extra arguments and waits for their own
# readiness line, which names every port they listen on. Empty when they
# could not start.
start_cloud() {
  : >"$cloud_log"
  "$build/bin/corvane-cloud" --data "$data" --demo-recording "$@" 2>>"$cloud_log" &
  cloud_pid=$!
  ready=""
  for _ in $(seq 1 600); do
    ready="$(grep -m 1 '^corvane-cloud listening on 127\.0\.0\.1: .*, speech [0-9]' "$cloud_log" || true)"
    [ -n "$ready" ] && return 0
    if ! kill -0 "$cloud_pid" 2>/dev/null; then
      wait "$cloud_pid" 2>/dev/null || true
      cloud_pid=""
      return 0
    fi
    sleep 0.1
  done
  say "the local cloud doubles did not report ready within 60 s."
  stop_cloud
  return 0
}

start_cloud
if [ -z "$ready" ] && [ -z "$chosen" ] && grep -q 'cannot listen on' "$cloud_log"; then
  say "$(grep -m 1 'cannot listen on' "$cloud_log" | sed 's/^corvane-cloud: //'): another program uses a default port;"
  say "this run's cloud doubles listen on free ports instead."
  free=()
  for service in $services; do free+=("--$service-port" 0); done
  start_cloud "${free[@]}"
fi
if [ -z "$ready" ]; then
  say "the local cloud doubles (corvane-cloud) could not start:"
  sed 's/^/  /' "$cloud_log" >&2
  [ -n "$chosen" ] && say "a chosen port (CORVANE_CLOUD_<SERVICE>_PORT for:$chosen) may be taken by another program."
  say "Not starting Corvane Studio."
  exit 1
fi
# The doubles' later log goes to the terminal as before.
cat "$cloud_log" >&2
tail -n 0 -f --pid="$cloud_pid" "$cloud_log" >&2 &
log_pid=$!

port_of() { sed -n "s/.*[:,] $1 \([0-9][0-9]*\).*/\1/p" <<<"$ready"; }
for service in $services; do
  port="$(port_of "$service")"
  if [ -z "$port" ]; then
    say "the cloud doubles' readiness line names no $service port: $ready"
    exit 1
  fi
  export "CORVANE_CLOUD_${service^^}_PORT=$port"
done
# Every port, the assistant's included, answers before the application starts.
answers() { [ "$(curl -s -o /dev/null -m 2 -w '%{http_code}' "http://127.0.0.1:$1/" 2>/dev/null)" != "000" ]; }
for service in $services; do
  var="CORVANE_CLOUD_${service^^}_PORT"
  for _ in $(seq 1 50); do answers "${!var}" && break; sleep 0.1; done
  if ! answers "${!var}"; then
    say "this run's cloud doubles do not answer on port ${!var} ($service). Not starting Corvane Studio."
    exit 1
  fi
done
say "this run's cloud doubles: identity $CORVANE_CLOUD_IDENTITY_PORT, api $CORVANE_CLOUD_API_PORT, sync $CORVANE_CLOUD_SYNC_PORT, upload $CORVANE_CLOUD_UPLOAD_PORT, assistant $CORVANE_CLOUD_ASSISTANT_PORT, crash $CORVANE_CLOUD_CRASH_PORT."

# Where no web browser can be opened (no xdg-open, or one that fails, as
# under Xvfb), the application shows the sign-in address and logs it. The
# local identity double signs its demo user in as soon as that address is
# opened, so the run command opens it itself: a first run lands in the
# library without a browser. Only addresses of this run's double are followed.
identity="http://127.0.0.1:$CORVANE_CLOUD_IDENTITY_PORT/authorize?"
follow_sign_in() {
  local line address
  while IFS= read -r line; do
    printf '%s\n' "$line"
    case "$line" in
      *"Sign-in address: $identity"*)
        address="${line#*Sign-in address: }"
        if curl -s -o /dev/null -m 10 -L --max-redirs 2 "$address"; then
          say "signed in the local demo user (no browser needed)."
        else
          say "could not open the sign-in address; open it in a browser to sign in."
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
