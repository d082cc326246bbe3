#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-only
# The module's soft dependency as modprobe reads it (scripts/check-softdep.sh
# on a staged module tree): the module's own holds, and one written without
# "pre:", as modprobe ignores it, is refused.
#
# usage: softdep_test.sh CHECK_SCRIPT MODULE SCRATCH_DIR
# Exit 77 (skipped) when kmod's tools or objcopy are missing.
set -euo pipefail
check=$1
module=$2
scratch=$3
rm -rf "$scratch"
mkdir -p "$scratch"

status=0
sh "$check" "$module" || status=$?
[ $status -ne 77 ] || exit 77
[ $status -eq 0 ] || { echo "FAIL: the module's soft dependency does not hold"; exit 1; }

# A module whose softdep= names its modules without "pre:".
printf 'name=planted\000softdep=lc charger\000' >"$scratch/planted.modinfo"
objcopy -I binary -O elf64-little --rename-section .data=.modinfo "$scratch/planted.modinfo" "$scratch/planted.ko"
status=0
sh "$check" "$scratch/planted.ko" 2>"$scratch/err.txt" || status=$?
if [ $status -ne 1 ] || ! grep -q "modprobe ignores it" "$scratch/err.txt"; then
	echo "FAIL: a softdep without pre: was not refused (status $status): $(cat "$scratch/err.txt")"
	exit 1
fi
echo "ok: a softdep without pre: is refused"
