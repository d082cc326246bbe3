#!/usr/bin/env bash
# Builds and runs every test: a plain build, then AddressSanitizer (with
# UBSan and LeakSanitizer) and ThreadSanitizer builds, then the fuzzers
# (clang, a fixed number of runs each), then the kernel build of the module
# under qemu with both toolchains (scripts/kernel-test.sh).
#
#   scripts/test.sh              everything
#   scripts/test.sh --host-only  the host builds and fuzzers only
set -euo pipefail
cd "$(dirname "$0")/.."
host_only=0
case "${1:-}" in
"") ;;
--host-only) host_only=1 ;;
*) echo "usage: scripts/test.sh [--host-only]" >&2; exit 2 ;;
esac
scripts/deps.sh

echo "=== format (.clang-format)"
scripts/check-format.sh

for cfg in plain:none asan:address tsan:thread; do
  name=${cfg%%:*}
  sanitize=${cfg#*:}
  echo "=== $name build ($sanitize)"
  scripts/build.sh "$name" "$sanitize"
  runner=()
  # ThreadSanitizer needs a fixed address-space layout on kernels with
  # high mmap randomisation.
  if [ "$sanitize" = thread ] && command -v setarch >/dev/null 2>&1; then
    runner=(setarch "$(uname -m)" -R)
  fi
  "${runner[@]}" ctest --test-dir "build/$name" --output-on-failure -j"$(nproc)"
done

echo "=== fuzz build (clang, libFuzzer, address)"
cmake -S . -B build/fuzz -DCMAKE_CXX_COMPILER=clang++ -DQE_BUILD_FUZZ=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/fuzz -j"$(nproc)"
ctest --test-dir build/fuzz --output-on-failure -j"$(nproc)"

if [ $host_only -eq 0 ]; then
  echo "=== kernel build under qemu (gcc and clang)"
  scripts/kernel-test.sh
fi
