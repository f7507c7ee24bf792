#!/usr/bin/env bash
# The silent-connection flood (silent-flood.py) against a fresh course server on loopback.
#
#   bench/server/silent-flood.sh [BUILD_DIR]     (default build; needs bin/course-server)
#
# Environment: HOLDERS (4), PER_HOLDER (7000), ADDRESSES (80), DURATION (30), RAMP (10),
# SERVER_ARGS more options for the server.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=${1:-build}
server_bin=$build/bin/course-server
[ -x "$server_bin" ] || { echo "silent-flood.sh: build $server_bin first" >&2; exit 1; }
work=$(mktemp -d -t solvane-flood-XXXXXX)
server_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT INT TERM
"$server_bin" --data "$work/data" --listen 127.0.0.1:0 --ready-file "$work/ready" ${SERVER_ARGS:-} \
  >"$work/server.log" 2>&1 &
server_pid=$!
for _ in $(seq 100); do [ -f "$work/ready" ] && break; sleep 0.1; done
[ -f "$work/ready" ] || { cat "$work/server.log" >&2; exit 1; }
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
python3 "$here/silent-flood.py" --port "$(cat "$work/ready")" --ca "$work/data/ca.pem" \
  --holders "${HOLDERS:-4}" --per-holder "${PER_HOLDER:-7000}" --addresses "${ADDRESSES:-80}" \
  --duration "${DURATION:-30}" --ramp "${RAMP:-10}"
echo "server's open files at the end: $(ls /proc/$server_pid/fd | wc -l)"
grep -c "out of file descriptors" "$work/server.log" | sed 's/^/"out of file descriptors" lines: /' || true
