#!/bin/sh
# The package installed with dpkg into a throw-away root, the way an operator would, and purged:
# the home folder is there before the user is added (no warning), the folders get their owner
# and mode, an upgrade keeps the config, and purge takes away the enable links and the logs but
# keeps the data. The root is this machine's /usr and /etc seen through overlays, so nothing
# outside the scratch folder changes; it needs root and mount namespaces, and is skipped without.
#   package-install-test.sh DEB
set -eu

deb=$1
if [ "$(id -u)" -ne 0 ] || ! unshare -m true 2>/dev/null; then
  echo "package-install-test: needs root and mount namespaces; skipped"
  exit 0
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM
export deb work
# Everything mounted here is gone with the namespace.
exec unshare -m sh -eu -c '
root=$work/root
fail() { echo "package-install-test: $*" >&2; exit 1; }
# /usr, /etc and the package database as they are here (the dependencies count as installed),
# every change kept in the scratch folder.
for d in usr etc var/lib/dpkg; do
  mkdir -p "$root/$d" "$work/up/$d" "$work/wk/$d"
  mount -t overlay overlay -o "lowerdir=/$d,upperdir=$work/up/$d,workdir=$work/wk/$d" "$root/$d" ||
    { echo "package-install-test: no overlay mounts here; skipped"; exit 0; }
done
for l in bin sbin lib lib64; do [ -L "/$l" ] && ln -s "usr/$l" "$root/$l"; done
mkdir -p "$root/dev" "$root/proc" "$root/tmp" "$root/run" "$root/var/log" "$root/var/cache" "$root/var/tmp"
mount --bind /dev "$root/dev"
mount -t proc proc "$root/proc"
dpkg-query -W course-server >/dev/null 2>&1 && fail "course-server is installed on this machine; the test would see it"
cp "$deb" "$root/tmp/course-server.deb"
in_root() { chroot "$root" "$@"; }

in_root dpkg -i /tmp/course-server.deb >"$work/install.txt" 2>&1 || { cat "$work/install.txt"; fail "dpkg -i failed"; }
if grep -i "warn" "$work/install.txt"; then fail "the first install warns"; fi
in_root getent passwd course-server >/dev/null || fail "no course-server user"
[ "$(in_root stat -c "%U %a" /var/lib/course-server)" = "course-server 700" ] || fail "the data folder: $(in_root stat -c "%U %a" /var/lib/course-server)"
[ "$(in_root stat -c "%U %a" /var/log/course-server)" = "course-server 750" ] || fail "the log folder: $(in_root stat -c "%U %a" /var/log/course-server)"
for f in /etc/logrotate.d/course-server /lib/systemd/system/course-server-backup.timer /usr/lib/course-server/course-server-backup; do
  [ -e "$root$f" ] || fail "not installed: $f"
done
# logrotate accepts the file (a dry run).
if command -v logrotate >/dev/null; then
  in_root logrotate -d /etc/logrotate.d/course-server >"$work/logrotate.txt" 2>&1 || { cat "$work/logrotate.txt"; fail "logrotate refuses its file"; }
  grep -qi "error" "$work/logrotate.txt" && { cat "$work/logrotate.txt"; fail "logrotate reports an error"; }
fi

# What an operator does next: edit the config, enable the units, let the server log to a file.
echo "# changed by the operator" >>"$root/etc/course-server/course-server.conf"
systemctl --root="$root" enable course-server.service course-server-backup.timer >/dev/null 2>&1 ||
  fail "systemctl enable failed"
[ -L "$root/etc/systemd/system/multi-user.target.wants/course-server.service" ] || fail "no enable link made"
echo line >"$root/var/log/course-server/course-server.log"
echo record >"$root/var/lib/course-server/course.db"

# An upgrade (the same package again) keeps the changed config and says nothing about it.
in_root dpkg -i /tmp/course-server.deb >"$work/upgrade.txt" 2>&1 || { cat "$work/upgrade.txt"; fail "the upgrade failed"; }
grep -q "changed by the operator" "$root/etc/course-server/course-server.conf" || fail "the upgrade lost the config"

in_root dpkg --purge course-server >"$work/purge.txt" 2>&1 || { cat "$work/purge.txt"; fail "dpkg --purge failed"; }
[ ! -e "$root/etc/systemd/system/multi-user.target.wants/course-server.service" ] || fail "purge left the enable link"
[ ! -e "$root/etc/systemd/system/timers.target.wants/course-server-backup.timer" ] || fail "purge left the timer link"
[ ! -e "$root/var/log/course-server" ] || fail "purge left /var/log/course-server"
[ ! -e "$root/etc/course-server/course-server.conf" ] || fail "purge left the config"
[ ! -e "$root/etc/logrotate.d/course-server" ] || fail "purge left the logrotate file"
[ "$(cat "$root/var/lib/course-server/course.db")" = record ] || fail "purge took the data folder"
echo "package-install-test: ok (installed, upgraded and purged with dpkg in a throw-away root)"
'
