#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-only
# Builds and runs every test under both compilers: a plain build and an
# AddressSanitizer build (with UBSan and LeakSanitizer) with g++, a
# ThreadSanitizer build with clang (the plain build's HTML reports also in
# headless Chromium, scripts/browser-test.sh), then the fuzzers (clang, a
# fixed number of runs each), then the kernel build of the module under qemu
# on the debug-gcc, debug-clang and phone kernels (scripts/kernel-test.sh;
# its --config all runs the whole matrix).
#
# The fuzz build already runs the host platform and the module under
# clang's AddressSanitizer and UBSan, so the suites' ThreadSanitizer run
# goes to clang and their AddressSanitizer run to g++: four distinct
# compiler and sanitizer pairs, each compiler building every part of the
# tree warning-free (clang with its lock analysis, -Wthread-safety, over the
# host and the tests as well).
#
#   scripts/test.sh              everything
#   scripts/test.sh --host-only  the host builds and fuzzers only
set -euo pipefail
cd "$(dirname "$0")/.."
usage() {
  echo "usage: scripts/test.sh [--host-only]: every test; the host builds and fuzzers only"
}
host_only=0
case "${1:-}" in
"") ;;
--host-only) host_only=1 ;;
-h | --help) usage; exit 0 ;;
*) usage >&2; exit 2 ;;
esac
scripts/deps.sh

echo "=== format (.clang-format)"
scripts/check-format.sh

echo "=== licence lines (SPDX)"
scripts/check-spdx.sh

echo "=== layers (every include and link points down)"
scripts/check-layers.sh

# Every script, with the files they source (-x).
echo "=== scripts (shellcheck)"
shellcheck -x scripts/*.sh tests/*/*.sh

# build directory : sanitizer : compiler
for cfg in plain:none:g++ asan:address:g++ tsan-clang:thread:clang++; do
  IFS=: read -r name sanitize compiler <<<"$cfg"
  echo "=== $name build ($sanitize, $compiler)"
  scripts/build.sh "$name" "$sanitize" "$compiler"
  runner=()
  # ThreadSanitizer needs a fixed address-space layout on kernels with
  # high mmap randomisation.
  if [ "$sanitize" = thread ] && command -v setarch >/dev/null 2>&1; then
    runner=(setarch "$(uname -m)" -R)
  fi
  "${runner[@]}" ctest --test-dir "build/$name" --output-on-failure -j"$(nproc)"
  if [ "$name" = plain ]; then
    echo "=== browser tests (headless chromium)"
    scripts/browser-test.sh build/plain
  fi
done

echo "=== fuzz build (clang, libFuzzer, address)"
cmake -S . -B build/fuzz -DCMAKE_CXX_COMPILER=clang++ -DQE_BUILD_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/fuzz -j"$(nproc)"
ctest --test-dir build/fuzz --output-on-failure -j"$(nproc)"

if [ $host_only -eq 0 ]; then
  echo "=== kernel build under qemu (debug-gcc, debug-clang, phone)"
  scripts/kernel-test.sh
fi
