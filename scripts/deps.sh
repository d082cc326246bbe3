#!/usr/bin/env bash
# Installs what the build needs on Debian 12, if it is missing.
set -euo pipefail

# libclang-rt-14-dev: the sanitizer and libFuzzer runtimes of the fuzz build.
# librsvg2-bin: rsvg-convert, which renders the simulator's plots in the tests;
# dpkg-dev and file: the DEB package's dependency list; lintian: the
# package's check; groff-base and man-db: the man page check; parallel: the
# documented sharding of captures over machines.
packages=(cmake g++ clang clang-format libclang-rt-14-dev make binutils libgtest-dev libgmock-dev nlohmann-json3-dev libbenchmark-dev librsvg2-bin dpkg-dev file lintian groff-base man-db parallel)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}" >&2
if [ "$(id -u)" -eq 0 ]; then
  sudo=()
elif command -v sudo >/dev/null 2>&1; then
  sudo=(sudo)
else
  echo "missing packages ${missing[*]}: run as root or install them" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
