#!/usr/bin/env bash
# The case-video maker, all six files from scratch, against the maker it replaced (ffmpeg
# text filters, at the baseline commit, with that commit's scripts), in turns on the same
# machine. Not part of ctest.
#   bench/case-video/run.sh [BUILD_DIR] [ROUNDS]
# BUILD_DIR holds tools/case-video/renderer/case-scene-renderer (default: build); ROUNDS
# pairs of runs (default 3). BASELINE=<commit> picks the maker to compare with.
set -euo pipefail
HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"
BUILD="$(cd "${1:-$ROOT/build}" && pwd)"
ROUNDS="${2:-3}"
BASELINE="${BASELINE:-aa2443a}"
RENDERER="$BUILD/tools/case-video/renderer/case-scene-renderer"
[ -x "$RENDERER" ] || { echo "no renderer at $RENDERER (build the target case-scene-renderer)" >&2; exit 1; }

TMP=$(mktemp -d -t case-video-bench.XXXXXX)
trap 'rm -rf "$TMP"' EXIT
# The baseline maker and its scripts, as they were; it finds its cases beside itself.
mkdir -p "$TMP/old/tools/case-video/cases"
git -C "$ROOT" show "$BASELINE:tools/case-video/make-case-videos" > "$TMP/old/tools/case-video/make-case-videos"
chmod +x "$TMP/old/tools/case-video/make-case-videos"
for c in 1 2 3; do
  git -C "$ROOT" show "$BASELINE:tools/case-video/cases/case$c" > "$TMP/old/tools/case-video/cases/case$c"
done

# run NAME MAKER...: wall, user and system seconds of one run from scratch
run() {
  local name="$1"; shift
  local out="$TMP/out-$name" t
  rm -rf "$out"
  t=$( { /usr/bin/time -f '%e %U %S' "$@" --out "$out" >/dev/null 2>"$TMP/err"; } 2>&1; tail -1 "$TMP/err")
  [ "$(find "$out" -name '*.mp4' | wc -l)" = 6 ] || { cat "$TMP/err" >&2; echo "$name: not six files" >&2; exit 1; }
  local size; size=$(du -sm "$out" | cut -f1)
  read -r wall user sys <<<"$t"
  printf '| %-8s | %5d | %7.1f | %7.1f | %7.1f | %4d | %s |\n' "$name" "$ROUND" "$wall" "$user" "$sys" "$size" "$(cut -d' ' -f1 /proc/loadavg)"
}

echo "machine: $(nproc) CPUs, $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1)"
echo "baseline: $BASELINE ($(git -C "$ROOT" log -1 --format=%s "$BASELINE" | cut -c1-60)...)"
echo "| maker    | round | wall s  | user s  | sys s   | MB   | load before |"
echo "|----------|------:|--------:|--------:|--------:|-----:|------------:|"
for ROUND in $(seq 1 "$ROUNDS"); do
  run old "$TMP/old/tools/case-video/make-case-videos"
  run new env SOLVANE_SCENE_RENDERER="$RENDERER" "$ROOT/tools/case-video/make-case-videos"
done
# the renderer's own build, once, as the maker does it without a build to use
start=$(date +%s.%N)
cmake -S "$ROOT/tools/case-video/renderer" -B "$TMP/rbuild" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$TMP/rbuild" >/dev/null
echo "renderer built on its own in $(awk -v s="$start" -v e="$(date +%s.%N)" 'BEGIN{printf "%.1f", e - s}') s"
