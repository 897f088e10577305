#!/usr/bin/env bash
# Installs what building and testing need, on Debian 12, as root, and any
# further packages named as arguments. Does nothing when everything is already
# there.
set -euo pipefail
pkgs=(build-essential cmake ninja-build pkg-config qt6-base-dev libgl-dev
      libjpeg62-turbo-dev libftdi1-dev libgtest-dev googletest libbenchmark-dev
      fonts-dejavu-core ccache dpkg-dev gputils)
pkgs+=(qt6-translations-l10n)  # Qt's own dialog and menu texts in Russian
pkgs+=(nlohmann-json3-dev)     # the tool's --json output
pkgs+=(python3-jsonschema)     # tests validate that output against docs/ schema
pkgs+=(help2man lintian)       # manual pages from --help; the package checked as Debian does
pkgs+=(libpq-dev postgresql)    # the journal server's client; a real server for its tests
pkgs+=(libssl-dev openssl)      # the journal's hash chain (libcrypto); the tests' certificates
pkgs+=(sigrok-cli)             # tests open the line traces in a real VCD reader
pkgs+=(libcli11-dev)           # the command-line tool's parser (header-only)
pkgs+=("$@")
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${missing[@]}"
fi
