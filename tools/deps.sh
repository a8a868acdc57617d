#!/usr/bin/env bash
# Installs the Debian 12 packages the project needs (as root), or says which to install.
# Usage: tools/deps.sh run|test
set -euo pipefail

# dpkg-dev and file make the Debian package (dpkg-shlibdeps; without it the package has no
# Depends).
run_packages=(g++ cmake ninja-build pkg-config libncurses-dev libsdl2-dev dpkg-dev file
  # The exports: MQTT, the Prometheus endpoint, the service manager's notifications.
  libmosquitto-dev libmicrohttpd-dev libsystemd-dev
  # Logic analyzers and recorded waveforms.
  libsigrok-dev)
# gnuplot-nox draws kestuvan-plot's picture and libpng-dev reads it back in its test; mandoc
# checks the man pages.
test_packages=("${run_packages[@]}" git libgtest-dev libgmock-dev libbenchmark-dev clang
  libclang-rt-14-dev clang-format clang-tidy libvterm-dev locales xvfb gnuplot-nox libpng-dev
  mandoc
  # The exports' tests run a real broker (openssl makes its TLS certificate) and a real
  # Prometheus server (promtool comes with it).
  mosquitto prometheus openssl
  # jq reads the published readings back, as their consumers do.
  jq)
# The package's checks: lintian, systemd-analyze (systemd) on the unit, logrotate on its file.
test_packages+=(lintian systemd logrotate)

case "${1:-}" in
  run) wanted=("${run_packages[@]}") ;;
  test) wanted=("${test_packages[@]}") ;;
  *) echo "usage: $0 run|test" >&2; exit 2 ;;
esac

missing=()
for package in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
else
  echo "These Debian packages are missing: ${missing[*]}" >&2
  echo "Install them with:  sudo apt-get install ${missing[*]}" >&2
  exit 1
fi
