#!/usr/bin/env bash
# Configures and builds one host build: build.sh NAME SANITIZER (none|address|thread)
set -euo pipefail
cd "$(dirname "$0")/.."
name=${1:-plain}
sanitize=${2:-none}
cmake -S . -B "build/$name" -DQE_SANITIZE="$sanitize" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "build/$name" -j"$(nproc)"
