#!/usr/bin/env bash
# Runs a window test on an X server of its own (Xvfb, 1600x1000, 24 bits), so
# that window tests running side by side share no focus, pointer or
# clipboard. The server picks a free display number itself and reports it
# once it accepts clients (-displayfd): two tests starting at the same moment
# never race for one number, as they can when each looks for a free number
# before starting its server.
set -uo pipefail
dir="$(mktemp -d "${TMPDIR:-/tmp}/corvane-x.XXXXXX")"
server=
stop() {
  if [ -n "$server" ]; then
    kill "$server" 2>/dev/null
    wait "$server" 2>/dev/null
  fi
  rm -rf "$dir"
}
trap stop EXIT
trap 'exit 143' TERM INT
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp 3>"$dir/display" 2>"$dir/log" &
server=$!
for _ in $(seq 1 600); do
  grep -q . "$dir/display" 2>/dev/null && break
  if ! kill -0 "$server" 2>/dev/null; then
    echo "own_x_server.sh: Xvfb did not start:" >&2
    cat "$dir/log" >&2
    exit 1
  fi
  sleep 0.05
done
number="$(head -n 1 "$dir/display")"
if [ -z "$number" ]; then
  echo "own_x_server.sh: Xvfb gave no display within 30 s" >&2
  exit 1
fi
DISPLAY=":$number" "$@"
