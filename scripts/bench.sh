#!/usr/bin/env bash
# Builds the benchmarks in bench/ and runs them one after the other, then
# prints one table: each figure beside its baseline measured in the same run,
# their ratio, the goal and whether it is met (PASS or MISS), with the load
# average before and after its benchmark. Exits non-zero when a goal is
# missed or a figure with a goal could not be measured.
#
#   scripts/bench.sh [benchmark ...]
#
# A benchmark is a folder of bench/ (engine_bridge, cold_start, ...); without
# any, all of them run. The outputs stay in build/bench-results/<time>/ and
# the generated recordings and files in build/bench-data/ ($CORVANE_BENCH_TMP).
# CORVANE_BENCH_REPS: repetitions of the quick Google Benchmark binaries
# (default 5; the figure is their median, with min-max). CORVANE_JOBS: build
# jobs. CORVANE_BENCH_NO_BUILD=1 runs what is built. Benchmarks run on Qt's
# offscreen platform unless QT_QPA_PLATFORM says otherwise; the start-up
# benchmark needs a display and runs under xvfb-run when there is none. The
# machine should be otherwise idle: every figure is a ratio against a
# baseline run beside it, but a loaded machine still stretches the absolute
# times.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${CORVANE_BUILD_DIR:-$root/build}"
reps="${CORVANE_BENCH_REPS:-5}"
export CORVANE_BENCH_TMP="${CORVANE_BENCH_TMP:-$build/bench-data}"
mkdir -p "$CORVANE_BENCH_TMP"

# folder: binary:kind[:flags] ... ; kind gb (Google Benchmark, repeated),
# gb1 (Google Benchmark, one repetition: long or with its own rounds), text,
# display (text, needs a display), or xvfb (text, in real windows on an X
# server of its own: always under xvfb-run with the xcb platform).
declare -A benches=(
  [engine_bridge]="bench_engine_bridge:gb"
  [engine_model]="bench_engine_model:gb1"
  [editing_session]="bench_editing_session:gb1"
  [editor_open]="bench_editor_open:text"
  [cold_start]="bench_cold_start:display"
  [home_window]="bench_home_window:text bench_home_page:text"
  [library_holders]="bench_library_list:text bench_library_holders:text"
  [sync]="bench_sync:gb1"
  [media_transfer]="bench_media_transfer:text"
  [cloud_transfer]="bench_cloud_transfer:gb1"
  [cloud_soak]="bench_cloud_soak:text"
  [timeline]="bench_timeline:gb"
  [transcript_paragraph]="bench_transcript_paragraph:gb"
  [transcript_view]="bench_transcript_view:gb"
  [transcript_viewer]="bench_transcript_viewer:gb1 bench_transcript_delete:gb bench_transcript_delete_viewer:gb"
  [transcript_click]="bench_transcript_click:xvfb"
)
order=(engine_bridge engine_model editing_session editor_open cold_start home_window library_holders sync
       media_transfer cloud_transfer cloud_soak timeline transcript_paragraph transcript_view transcript_viewer
       transcript_click)

selected=("$@")
[ ${#selected[@]} -eq 0 ] && selected=("${order[@]}")
for name in "${selected[@]}"; do
  if [ -z "${benches[$name]:-}" ]; then
    echo "bench.sh: no benchmark \"$name\"; there are: ${order[*]}" >&2
    exit 2
  fi
done
for dir in "$root"/bench/*/; do
  dir="$(basename "$dir")"
  [ -f "$root/bench/$dir/CMakeLists.txt" ] && [ -z "${benches[$dir]:-}" ] &&
    echo "bench.sh: bench/$dir is not in this script's list; its figures are not reported" >&2
done

binaries=()
for name in "${selected[@]}"; do
  for entry in ${benches[$name]}; do binaries+=("${entry%%:*}"); done
done

if [ "${CORVANE_BENCH_NO_BUILD:-0}" != 1 ]; then
  CORVANE_TARGETS="${binaries[*]}" bash "$root/scripts/build.sh" -DCORVANE_BUILD_BENCH=ON
fi

out="$build/bench-results/$(date -u +%Y%m%d-%H%M%S)"
mkdir -p "$out"
echo "bench.sh: outputs in $out" >&2
display=()
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  display=(xvfb-run -a -s "-screen 0 1600x1000x24")
fi

for name in "${selected[@]}"; do
  for entry in ${benches[$name]}; do
    binary="${entry%%:*}"
    kind="${entry#*:}"
    exe="$build/bin/$binary"
    if [ ! -x "$exe" ]; then
      echo "bench.sh: $exe was not built" >&2
      continue
    fi
    echo "bench.sh: running $binary (load $(cut -d' ' -f1-3 /proc/loadavg))" >&2
    cut -d' ' -f1-3 /proc/loadavg >"$out/$binary.load"
    status=0
    case "$kind" in
      gb|gb1)
        n=1
        [ "$kind" = gb ] && n="$reps"
        QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}" "$exe" --benchmark_repetitions="$n" \
          --benchmark_out="$out/$binary.json" --benchmark_out_format=json >"$out/$binary.console" 2>&1 || status=$?
        ;;
      text)
        QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}" "$exe" >"$out/$binary.txt" 2>&1 || status=$?
        ;;
      display)
        "${display[@]}" "$exe" >"$out/$binary.txt" 2>&1 || status=$?
        ;;
      xvfb)
        QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1600x1000x24" "$exe" >"$out/$binary.txt" 2>&1 || status=$?
        ;;
    esac
    cut -d' ' -f1-3 /proc/loadavg >>"$out/$binary.load"
    [ "$status" -ne 0 ] && echo "bench.sh: $binary ended with status $status (see $out)" >&2
  done
done

echo
python3 "$root/scripts/bench_report.py" "$out" | tee "$out/report.txt"
