#!/usr/bin/env bash
# Load and crash runs of the course server, on loopback, bounded in time; stops everything it
# starts.
#
#   bench/load/run.sh [BUILD_DIR] [MODE...]     (default build-load; modes: sqlite pg crash)
#
#   sqlite  N participants walk the course against one server on SQLite
#   pg      the same against two servers on one PostgreSQL database, behind nginx (TLS to the
#           servers, round robin)
#   crash   the sqlite run, with the server killed by SIGKILL CRASHES times; after each restart
#           everything acknowledged so far is read back
#
# Environment: PARTICIPANTS (2000), DURATION seconds per run (120), CLIENT_THREADS (32),
# SPEED seconds of video per one-second save (20), CRASHES (10).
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
client_threads=${CLIENT_THREADS:-32}
speed=${SPEED:-20}
crashes=${CRASHES:-10}
# Every participant connects from this one address: no cap on connections per client address.
server_args=(--connections-per-address 0)
half_args=(--connections-per-address 0)
content=$root/server/content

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
  timeout $((duration * 2 + 300)) "$client_bin" run --participants "$1" --content "$content" --threads "$client_threads" \
    --duration "$duration" --speed "$speed" "${@:2}"
}

load_start=$(cut -d' ' -f1-3 /proc/loadavg)
echo "load: $participants participants, $duration s per run, $client_threads client threads, server options ${server_args[*]}"

for mode in $modes; do
  case $mode in
    sqlite)
      data=$work/sqlite
      "$client_bin" seed --data "$data" --participants "$participants" --out "$work/sqlite.txt" >/dev/null
      "$server_bin" --data "$data" --listen 127.0.0.1:0 --ready-file "$work/sqlite.ready" "${server_args[@]}" \
        --content "$content" >"$work/sqlite-server.log" 2>&1 &
      pids+=($!)
      wait_ready "$work/sqlite.ready"
      echo "## sqlite: one server"
      status=0
      client "$work/sqlite.txt" --port "$(cat "$work/sqlite.ready")" --ca "$data/ca.pem" || status=$?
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
      client "$work/crash.txt" --port "$port" --ca "$data/ca.pem" --crash "$crashes" --ready "$work/crash.ready" -- \
        "$server_bin" --data "$data" --listen "127.0.0.1:$port" --ready-file "$work/crash.ready" \
        "${server_args[@]}" --content "$content" || status=$?
      [ $status -eq 0 ] || { echo "run.sh: crash run failed ($status)"; exit $status; }
      ;;
    pg)
      [ -x "$pg_bin/initdb" ] || { echo "run.sh: PostgreSQL server binaries not found" >&2; exit 1; }
      pg_dir=$work/pg
      mkdir -p "$pg_dir"
      [ "$(id -u)" -eq 0 ] && chown postgres "$pg_dir"
      pg_port=$(free_port)
      as_pg "$pg_bin/initdb" -D "$pg_dir/data" -A trust -U postgres -E UTF8 --locale=C >"$pg_dir/initdb.log" 2>&1 ||
        { cat "$pg_dir/initdb.log" >&2; exit 1; }
      # fsync stays on: an acknowledged write must survive, as in production.
      as_pg "$pg_bin/pg_ctl" -D "$pg_dir/data" -l "$pg_dir/server.log" -w -t 30 \
        -o "-p $pg_port -k $pg_dir -c listen_addresses=127.0.0.1 -c max_connections=200" start >/dev/null ||
        { cat "$pg_dir/server.log" >&2; exit 1; }
      url="postgresql://postgres@127.0.0.1:$pg_port/postgres"
      data=$work/pg-a
      "$client_bin" seed --db "$url" --data "$data" --participants "$participants" --out "$work/pg.txt" >/dev/null
      "$server_bin" --db "$url" --db-pool 32 --data "$data" --listen 127.0.0.1:0 --ready-file "$work/pg-a.ready" \
        "${half_args[@]}" --content "$content" >"$work/pg-a.log" 2>&1 &
      pids+=($!)
      wait_ready "$work/pg-a.ready"
      # The second server serves the same certificate, so nginx and the client trust one CA.
      "$server_bin" --db "$url" --db-pool 32 --data "$work/pg-b" --cert "$data/server.pem" --key "$data/server-key.pem" \
        --listen 127.0.0.1:0 --ready-file "$work/pg-b.ready" "${half_args[@]}" --content "$content" >"$work/pg-b.log" 2>&1 &
      pids+=($!)
      wait_ready "$work/pg-b.ready"
      nport=$(free_port)
      mkdir -p "$work/nginx"
      cat >"$work/nginx/nginx.conf" <<CONF
worker_processes 4;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log warn;
events { worker_connections 8192; }
worker_rlimit_nofile 20000;
http {
  access_log off;
  keepalive_requests 100000000;
  keepalive_timeout 60;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  upstream course {
    server 127.0.0.1:$(cat "$work/pg-a.ready");
    server 127.0.0.1:$(cat "$work/pg-b.ready");
    keepalive 256;
  }
  server {
    listen 127.0.0.1:$nport ssl;
    ssl_certificate $data/server.pem;
    ssl_certificate_key $data/server-key.pem;
    location / {
      proxy_pass https://course;
      proxy_http_version 1.1;
      proxy_set_header Connection "";
      proxy_ssl_server_name on;
      proxy_ssl_name localhost;
      proxy_ssl_verify on;
      proxy_ssl_trusted_certificate $data/ca.pem;
      proxy_ssl_session_reuse on;
      proxy_read_timeout 30s;
    }
  }
}
CONF
      nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -g 'daemon off;' 2>"$work/nginx/stderr" &
      pids+=($!)
      sleep 0.5
      echo "## pg: two servers on PostgreSQL behind nginx (round robin, TLS to the servers)"
      status=0
      client "$work/pg.txt" --port "$nport" --ca "$data/ca.pem" || status=$?
      [ $status -eq 0 ] || { echo "run.sh: pg run failed ($status)"; tail -20 "$work/pg-a.log" "$work/nginx/error.log"; exit $status; }
      ;;
    *)
      echo "run.sh: unknown mode $mode" >&2
      exit 2
      ;;
  esac
done
echo
echo "Machine: $(nproc) CPUs, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'); load average at start $load_start, at end $(cut -d' ' -f1-3 /proc/loadavg)."
