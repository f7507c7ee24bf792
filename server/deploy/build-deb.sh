#!/bin/sh
# Builds the course-server Debian package from a build tree.
#   build-deb.sh BINARY SOURCE_DIR VERSION OUT_DIR
# Writes OUT_DIR/course-server_VERSION_ARCH.deb and prints its path.
set -eu

bin=$1 src=$2 version=$3 out=$4
deploy=$src/server/deploy
arch=$(dpkg --print-architecture)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT INT TERM
root=$work/root

install -d "$root/DEBIAN" "$root/usr/bin" "$root/usr/share/solvane" "$root/etc/course-server" \
  "$root/lib/systemd/system" "$root/usr/share/man/man8" "$root/usr/share/doc/course-server" \
  "$root/etc/logrotate.d" "$root/usr/lib/course-server"
install -m 0755 "$bin" "$root/usr/bin/course-server"
strip --strip-unneeded --remove-section=.comment --remove-section=.note "$root/usr/bin/course-server"
cp -R "$src/server/content" "$root/usr/share/solvane/content"
rm -f "$root/usr/share/solvane/content/README.md"  # for content authors, not read by the server
find "$root/usr/share/solvane" -type d -exec chmod 0755 {} + -o -type f -exec chmod 0644 {} +
install -m 0644 "$deploy/course-server.conf" "$root/etc/course-server/course-server.conf"
install -m 0644 "$deploy/course-server.service" "$root/lib/systemd/system/course-server.service"
install -m 0644 "$deploy/course-server-backup.service" "$deploy/course-server-backup.timer" "$root/lib/systemd/system/"
install -m 0755 "$deploy/course-server-backup" "$root/usr/lib/course-server/course-server-backup"
install -m 0755 "$deploy/course-server-acme-hook" "$root/usr/lib/course-server/course-server-acme-hook"
install -m 0644 "$deploy/course-server.logrotate" "$root/etc/logrotate.d/course-server"
python3 "$deploy/make-manpage.py" "$bin" "$version" "$root/usr/share/man/man8/course-server.8.gz"
chmod 0644 "$root/usr/share/man/man8/course-server.8.gz"
install -m 0644 "$deploy/copyright" "$root/usr/share/doc/course-server/copyright"
install -d "$root/usr/share/doc/course-server/examples"
install -m 0644 "$deploy/course-server-alerts.yml" "$root/usr/share/doc/course-server/examples/"
install -m 0644 "$deploy/course-server-alerts.test.yml" "$root/usr/share/doc/course-server/examples/"
install -m 0644 "$deploy/nginx-course.conf.in" "$root/usr/share/doc/course-server/examples/"
gzip -9n <"$deploy/changelog" >"$root/usr/share/doc/course-server/changelog.gz"
chmod 0644 "$root/usr/share/doc/course-server/changelog.gz"
for s in postinst prerm postrm; do install -m 0755 "$deploy/course-server.$s" "$root/DEBIAN/$s"; done
printf '%s\n' /etc/course-server/course-server.conf /etc/logrotate.d/course-server >"$root/DEBIAN/conffiles"

# The libraries the binary links, as dpkg-shlibdeps finds them.
mkdir -p "$work/shlibs/debian"
printf 'Source: course-server\n\nPackage: course-server\nArchitecture: any\n' >"$work/shlibs/debian/control"
libs=$(cd "$work/shlibs" && dpkg-shlibdeps -O "$root/usr/bin/course-server" 2>/dev/null | sed -n 's/^shlibs:Depends=//p')

size=$(du -sk --exclude=DEBIAN "$root" | cut -f1)
cat >"$root/DEBIAN/control" <<CONTROL
Package: course-server
Version: $version
Architecture: $arch
Maintainer: Solvane course server team <course-server@solvane.org>
Installed-Size: $size
Depends: adduser, procps, openssl, $libs
Recommends: logrotate
Section: web
Priority: optional
Homepage: https://solvane.org/
Description: CME course server for the Solvane type 2 diabetes course
 The HTTPS JSON API that the Solvane tablet app calls: accounts, progress,
 decision points, the post-assessment, the evaluation and certificates. It
 also serves the case videos with byte ranges and the intervention-plan
 downloads. Data is kept in SQLite (one node) or PostgreSQL (several nodes).
 .
 The package runs it as a hardened systemd service under its own system
 user, with its data in /var/lib/course-server.
CONTROL
(cd "$root" && find . -path ./DEBIAN -prune -o -type f -printf '%P\0' | sort -z | xargs -0 md5sum) >"$root/DEBIAN/md5sums"
chmod 0644 "$root/DEBIAN/control" "$root/DEBIAN/md5sums" "$root/DEBIAN/conffiles"

mkdir -p "$out"
deb=$out/course-server_${version}_$arch.deb
dpkg-deb --root-owner-group -Zxz --build "$root" "$deb" >/dev/null
echo "$deb"
