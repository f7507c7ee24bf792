#!/usr/bin/env bash
# Load and crash runs of the course server, on loopback, bounded in time; stops everything it
# starts.
#
#   bench/load/run.sh [BUILD_DIR] [MODE...]     (default build-load; modes: sqlite pg crash pgkill)
#
#   sqlite  N participants walk the course against one server on SQLite
#   pg      the same against SERVERS servers on one PostgreSQL database, behind nginx (TLS to the
#           servers, round robin)
#   crash   the sqlite run, with the server killed by SIGKILL CRASHES times; after each restart
#           everything acknowledged so far is read back
#
# Environment: PARTICIPANTS (2000), DURATION seconds per run (120), CLIENT_THREADS (4 event
# loops), SPEED seconds of video per one-second save (20), CRASHES (10), SERVERS (2: course servers
# behind nginx in the pg run), PIN (empty: no pinning; "1": PostgreSQL on the first PG_CORES CPUs,
# each course server on its own two cores after them, nginx on the two after those, the client on
# the rest), PG_CORES (2),
# STRICT (1: a request that fails makes the run fail, besides a lost write), RAMP seconds over
# which the participants begin (default a tenth of DURATION, at most 10 s).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${1:-build-load}
shift || true
modes=${*:-sqlite pg crash}
server_bin=$build/bin/course-server
client_bin=$build/bench/load/load_client
participants=${PARTICIPANTS:-2000}
duration=${DURATION:-120}
client_threads=${CLIENT_THREADS:-4}
speed=${SPEED:-20}
crashes=${CRASHES:-10}
servers=${SERVERS:-2}
pin=${PIN:-}
strict=${STRICT:-1}
# Every participant connects from loopback: no cap on connections per client address. The load
# saves positions faster than real time (SPEED), so the server may not hold them to the clock.
server_args=(--connections-per-address 0 --progress-pace off)
content=$root/server/content
# Each participant holds a connection: the server and the client need a descriptor each, and more
# while closed connections are being replaced (the server may not have seen the old one go yet).
want_files=$((2 * participants + 4096))
if [ "$(ulimit -n)" -lt "$want_files" ]; then
  ulimit -Hn "$want_files" 2>/dev/null || true
  ulimit -n "$want_files" 2>/dev/null || ulimit -n "$(ulimit -Hn)"
fi
ncpu=$(nproc)
# pin_on CORES: sets pin_prefix to what runs a command on CORES when PIN is set. A prefix, not a
# function, so that $! of a command in the background is the command's own process.
pin_on() { pin_prefix=(); if [ -n "$pin" ]; then pin_prefix=(taskset -c "$1"); fi; }
pg_cores=${PG_CORES:-2}
pin_db=(); [ -n "$pin" ] && pin_db=(taskset -c "0-$((pg_cores - 1))")
server_cores() { echo "$((pg_cores + 2 * $1))-$((pg_cores + 1 + 2 * $1))"; }
# nginx on the two cores after the servers' (in the pg runs), the client on the rest.
nginx_cores() { server_cores "$servers"; }
client_cores() { local first=$((pg_cores + 2 + 2 * $1)); [ "$first" -lt "$ncpu" ] && echo "$first-$((ncpu - 1))" || echo "0-$((ncpu - 1))"; }

for tool in nginx python3; do
  command -v "$tool" >/dev/null || { echo "run.sh: $tool is needed" >&2; exit 1; }
done
[ -x "$server_bin" ] && [ -x "$client_bin" ] || { echo "run.sh: build course-server and load_client in $build first" >&2; exit 1; }
server_bin=$(cd "$(dirname "$server_bin")" && pwd)/course-server
client_bin=$(cd "$(dirname "$client_bin")" && pwd)/load_client

work=$(mktemp -d -t solvane-load-XXXXXX)
chmod 0755 "$work"
pids=()
pg_dir=""
pg_bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
as_pg() { if [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi; }
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null && wait "$p" 2>/dev/null || true; done
  if [ -n "$pg_dir" ] && [ -f "$pg_dir/data/postmaster.pid" ]; then
    as_pg "$pg_bin/pg_ctl" -D "$pg_dir/data" -m fast -w -t 30 stop >/dev/null 2>&1 || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

wait_ready() {
  for _ in $(seq 300); do [ -f "$1" ] && return 0; sleep 0.1; done
  echo "run.sh: a server did not start" >&2
  cat "$work"/*.log >&2 || true
  exit 1
}

client() {
  local extra=() pin_client=()
  [ -n "$pin" ] && pin_client=(taskset -c "$(client_cores "$servers")")
  [ "$strict" = 1 ] && extra+=(--strict)
  [ -n "${RAMP:-}" ] && extra+=(--ramp "$RAMP")
  timeout $((duration * 2 + 600)) "${pin_client[@]}" "$client_bin" run --participants "$1" --content "$content" --threads "$client_threads" \
    --duration "$duration" --speed "$speed" "${extra[@]}" "${@:2}"
}

# start_pg: a private PostgreSQL on a free port, fsync on; sets pg_url.
start_pg() {
  [ -x "$pg_bin/initdb" ] || { echo "run.sh: PostgreSQL server binaries not found" >&2; exit 1; }
  pg_dir=$work/pg
  mkdir -p "$pg_dir"
  [ "$(id -u)" -eq 0 ] && chown postgres "$pg_dir"
  local pg_port
  pg_port=$(free_port)
  as_pg "$pg_bin/initdb" -D "$pg_dir/data" -A trust -U postgres -E UTF8 --locale=C >"$pg_dir/initdb.log" 2>&1 ||
    { cat "$pg_dir/initdb.log" >&2; exit 1; }
  # fsync stays on: an acknowledged write must survive, as in production.
  as_pg "${pin_db[@]}" "$pg_bin/pg_ctl" -D "$pg_dir/data" -l "$pg_dir/server.log" -w -t 30 \
    -o "-p $pg_port -k $pg_dir -c listen_addresses=127.0.0.1 -c max_connections=$((servers * 40 + 20))" start >/dev/null ||
    { cat "$pg_dir/server.log" >&2; exit 1; }
  pg_url="postgresql://postgres@127.0.0.1:$pg_port/postgres"
}

# start_node K: course server K on PostgreSQL (all serve the first one's certificate, so nginx and
# the client trust one CA); sets node_pid[K] and node_port[K].
declare -a node_pid node_port node_cmd
start_node() {
  local k=$1 ready=$work/node$1.ready
  rm -f "$ready"
  pin_on "$(server_cores "$k")"
  "${pin_prefix[@]}" "${node_cmd[@]}" --ready-file "$ready" >>"$work/node$k.log" 2>&1 &
  node_pid[$k]=$!
  wait_ready "$ready"
  node_port[$k]=$(cat "$ready")
}

write_nginx_conf() {
  mkdir -p "$work/nginx"
  local upstreams="" k line
  for k in $(seq 0 $((servers - 1))); do
    upstreams+="  server 127.0.0.1:${node_port[$k]} max_fails=1 fail_timeout=2s;"$'\n'
  done
  {
    echo "worker_processes 2;"
    echo "pid $work/nginx/nginx.pid;"
    echo "error_log $work/nginx/error.log warn;"
    echo "events { worker_connections $((2 * participants + 2048)); }"
    echo "worker_rlimit_nofile $((2 * participants + 8192));"
    echo "http {"
    sed -e "s|@WORK@|$work|g" -e "s|@CERT@|$1|g" -e "s|@PORT@|$nport|g" "$root/server/deploy/nginx-course.conf.in" |
      while IFS= read -r line; do
        if [ "$line" = "@SERVERS@" ]; then printf '%s' "$upstreams"; else printf '%s\n' "$line"; fi
      done
    echo "}"
  } >"$work/nginx/nginx.conf"
}

load_start=$(cut -d' ' -f1-3 /proc/loadavg)
echo "load: $participants participants, $duration s per run, $client_threads client event loops, server options ${server_args[*]}${pin:+, pinned}"

for mode in $modes; do
  case $mode in
    sqlite)
      data=$work/sqlite
      "$client_bin" seed --data "$data" --participants "$participants" --out "$work/sqlite.txt" >/dev/null
      pin_on "$(server_cores 0)"
      "${pin_prefix[@]}" "$server_bin" --data "$data" --listen 127.0.0.1:0 --ready-file "$work/sqlite.ready" \
        "${server_args[@]}" --content "$content" >"$work/sqlite-server.log" 2>&1 &
      pids+=($!)
      wait_ready "$work/sqlite.ready"
      echo "## sqlite: one server"
      status=0
      client "$work/sqlite.txt" --port "$(cat "$work/sqlite.ready")" --ca "$data/ca.pem" --server-pid "${pids[-1]}" || status=$?
      kill "${pids[-1]}"; wait "${pids[-1]}" 2>/dev/null || true
      [ $status -eq 0 ] || { echo "run.sh: sqlite run failed ($status)"; tail -20 "$work/sqlite-server.log"; exit $status; }
      ;;
    crash)
      data=$work/crash
      "$client_bin" seed --data "$data" --participants "$participants" --out "$work/crash.txt" >/dev/null
      port=$(free_port)
      # The client starts the server itself, kills it with SIGKILL and starts it again.
      "$server_bin" --data "$data" --listen 127.0.0.1:0 --ready-file "$work/certs.ready" --content "$content" \
        >"$work/certs.log" 2>&1 &
      p=$!
      wait_ready "$work/certs.ready"; kill $p; wait $p 2>/dev/null || true
      echo "## crash: one server on SQLite, SIGKILL $crashes times"
      status=0
      # Requests in flight at each kill fail: only lost writes fail this run.
      STRICT=0 strict=0 client "$work/crash.txt" --port "$port" --ca "$data/ca.pem" --crash "$crashes" --ready "$work/crash.ready" -- \
        "$server_bin" --data "$data" --listen "127.0.0.1:$port" --ready-file "$work/crash.ready" \
        "${server_args[@]}" --content "$content" || status=$?
      [ $status -eq 0 ] || { echo "run.sh: crash run failed ($status)"; exit $status; }
      ;;
    pg | pgkill)
      start_pg
      data=$work/node-data0
      "$client_bin" seed --db "$pg_url" --data "$data" --participants "$participants" --out "$work/pg.txt" >/dev/null
      # The first server makes the certificate the others serve.
      node_cmd=("$server_bin" --db "$pg_url" --db-pool 32 --data "$data" --listen 127.0.0.1:0 "${server_args[@]}" --content "$content")
      start_node 0
      for k in $(seq 1 $((servers - 1))); do
        node_cmd=("$server_bin" --db "$pg_url" --db-pool 32 --data "$work/node-data$k" --cert "$data/server.pem"
          --key "$data/server-key.pem" --listen 127.0.0.1:0 "${server_args[@]}" --content "$content")
        start_node "$k"
      done
      nport=$(free_port)
      write_nginx_conf "$data"
      pin_on "$(nginx_cores)"
      "${pin_prefix[@]}" nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -g 'daemon off;' 2>"$work/nginx/stderr" &
      pids+=($!)
      for _ in $(seq 100); do (exec 3<>"/dev/tcp/127.0.0.1/$nport") 2>/dev/null && break; sleep 0.1; done
      killer=""
      if [ "$mode" = pgkill ]; then
        # One of the servers is killed with SIGKILL CRASHES times during the load and started again;
        # nginx sends its participants to the others meanwhile.
        [ "$servers" -ge 2 ] || { echo "run.sh: pgkill needs SERVERS of 2 or more" >&2; exit 2; }
        echo "## pgkill: $servers servers on PostgreSQL behind nginx, server 1 killed with SIGKILL $crashes times"
        (
          node_cmd=("$server_bin" --db "$pg_url" --db-pool 32 --data "$work/node-data1" --cert "$data/server.pem"
            --key "$data/server-key.pem" --listen "127.0.0.1:${node_port[1]}" "${server_args[@]}" --content "$content")
          gap=$(awk -v d="$duration" -v k="$crashes" 'BEGIN { printf "%.2f", d / (k + 1) }')
          for _ in $(seq "$crashes"); do
            sleep "$gap"
            kill -KILL "${node_pid[1]}" 2>/dev/null || true
            wait "${node_pid[1]}" 2>/dev/null || true
            start_node 1
          done
          # Left running for the read-back; stopped with the others.
          echo "${node_pid[1]}" >"$work/node1.pid"
        ) &
        killer=$!
      else
        echo "## pg: $servers servers on PostgreSQL behind nginx (round robin, TLS to the servers)"
      fi
      status=0
      # In a kill run, requests in flight at a kill fail; lost writes still fail the run.
      if [ -n "$killer" ]; then
        strict=0 client "$work/pg.txt" --port "$nport" --ca "$data/ca.pem" || status=$?
        wait "$killer" 2>/dev/null || true
        [ -f "$work/node1.pid" ] && node_pid[1]=$(cat "$work/node1.pid")
      else
        client "$work/pg.txt" --port "$nport" --ca "$data/ca.pem" --server-pid "${node_pid[0]}" || status=$?
      fi
      for k in "${!node_pid[@]}"; do kill "${node_pid[$k]}" 2>/dev/null && wait "${node_pid[$k]}" 2>/dev/null || true; done
      [ $status -eq 0 ] || { echo "run.sh: $mode run failed ($status)"; tail -20 "$work"/node*.log "$work/nginx/error.log"; exit $status; }
      ;;
    *)
      echo "run.sh: unknown mode $mode" >&2
      exit 2
      ;;
  esac
done
echo
echo "Machine: $(nproc) CPUs, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'); load average at start $load_start, at end $(cut -d' ' -f1-3 /proc/loadavg)."
