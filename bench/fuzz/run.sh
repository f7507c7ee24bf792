#!/bin/sh
# Long fuzz run of the course server's request handling: 10 minutes by default.
#
#   bench/fuzz/run.sh [BUILD_DIR] [SECONDS]     (default build-fuzz, 600)
# The app's screens follow, as long, in BUILD_DIR-app.
#
# Builds the clang/libFuzzer target in BUILD_DIR (only the server's sources), then fuzzes from
# the seed corpus in tests/fuzz/corpus/server. Findings land in BUILD_DIR/findings; the working
# corpus grows in BUILD_DIR/corpus and is reused by the next run.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build-fuzz}
seconds=${2:-600}
sh "$here/../../tests/fuzz/run-server-fuzz.sh" build "$build"
start_load=$(cut -d' ' -f1-3 /proc/loadavg)
status=0
sh "$here/../../tests/fuzz/run-server-fuzz.sh" run "$build" "$seconds" 2>"$build.fuzz.log" || status=$?
grep -E '^(#[0-9]+ +DONE|Done|stat::)' "$build.fuzz.log" || tail -40 "$build.fuzz.log"
echo "corpus: $(ls "$build/corpus" | wc -l) inputs; findings: $(ls "$build/findings" | grep -c -E '^(crash|timeout|leak|oom)-' || true)"
echo "Machine: $(nproc) CPUs, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'); load average at start $start_load, at end $(cut -d' ' -f1-3 /proc/loadavg)."

# Then the app's screens under arbitrary answers, as long (the whole app built with clang).
app_build="$build-app"
app_status=0
sh "$here/../../tests/fuzz/build-app-fuzz.sh" build "$app_build"
sh "$here/../../tests/fuzz/build-app-fuzz.sh" run "$app_build" "$seconds" 2>"$app_build.fuzz.log" || app_status=$?
grep -E '^(#[0-9]+ +DONE|Done|stat::)' "$app_build.fuzz.log" || tail -40 "$app_build.fuzz.log"
echo "app corpus: $(ls "$app_build/corpus" | wc -l) inputs; findings: $(ls "$app_build/findings" | grep -c -E '^(crash|timeout|leak|oom)-' || true)"
[ $status -ne 0 ] || status=$app_status
exit $status
