#!/usr/bin/env bash
# Checks a built kestuvan .deb: it has Depends (dpkg-shlibdeps ran, libsigrok4 among them),
# lintian finds no error or warning beyond the package's overrides, the template unit passes
# systemd-analyze verify and rates 3.0 or better in systemd-analyze security, and logrotate
# reads the logrotate file.
# Works offline, without a running systemd: the unit is checked in the unpacked package.
# Usage: packaging/check-package.sh PACKAGE.deb
set -euo pipefail
package=$1
for tool in dpkg-deb lintian systemd-analyze logrotate; do
  command -v "$tool" >/dev/null || { echo "check-package: $tool is missing" >&2; exit 1; }
done

depends=$(dpkg-deb --field "$package" Depends)
if [ -z "$depends" ]; then
  echo "check-package: $package has no Depends (is dpkg-shlibdeps from dpkg-dev installed?)" >&2
  exit 1
fi
echo "Depends: $depends"
case "$depends" in
  *libsigrok4*) ;;
  *) echo "check-package: $package does not depend on libsigrok4" >&2; exit 1 ;;
esac

# Root runs lintian as well; it only reads the package.
lintian --fail-on error,warning --allow-root "$package"
echo "lintian: no error, no warning"

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg-deb --extract "$package" "$root"
# The units the template needs (sysinit.target, ...) and the reload's kill, from this machine.
cp -a /lib/systemd/system/. "$root/usr/lib/systemd/system/"
install -D /bin/kill "$root/bin/kill"
install -D -m 0600 "$root/usr/share/doc/kestuvan/examples/rotor.conf" "$root/etc/kestuvan/check.conf"
# verify returns 0 on an unknown key too: any word it says is a finding.
findings=$(systemd-analyze verify --root="$root" --man=no kestuvan@check.service 2>&1) || {
  printf '%s\n' "$findings" >&2
  exit 1
}
if [ -n "$findings" ]; then
  printf '%s\n' "$findings" >&2
  echo "check-package: systemd-analyze verify has findings on kestuvan@.service" >&2
  exit 1
fi
echo "systemd-analyze verify: kestuvan@.service is clean"
systemd-analyze security --offline=true --root="$root" --threshold=30 --no-pager \
  kestuvan@check.service | tail -n 1

logrotate --debug --state /dev/null "$root/etc/logrotate.d/kestuvan" >"$root/logrotate.log" 2>&1 || {
  cat "$root/logrotate.log" >&2
  exit 1
}
if grep -i -E "error|unknown|bad" "$root/logrotate.log" >&2; then
  echo "check-package: logrotate does not accept /etc/logrotate.d/kestuvan" >&2
  exit 1
fi
echo "logrotate: /etc/logrotate.d/kestuvan is read"
