#!/usr/bin/env bash
# Instructions per request of one endpoint, counted by callgrind: repeatable whatever else
# the machine runs, where throughput and CPU time are not.
#
#   bench/server/callgrind.sh [BUILD_DIR] [progress|dashboard|plans|topic|healthz]...
#
# Seeds PARTICIPANTS (2000) participants on SQLite, starts the server under
# `valgrind --tool=callgrind`, warms up with WARMUP (300) requests, zeroes the counters, sends
# REQUESTS (2000) requests over CONNS (16) keep-alive HTTPS connections, and dumps the counts.
# Prints the instructions (Ir, all threads) per request; KEEP=DIR keeps the callgrind files for
# callgrind_annotate.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build}
shift || true
targets=${*:-progress plans}
participants=${PARTICIPANTS:-2000}
requests=${REQUESTS:-2000}
warmup=${WARMUP:-300}
conns=${CONNS:-16}
for tool in valgrind callgrind_control python3; do
  command -v "$tool" >/dev/null || { echo "callgrind.sh: $tool is needed" >&2; exit 1; }
done

work=$(mktemp -d -t solvane-callgrind-XXXXXX)
server_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

"$build/bench/server/server_bench_seed" --data "$work/data" --participants "$participants" \
  --out "$work/participants.txt" >/dev/null

for target in $targets; do
  rm -f "$work/ready" "$work"/callgrind.out.*
  valgrind --tool=callgrind --callgrind-out-file="$work/callgrind.out.%p" --dump-instr=no \
    "$build/bin/course-server" --data "$work/data" --listen 127.0.0.1:0 --ready-file "$work/ready" \
    --workers 16 --loops 2 --connections-per-address 0 --progress-pace off --media "$work/media" \
    >"$work/server.log" 2>&1 &
  server_pid=$!
  for _ in $(seq 600); do [ -f "$work/ready" ] && break; sleep 0.2; done
  [ -f "$work/ready" ] || { cat "$work/server.log" >&2; exit 1; }
  port=$(cat "$work/ready")
  coproc client { python3 "$here/callgrind_client.py" "$port" "$work/participants.txt" "$target" "$warmup" "$requests" "$conns"; }
  read -r line <&"${client[0]}"
  [ "$line" = warm ] || { echo "callgrind.sh: the client failed" >&2; exit 1; }
  callgrind_control -z "$server_pid" >/dev/null 2>&1
  echo go >&"${client[1]}"
  read -r line <&"${client[0]}"
  [ "$line" = done ] || { echo "callgrind.sh: the client failed" >&2; exit 1; }
  callgrind_control -d "$server_pid" >/dev/null 2>&1
  echo go >&"${client[1]}"
  wait "$client_PID" || true
  kill "$server_pid"
  wait "$server_pid" 2>/dev/null || true
  server_pid=""
  total=0
  # The dump taken after the measured requests (the file at exit covers the shutdown).
  for f in "$work"/callgrind.out.*.1; do
    ir=$(sed -n 's/^summary: *\([0-9]*\).*/\1/p; s/^totals: *\([0-9]*\).*/\1/p' "$f" | head -1)
    total=$(( total + ir ))
  done
  echo "$target: $(( total / requests )) instructions per request ($requests requests, $conns connections)"
  if [ -n "${KEEP:-}" ]; then mkdir -p "$KEEP"; cp "$work"/callgrind.out.* "$KEEP"/; fi
done
