#!/bin/sh
# The Debian package end to end: build it, lintian finds no errors, the hardening flags and the
# man page's option tags are there, it installs, upgrades and purges with dpkg (in a throw-away
# root), and the server started from the unpacked tree with the packaged config (on a free
# loopback port) answers /healthz, a sign-up and LogOn, and /metrics in a form promtool accepts;
# the packaged backup script copies the live database and prunes the old copies; the server
# stops cleanly on SIGTERM.
# The unit passes `systemd-analyze verify` where systemd-analyze is installed.
#   package-test.sh COURSE_SERVER_BINARY SOURCE_DIR VERSION
set -eu

bin=$1 src=$2 version=$3
work=$(mktemp -d)
pid=""
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT INT TERM
fail() {
  echo "package-test: $*" >&2
  [ -f "$work/server.log" ] && sed 's/^/  server: /' "$work/server.log" >&2
  exit 1
}

deb=$(sh "$src/server/deploy/build-deb.sh" "$bin" "$src" "$version" "$work/out")
[ -f "$deb" ] || fail "no package made"

if command -v lintian >/dev/null; then
  lintian --fail-on error --tag-display-limit 0 "$deb" >"$work/lintian.txt" 2>&1 || {
    cat "$work/lintian.txt" >&2
    fail "lintian reports errors"
  }
  cat "$work/lintian.txt"
else
  echo "package-test: lintian not installed; skipped"
fi

root=$work/root
dpkg-deb -x "$deb" "$root"
dpkg-deb -e "$deb" "$work/control"
for f in usr/bin/course-server usr/share/solvane/content/course.json etc/course-server/course-server.conf \
  lib/systemd/system/course-server.service usr/share/man/man8/course-server.8.gz usr/share/doc/course-server/copyright; do
  [ -e "$root/$f" ] || fail "the package lacks /$f"
done
grep -qx /etc/course-server/course-server.conf "$work/control/conffiles" || fail "the config file is not a conffile"
grep -qx /etc/logrotate.d/course-server "$work/control/conffiles" || fail "the logrotate file is not a conffile"

# Debian's hardening: every symbol bound at load, fortified libc calls.
if command -v readelf >/dev/null; then
  readelf -d "$root/usr/bin/course-server" | grep -q 'FLAGS.*\(BIND_NOW\|NOW\)' || fail "the binary is not linked with -z now"
  readelf -W --dyn-syms "$root/usr/bin/course-server" | grep -q '__[a-z]*_chk' || fail "the binary has no fortified calls"
fi
# Each option of the man page is a tag of its own: the option in bold, its argument in italics.
zcat "$root/usr/share/man/man8/course-server.8.gz" | awk '/^\.TP$/ { getline; print }' >"$work/man-tags.txt"
[ -s "$work/man-tags.txt" ] || fail "the man page lists no options"
if grep -v '^\\fB[^ ]*\\fR\( \\fI[^ ]*\\fR\)*$' "$work/man-tags.txt" | grep -v '^[^\\]' >"$work/man-bad.txt"; then
  fail "man page option tags run into their text: $(head -3 "$work/man-bad.txt")"
fi

# Installed with dpkg, upgraded and purged, in a throw-away root where this machine allows.
sh "$src/tests/server/package-install-test.sh" "$deb" || fail "the install test failed"

if command -v systemd-analyze >/dev/null; then
  # The unit as installed, pointed at the unpacked binary (verify checks that it exists).
  mkdir -p "$work/unit"
  sed "s#/usr/bin/course-server#$root/usr/bin/course-server#" "$root/lib/systemd/system/course-server.service" \
    >"$work/unit/course-server.service"
  MANPATH=$root/usr/share/man systemd-analyze verify "$work/unit/course-server.service" ||
    fail "systemd-analyze verify refuses the unit"
fi

# The packaged config names /var/lib/course-server; the environment points it at a scratch
# folder and a free port (both override the file), everything else is as packaged.
mkdir -p "$work/data"
COURSE_SERVER_DATA=$work/data COURSE_SERVER_LISTEN=127.0.0.1:0 COURSE_SERVER_METRICS_LISTEN=127.0.0.1:0 \
  "$root/usr/bin/course-server" --config "$root/etc/course-server/course-server.conf" \
  --ready-file "$work/ready" >"$work/server.log" 2>&1 &
pid=$!
while [ ! -f "$work/ready" ]; do
  kill -0 "$pid" 2>/dev/null || fail "the server exited at start"
  sleep 0.05
done
port=$(cat "$work/ready")
grep -q "content in\|listening" "$work/server.log" || true
metrics=$(sed -n 's/.*metrics on \(http:[^ "]*\).*/\1/p' "$work/server.log")
[ -n "$metrics" ] || fail "no metrics address in the log"
case "$metrics" in http://127.0.0.1:*) ;; *) fail "metrics not on loopback: $metrics" ;; esac

api() {
  curl -sS --cacert "$work/data/ca.pem" -H 'Content-Type: application/json' -X POST \
    "https://localhost:$port/api/$1" --data "$2"
}
health=$(curl -sS --cacert "$work/data/ca.pem" "https://localhost:$port/healthz")
[ "$health" = '{"status":"ok"}' ] || fail "/healthz answered: $health"
api Profile/CreateUser '{"FirstName":"Ann","LastName":"Lee","Email":"ann@example.org","Password":"secret12",
  "ConfirmPassword":"secret12","PracticingTypeId":501,"OtherPracticingType":"","DegreeId":101,"OtherDegree":"",
  "ActivityId":"1"}' >"$work/signup.json"
grep -q '"IsError":false' "$work/signup.json" || fail "CreateUser answered: $(cat "$work/signup.json")"
api Login/LogOn '{"Email":"ann@example.org","Password":"secret12"}' >"$work/logon.json"
grep -q '"Token":"' "$work/logon.json" || fail "LogOn answered: $(cat "$work/logon.json")"

curl -sS "$metrics" >"$work/metrics.txt"
if command -v promtool >/dev/null; then
  promtool check metrics <"$work/metrics.txt" || fail "promtool refuses /metrics"
fi
grep -q '^course_server_http_requests_total{endpoint="/api/login/logon",status="200"} 1$' "$work/metrics.txt" ||
  fail "/metrics does not count the LogOn: $(grep requests_total "$work/metrics.txt")"
grep -q '^course_server_http_requests_total{endpoint="/healthz",status="200"} 1$' "$work/metrics.txt" ||
  fail "/metrics does not count /healthz"
grep -q '^course_server_tls_handshakes_total{result="ok"} [1-9]' "$work/metrics.txt" || fail "no TLS handshakes counted"
# The shipped alerting rules are valid and name only metrics the server exports.
if command -v promtool >/dev/null; then
  promtool check rules "$root/usr/share/doc/course-server/examples/course-server-alerts.yml" >/dev/null ||
    fail "promtool refuses the alerting rules"
fi
for m in $(grep -o 'course_server_[a-z_]*' "$src/server/deploy/course-server-alerts.yml" | sed 's/_bucket$//' | sort -u); do
  grep -q "^# TYPE $m " "$work/metrics.txt" || fail "the alerting rules name $m, which /metrics does not export"
done

# The backup the timer runs: a copy of the live database, and only the newest BACKUP_KEEP kept.
mkdir -p "$work/backups"
for old in 20260101T000000Z 20260102T000000Z 20260103T000000Z; do echo old >"$work/backups/course-$old.db"; done
echo "not a backup" >"$work/backups/notes.txt"
COURSE_SERVER=$root/usr/bin/course-server CONFIG=$root/etc/course-server/course-server.conf COURSE_SERVER_DATA=$work/data \
  BACKUP_DIR=$work/backups BACKUP_KEEP=2 sh "$root/usr/lib/course-server/course-server-backup" >"$work/backup.txt" 2>&1 ||
  { cat "$work/backup.txt" >&2; fail "the backup script failed"; }
kept=$(ls "$work/backups" | tr '\n' ' ')
[ "$kept" = "$(ls "$work/backups" | grep -v 20260101 | grep -v 20260102 | tr '\n' ' ')" ] || fail "pruning kept: $kept"
[ "$(ls "$work/backups" | grep -c '^course-.*\.db$')" -eq 2 ] || fail "pruning kept: $kept"
[ -f "$work/backups/course-20260103T000000Z.db" ] || fail "pruning removed the wrong copies: $kept"
[ -f "$work/backups/notes.txt" ] || fail "pruning removed a file that is not a backup"
if command -v systemd-analyze >/dev/null; then
  for u in course-server-backup.service course-server-backup.timer; do
    sed "s#/usr/lib/course-server/#$root/usr/lib/course-server/#" "$root/lib/systemd/system/$u" >"$work/unit/$u"
  done
  systemd-analyze verify "$work/unit/course-server-backup.timer" || fail "systemd-analyze verify refuses the backup units"
fi

# The ACME deploy hook: a renewed pair put in place with the key readable by the group only, and
# the server reloaded; an expired pair is not put in place.
mkdir -p "$work/live" "$work/expired"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj /CN=localhost -days 30 \
  -keyout "$work/live/privkey.pem" -out "$work/live/fullchain.pem" 2>/dev/null
reloads=$(grep -c '"event":"reload"' "$work/server.log" || true)
TLS_DIR=$work/tls GROUP=$(id -gn) RELOAD="kill -HUP $pid" sh "$root/usr/lib/course-server/course-server-acme-hook" \
  "$work/live" >"$work/hook.txt" 2>&1 || { cat "$work/hook.txt" >&2; fail "the ACME hook failed"; }
[ "$(stat -c %a "$work/tls/privkey.pem")" = 640 ] || fail "the hook left the key mode $(stat -c %a "$work/tls/privkey.pem")"
[ "$(stat -c %a "$work/tls/fullchain.pem")" = 644 ] || fail "the hook left the chain mode $(stat -c %a "$work/tls/fullchain.pem")"
[ "$(stat -c %a "$work/tls")" = 750 ] || fail "the hook left the folder mode $(stat -c %a "$work/tls")"
cmp -s "$work/live/privkey.pem" "$work/tls/privkey.pem" || fail "the hook did not install the key"
while [ "$(grep -c '"event":"reload"' "$work/server.log" || true)" -le "$reloads" ]; do
  kill -0 "$pid" 2>/dev/null || fail "the server died on the hook's reload"
  sleep 0.05
done
# An expired pair, signed with dates in the past (openssl ca sets them).
(
  cd "$work/expired"
  : >index.txt
  echo 01 >serial
  printf '[ca]\ndefault_ca = d\n[d]\ndatabase = index.txt\nnew_certs_dir = .\nserial = serial\ndefault_md = sha256\npolicy = p\n[p]\ncommonName = supplied\n' >ca.cnf
  openssl ecparam -name prime256v1 -genkey -noout -out privkey.pem
  openssl req -new -key privkey.pem -subj /CN=localhost -out r.csr
  openssl ca -batch -selfsign -config ca.cnf -keyfile privkey.pem -in r.csr -startdate 20200101000000Z \
    -enddate 20200102000000Z -out fullchain.pem
) >/dev/null 2>&1 || fail "cannot make an expired certificate"
if TLS_DIR=$work/tls GROUP=$(id -gn) RELOAD=true sh "$root/usr/lib/course-server/course-server-acme-hook" \
  "$work/expired" >/dev/null 2>&1; then
  fail "the ACME hook installed an expired certificate"
fi
cmp -s "$work/live/privkey.pem" "$work/tls/privkey.pem" || fail "a refused pair replaced the key"

# What `systemctl reload` sends: the server goes on serving.
kill -HUP "$pid"
health=$(curl -sS --cacert "$work/data/ca.pem" "https://localhost:$port/healthz")
[ "$health" = '{"status":"ok"}' ] || fail "/healthz after SIGHUP answered: $health"

kill -TERM "$pid"
status=0
wait "$pid" || status=$?
pid=""
[ "$status" -eq 0 ] || fail "the server exited with $status on SIGTERM"
grep -q "stopping" "$work/server.log" || fail "the server did not drain on SIGTERM"
echo "package-test: ok ($deb)"
