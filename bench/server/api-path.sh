#!/usr/bin/env bash
# The API and storage path alone: SetUserProgress and getdashboarddata at 64 and 512 connections
# against one or more builds of course-server, taken in turns (A, B, A, B, ...), each build on
# its own freshly seeded copy of the same 10,000 participants. Prints one table row per
# measurement with the server's CPU time per request, which moves much less than throughput on
# a shared machine.
#
#   bench/server/api-path.sh BUILD_DIR [BUILD_DIR ...]
#
# Environment: TARGETS (progress dashboard healthz; healthz is the server's trivial endpoint, for
# the HTTP layer's share), ROUNDS (2), DURATION seconds (8), CORES (0,1), CLIENT_CORES (2-13),
# PARTICIPANTS (10000), SERVER_ARGS (what run.sh gives the server), PERF (set: record a profile of each build's first
# SetUserProgress run at 64 connections into perf-<n>.data in the current folder).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
[ $# -ge 1 ] || { echo "usage: $0 BUILD_DIR [BUILD_DIR ...]" >&2; exit 2; }
rounds=${ROUNDS:-2}
duration=${DURATION:-8}
cores=${CORES:-0,1}
client_cores=${CLIENT_CORES:-2-13}
participants=${PARTICIPANTS:-10000}
read -ra server_args <<<"${SERVER_ARGS:---connections-per-address 0 --progress-pace off}"

work=$(mktemp -d -t solvane-api-path-XXXXXX)
server_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

cpu_ticks() { sed 's/^.*) //' "/proc/$1/stat" | awk '{print $12 + $13}'; }
clk_tck=$(getconf CLK_TCK)

measure() {  # url conns endpoint pid → "rps p50 p99 errors cpu_us"
  local url=$1 conns=$2 endpoint=$3 pid=$4 out c0 c1
  local wthreads=$(( conns < 12 ? conns : 12 ))
  local script=(-s "$here/participants.lua")
  [ "$endpoint" = healthz ] && { url=${url}healthz; script=(); }
  c0=$(cpu_ticks "$pid")
  out=$(BENCH_ENDPOINT=$endpoint BENCH_PARTICIPANTS=$work/participants.txt \
        timeout $(( duration + 30 )) taskset -c "$client_cores" \
        wrk -t "$wthreads" -c "$conns" -d "${duration}s" --timeout 10s --latency "${script[@]}" "$url")
  c1=$(cpu_ticks "$pid")
  echo "$out" | CPU_TICKS=$(( c1 - c0 )) CLK_TCK=$clk_tck python3 -c '
import os, re, sys
t = sys.stdin.read()
def ms(v, unit):
    return float(v) * {"us": 0.001, "ms": 1.0, "s": 1000.0}[unit]
rps = float(re.search(r"Requests/sec:\s+([\d.]+)", t).group(1))
p50 = re.search(r"50%\s+([\d.]+)(us|ms|s)", t)
p99 = re.search(r"99%\s+([\d.]+)(us|ms|s)", t)
errors = sum(int(x) for x in re.findall(r"Non-2xx or 3xx responses: (\d+)", t))
errors += sum(int(x) for x in re.findall(r"(?:connect|read|write|timeout) (\d+)", t))
n = int(re.search(r"(\d+) requests in", t).group(1))
cpu = int(os.environ["CPU_TICKS"]) / int(os.environ["CLK_TCK"]) * 1e6 / max(n, 1)
print(f"{rps:.0f} {ms(*p50.groups()):.2f} {ms(*p99.groups()):.2f} {errors} {cpu:.0f}")'
}

echo "| round | build | target | connections | requests/s | p50 ms | p99 ms | errors | server CPU µs/request | load |"
echo "|---:|---|---|---:|---:|---:|---:|---:|---:|---|"
for round in $(seq "$rounds"); do
  n=0
  for build in "$@"; do
    n=$((n + 1))
    data=$work/data-$n
    rm -rf "$data" "$work/ready"
    "$build/bench/server/server_bench_seed" --data "$data" --participants "$participants" \
      --out "$work/participants.txt" >/dev/null
    taskset -c "$cores" "$build/bin/course-server" --data "$data" --listen 127.0.0.1:0 \
      --ready-file "$work/ready" "${server_args[@]}" --media "$work/media" >"$work/server-$n.log" 2>&1 &
    server_pid=$!
    for _ in $(seq 100); do [ -f "$work/ready" ] && break; sleep 0.1; done
    [ -f "$work/ready" ] || { cat "$work/server-$n.log" >&2; exit 1; }
    url="https://127.0.0.1:$(cat "$work/ready")/"
    for target in ${TARGETS:-progress dashboard healthz}; do
      for conns in 64 512; do
        perf_pid=""
        if [ -n "${PERF:-}" ] && [ "$round" = 1 ] && [ "$target" = progress ] && [ "$conns" = 64 ]; then
          perf record -g -p "$server_pid" -o "perf-$n.data" -- sleep "$duration" >/dev/null 2>&1 &
          perf_pid=$!
        fi
        read -r r p50 p99 errors cpu < <(measure "$url" "$conns" "$target" "$server_pid")
        [ -n "$perf_pid" ] && wait "$perf_pid" || true
        case $target in
          progress) name=SetUserProgress ;;
          dashboard) name=getdashboarddata ;;
          *) name="GET /healthz" ;;
        esac
        echo "| $round | $(basename "$build") | $name | $conns | $r | $p50 | $p99 | $errors | $cpu | $(cut -d' ' -f1-3 /proc/loadavg) |"
      done
    done
    kill "$server_pid" && wait "$server_pid" 2>/dev/null || true
    server_pid=""
  done
done
