#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-only
# The layering check (scripts/check-layers.sh): the tree passes; a copy of
# it with one include or CMake line planted that runs back up fails, naming
# the file and why, and passes again once the line is gone.
#
# usage: check_layers_test.sh CHECK_SCRIPT SOURCE_DIR SCRATCH_DIR
set -euo pipefail
check=$1
source_dir=$2
tree=$3

status=0
bash "$check" "$source_dir" 2>"$tree.err" || status=$?
[ $status -eq 0 ] || { echo "FAIL: the tree does not pass: $(cat "$tree.err")"; exit 1; }

rm -rf "$tree"
mkdir -p "$tree"
for d in include src host tools tests bench fuzz; do
	cp -r "$source_dir/$d" "$tree/$d"
done
cp "$source_dir/CMakeLists.txt" "$tree/"
bash "$check" "$tree" || { echo "FAIL: the copy of the tree does not pass"; exit 1; }

# file | line planted at its end | what the check says of it
cases=(
	'src/core/qe_dfs_info.h|#include "report/qe_dfs_cond.h"|above it in src/'"'"'s order'
	'src/report/qe_dfs_cond.cpp|#include "core/qe_dfs_worker.h"|above it in src/'"'"'s order'
	'src/core/qe_dfs_planted.cpp|/* a file placed nowhere */|not in src/'"'"'s order'
	'src/module/qe_smart_chg_main.cpp|#include <qe_host/loader.h>|of host/ above it'
	'tools/sim/replay/step.cpp|#include <sim/program/outcome.h>|of tools/sim/program/ above it'
	'tools/sim/output/report.h|#include <sim/program/batch.h>|of tools/sim/program/ above it'
	'tools/sim/replay/runner.cpp|#include <core/qe_dfs_info.h>|src/ reached from tools/, not through include/'
	'host/src/loader.cpp|#include "core/qe_dfs_info.h"|src/ reached from host/, not through include/'
	'tools/stress/stress_trace.cpp|#include <kcheck/kcheck.h>|of tools/kcheck/ above it'
	'tools/kcheck/kcheck.h|#include "load_fixture.h"|a test'"'"'s header'
	'host/src/sched.cpp|#include "platform_fixture.h"|a test'"'"'s header'
	'host/src/sched_task.cpp|#include "sched_thread.h"|above it in the scheduler'"'"'s order'
	'host/src/sched_thread.cpp|#include "sched_free.h"|above it in the scheduler'"'"'s order'
	'tools/stress/CMakeLists.txt|target_link_libraries(qe_stress_trace PRIVATE qe_kcheck)|links qe_kcheck (tools/kcheck), a room above it'
	'host/CMakeLists.txt|target_link_libraries(qe_host PRIVATE qe_sim)|links qe_sim (tools/sim), a room above it'
	'tools/sim/CMakeLists.txt|target_link_libraries(qe_sim PRIVATE qe_module_internals)|src/ reached from tools/'
	'host/CMakeLists.txt|target_link_libraries(qe_host PRIVATE qe_module_internals)|src/ reached from host/'
	"tools/stress/CMakeLists.txt|add_library(qe_planted STATIC \${CMAKE_SOURCE_DIR}/tests/load/test_lifecycle.cpp)|builds tests/load/test_lifecycle.cpp, of tests/"
)
failed=0
for c in "${cases[@]}"; do
	IFS='|' read -r file line says <<<"$c"
	had=0
	[ -e "$tree/$file" ] && { had=1; cp "$tree/$file" "$tree/$file.orig"; }
	printf '%s\n' "$line" >>"$tree/$file"
	status=0
	bash "$check" "$tree" 2>"$tree.err" || status=$?
	if [ $status -ne 1 ] || ! grep -F "$file" "$tree.err" | grep -qF "$says"; then
		echo "FAIL: $file with '$line': status $status, expected 1 and '$says': $(cat "$tree.err")"
		failed=1
	else
		echo "ok: $file with '$line' fails: $says"
	fi
	if [ $had -eq 1 ]; then mv "$tree/$file.orig" "$tree/$file"; else rm "$tree/$file"; fi
	bash "$check" "$tree" 2>"$tree.err" || { echo "FAIL: the copy does not pass again after $file"; exit 1; }
done
exit $failed
