#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-only
# Configures and builds one host build:
#   build.sh NAME SANITIZER [COMPILER]
# in build/NAME, SANITIZER none|address|thread, COMPILER g++ (the default)
# or clang++.
set -euo pipefail
cd "$(dirname "$0")/.."
case "${1:-}" in
-h | --help)
	echo "usage: scripts/build.sh [NAME [none|address|thread [g++|clang++]]]: configures and builds build/NAME"
	exit 0
	;;
esac
name=${1:-plain}
sanitize=${2:-none}
compiler=${3:-g++}
case "$compiler" in
g++ | clang++) ;;
*) echo "build.sh: compiler must be g++ or clang++, not $compiler" >&2; exit 2 ;;
esac
# By its full path, as CMake keeps it: an unchanged compiler keeps the cache.
compiler_path=$(command -v "$compiler") || { echo "build.sh: $compiler not found" >&2; exit 1; }
cmake -S . -B "build/$name" -DCMAKE_CXX_COMPILER="$compiler_path" -DQE_SANITIZE="$sanitize" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "build/$name" -j"$(nproc)"
