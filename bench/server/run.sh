#!/usr/bin/env bash
# Course-server benchmark, on loopback, in one bounded run that stops everything it starts.
#
# Measures throughput and p50/p99 latency of SetUserProgress and the reads (getdashboarddata,
# the plan list, GetQuestionsByTopic), with 10,000
# participants in the database, at 1, 64 and 512 concurrent keep-alive HTTPS connections, against
# two peers: a trivial endpoint of the same server (GET /healthz) and nginx serving a small
# static JSON file over HTTPS with the same certificate. The servers are pinned to the same CPU
# cores (CORES, default the first two); the load generator (wrk) runs on other cores. Each row
# also gives the CPU time the server (or nginx) spent per request, which depends much less than
# throughput on other jobs sharing the machine.
#
#   bench/server/run.sh [BUILD_DIR]      (default build-server; needs course-server and server_bench_seed)
#
# Environment: DURATION seconds per measurement (10), CORES (0,1), CLIENT_CORES (2-13),
# PARTICIPANTS (10000), WORKERS the front's API worker threads (256), LOOPS its event loop
# threads (0: one per CPU), TARGETS the rows to take (progress
# dashboard healthz nginx), CONNS the connection counts (1 64 512), SERVER_ARGS more options,
# SERVER_LOG a file to keep the server's output in. DB=pg runs the server on a throw-away
# PostgreSQL cluster pinned to PG_CORES (2,3) and adds the CPU PostgreSQL spent per request (and
# so the share of one PostgreSQL core that 1,000 requests a second cost).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build-server}
server_bin=$build/bin/course-server
seed_bin=$build/bench/server/server_bench_seed
duration=${DURATION:-10}
cores=${CORES:-0,1}
client_cores=${CLIENT_CORES:-2-13}
participants=${PARTICIPANTS:-10000}
workers=${WORKERS:-256}
loops=${LOOPS:-0}
targets=${TARGETS:-progress dashboard plans topic healthz nginx}
conn_counts=${CONNS:-1 64 512}
# The load comes from one address: no cap on connections per client address. The saved
# positions run far ahead of the clock: no pace check.
engine_args=(--workers "$workers" --loops "$loops" --connections-per-address 0 --progress-pace off)

for tool in wrk nginx taskset python3; do
  command -v "$tool" >/dev/null || { echo "run.sh: $tool is needed" >&2; exit 1; }
done
[ -x "$server_bin" ] && [ -x "$seed_bin" ] || { echo "run.sh: build $server_bin and $seed_bin first" >&2; exit 1; }

work=$(mktemp -d -t solvane-bench-XXXXXX)
chmod 0755 "$work"
server_pid=""
nginx_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null || true
  [ -n "${SERVER_LOG:-}" ] && [ -f "$work/server.log" ] && cp "$work/server.log" "$SERVER_LOG"
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null || true
  [ -f "$work/pg/cluster" ] && { sh "$here/../../tests/server/pg-cluster.sh" stop "$work/pg" >/dev/null 2>&1 || true; }
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

load_start=$(cut -d' ' -f1-3 /proc/loadavg)
db_args=()
pg_pids() { :; }
if [ "${DB:-sqlite}" = pg ]; then
  sh "$here/../../tests/server/pg-cluster.sh" start "$work/pg" >/dev/null
  pg_dir=$(cat "$work/pg/cluster")
  postmaster=$(head -1 "$pg_dir/data/postmaster.pid")
  # Backends are forked from the postmaster and keep its cores.
  taskset -a -cp "${PG_CORES:-2,3}" "$postmaster" >/dev/null
  for p in $(pgrep -P "$postmaster"); do taskset -a -cp "${PG_CORES:-2,3}" "$p" >/dev/null; done
  db_args=(--db "$(cat "$work/pg/url")")
  pg_pids() { echo "$postmaster" $(pgrep -P "$postmaster"); }
fi
"$seed_bin" --data "$work/data" "${db_args[@]}" --participants "$participants" --out "$work/participants.txt" >/dev/null

taskset -c "$cores" "$server_bin" --data "$work/data" --listen 127.0.0.1:0 --ready-file "$work/ready" \
  "${db_args[@]}" "${engine_args[@]}" ${SERVER_ARGS:-} --media "$work/media" >"$work/server.log" 2>&1 &
server_pid=$!
for _ in $(seq 100); do [ -f "$work/ready" ] && break; sleep 0.1; done
[ -f "$work/ready" ] || { cat "$work/server.log" >&2; exit 1; }
port=$(cat "$work/ready")

# nginx with its own configuration, as many workers as the course server has cores.
ncores=$(taskset -c "$cores" nproc)
nport=$(free_port)
mkdir -p "$work/nginx" "$work/www"
printf '{"IsError":false,"ErrorMessage":"","Progress":120}' >"$work/www/static.json"
chmod -R a+rX "$work/www"
cat >"$work/nginx/nginx.conf" <<EOF
worker_processes $ncores;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log warn;
events { worker_connections 4096; }
http {
  access_log off;
  keepalive_requests 100000000;
  keepalive_timeout 60;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  server {
    listen 127.0.0.1:$nport ssl;
    ssl_certificate $work/data/server.pem;
    ssl_certificate_key $work/data/server-key.pem;
    location = /static.json { root $work/www; default_type application/json; }
  }
}
EOF
taskset -c "$cores" nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -g 'daemon off;' 2>"$work/nginx/stderr" &
nginx_pid=$!
sleep 0.5

# CPU time (user + system, in clock ticks) used so far by the given processes, all threads.
cpu_ticks() {
  local total=0 p
  for p in "$@"; do
    [ -r "/proc/$p/stat" ] || continue
    total=$(( total + $(sed 's/^.*) //' "/proc/$p/stat" | awk '{print $12 + $13}') ))
  done
  echo "$total"
}
clk_tck=$(getconf CLK_TCK)

# Prints: requests/s, p50 ms, p99 ms, errors, server CPU µs per request. The CPU time per request
# is measured on the server's own processes, so it varies much less than throughput when other
# jobs share the machine.
measure() {
  local url=$1 conns=$2 endpoint=$3; shift 3
  local pids=("$@")
  local wthreads=$(( conns < 12 ? conns : 12 ))
  local args=(-t "$wthreads" -c "$conns" -d "${duration}s" --timeout 10s --latency)
  [ "$endpoint" != "-" ] && args+=(-s "$here/participants.lua")
  local out cpu0 cpu1 pg0 pg1
  cpu0=$(cpu_ticks "${pids[@]}")
  pg0=$(cpu_ticks $(pg_pids))
  out=$(BENCH_ENDPOINT=$endpoint BENCH_PARTICIPANTS=$work/participants.txt \
        timeout $(( duration + 30 )) taskset -c "$client_cores" wrk "${args[@]}" "$url")
  cpu1=$(cpu_ticks "${pids[@]}")
  pg1=$(cpu_ticks $(pg_pids))
  echo "$out" | CPU_TICKS=$(( cpu1 - cpu0 )) PG_TICKS=$(( pg1 - pg0 )) CLK_TCK=$clk_tck python3 -c '
import os, re, sys
t = sys.stdin.read()
def ms(v, unit):
    return float(v) * {"us": 0.001, "ms": 1.0, "s": 1000.0}[unit]
rps = re.search(r"Requests/sec:\s+([\d.]+)", t).group(1)
p50 = re.search(r"50%\s+([\d.]+)(us|ms|s)", t)
p99 = re.search(r"99%\s+([\d.]+)(us|ms|s)", t)
errors = sum(int(x) for x in re.findall(r"Non-2xx or 3xx responses: (\d+)", t))
errors += sum(int(x) for x in re.findall(r"(?:connect|read|write|timeout) (\d+)", t))
requests = int(re.search(r"(\d+) requests in", t).group(1))
cpu_us = int(os.environ["CPU_TICKS"]) / int(os.environ["CLK_TCK"]) * 1e6 / max(requests, 1)
pg_us = int(os.environ["PG_TICKS"]) / int(os.environ["CLK_TCK"]) * 1e6 / max(requests, 1)
print(f"{float(rps):.0f} {ms(*p50.groups()):.2f} {ms(*p99.groups()):.2f} {errors} {cpu_us:.0f} {pg_us:.0f}")'
}

nginx_pids=("$nginx_pid" $(pgrep -P "$nginx_pid" || true))
echo "| target | connections | requests/s | p50 ms | p99 ms | errors | server CPU µs/request | PostgreSQL CPU µs/request (% of a core per 1,000/s) |"
echo "|---|---:|---:|---:|---:|---:|---:|---:|"
declare -A rps
for target in $targets; do
  for conns in $conn_counts; do
    case $target in
      progress | dashboard | plans | topic) url="https://127.0.0.1:$port/"; endpoint=$target; pids=("$server_pid") ;;
      healthz) url="https://127.0.0.1:$port/healthz"; endpoint=-; pids=("$server_pid") ;;
      nginx) url="https://127.0.0.1:$nport/static.json"; endpoint=-; pids=("${nginx_pids[@]}") ;;
    esac
    read -r r p50 p99 errors cpu pgcpu < <(measure "$url" "$conns" "$endpoint" "${pids[@]}")
    rps[$target/$conns]=$r
    name=$target
    case $target in
      progress) name="SetUserProgress" ;;
      dashboard) name="getdashboarddata" ;;
      plans) name="ParticipantActivities/GetActivities" ;;
      topic) name="GetQuestionsByTopic" ;;
      healthz) name="GET /healthz (same server)" ;;
      nginx) name="nginx, static JSON" ;;
    esac
    pgcol="-"
    [ "${DB:-sqlite}" = pg ] && [ "$target" != nginx ] && pgcol="$pgcpu ($(python3 -c "import sys; print(f'{float(sys.argv[1]) / 10:.1f}%')" "$pgcpu"))"
    echo "| $name | $conns | $r | $p50 | $p99 | $errors | $cpu | $pgcol |"
  done
done
echo
for conns in $conn_counts; do
  [ -n "${rps[nginx/$conns]:-}" ] || continue
  line="$conns connections, each / nginx:"
  for target in progress dashboard plans topic; do
    [ -n "${rps[$target/$conns]:-}" ] || continue
    line+=" $target $(python3 -c "import sys; print(f'{float(sys.argv[1]) / float(sys.argv[2]):.2f}')" "${rps[$target/$conns]}" "${rps[nginx/$conns]}")"
  done
  echo "$line"
done
echo
echo "Server options: ${engine_args[*]}${DB:+; database ${DB}}${PG_CORES:+ on cores $PG_CORES}."
echo "Machine: $(nproc) CPUs, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'); servers on cores $cores, wrk on $client_cores; $participants participants; ${duration}s per measurement; load average at start $load_start, at end $(cut -d' ' -f1-3 /proc/loadavg)."
