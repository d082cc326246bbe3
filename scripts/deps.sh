#!/usr/bin/env bash
# Installs what the build needs on Debian 12, if it is missing.
set -euo pipefail

# libclang-rt-14-dev: the sanitizer and libFuzzer runtimes of the fuzz build.
# librsvg2-bin: rsvg-convert, which renders the simulator's plots in the tests;
# dpkg-dev and file: the DEB package's dependency list; groff-base and man-db:
# the man page check; chromium, nodejs and npm: the browser tests of the
# HTML report (their npm packages come from tests/browser/package-lock.json).
packages=(cmake g++ clang clang-format libclang-rt-14-dev make binutils libgtest-dev libgmock-dev nlohmann-json3-dev libbenchmark-dev librsvg2-bin dpkg-dev file groff-base man-db chromium)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# Node and npm by command: a Node installed some other way (with its own
# npm) is used as it is.
command -v node >/dev/null 2>&1 || missing+=(nodejs)
command -v npm >/dev/null 2>&1 || missing+=(npm)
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
