#!/bin/sh
# A throw-away PostgreSQL cluster for the server tests, from Debian's postgresql package.
#   pg-cluster.sh start STATE   makes and starts a cluster on a free port; writes STATE/url
#   pg-cluster.sh stop STATE    stops it and removes it
# initdb and postgres refuse to run as root, so as root they run as the postgres user.
set -eu

cmd=${1:?start or stop}
state=${2:?state folder}

bindir=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
[ -x "$bindir/initdb" ] || { echo "pg-cluster: PostgreSQL server binaries not found" >&2; exit 1; }

as_pg() {
  if [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi
}

stop_cluster() {
  [ -f "$state/cluster" ] || return 0
  dir=$(cat "$state/cluster")
  if [ -f "$dir/data/postmaster.pid" ]; then
    as_pg "$bindir/pg_ctl" -D "$dir/data" -m fast -w -t 30 stop >/dev/null 2>&1 || true
  fi
  rm -rf "$dir"
  rm -f "$state/cluster" "$state/url"
}

case "$cmd" in
  start)
    mkdir -p "$state"
    stop_cluster
    dir=$(mktemp -d -t solvane-pg-XXXXXX)
    chmod 0755 "$dir"
    [ "$(id -u)" -eq 0 ] && chown postgres "$dir"
    echo "$dir" > "$state/cluster"
    port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    as_pg "$bindir/initdb" -D "$dir/data" -A trust -U postgres -E UTF8 --locale=C --no-sync >"$dir/initdb.log" 2>&1 ||
      { cat "$dir/initdb.log" >&2; exit 1; }
    # Only this machine, only this test run: trust on the loopback address is enough.
    as_pg "$bindir/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 30 \
      -o "-p $port -k $dir -c listen_addresses=127.0.0.1 -c fsync=off -c max_connections=200" start >/dev/null ||
      { cat "$dir/server.log" >&2; exit 1; }
    echo "postgresql://postgres@127.0.0.1:$port" > "$state/url"
    echo "pg-cluster: PostgreSQL on 127.0.0.1:$port in $dir"
    ;;
  stop)
    stop_cluster
    ;;
  *)
    echo "usage: pg-cluster.sh start|stop STATE" >&2
    exit 2
    ;;
esac
