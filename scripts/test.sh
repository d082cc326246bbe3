#!/usr/bin/env bash
# Builds and runs every test: a plain build, then AddressSanitizer (with
# UBSan and LeakSanitizer) and ThreadSanitizer builds.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh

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
