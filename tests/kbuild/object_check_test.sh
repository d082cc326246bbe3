#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-only
# The kernel build's object check (scripts/check-module-objects.sh) on
# planted objects: each thing a kernel cannot give C++ code is refused, in
# ELF objects and in LLVM bitcode (an LTO build's objects), a sanitizer's
# module constructor passes only when that sanitizer is named, and an
# object the check cannot read fails instead of passing unchecked.
#
# usage: object_check_test.sh CHECK_SCRIPT SCRATCH_DIR
# The bitcode cases need clang++ and the llvm-nm and llvm-dis of its
# version; without them they are reported as skipped.
set -euo pipefail
check=$1
scratch=$2
rm -rf "$scratch"
mkdir -p "$scratch"
cd "$scratch"

failures=0
# expect pass|fail PATTERN -- ARGS...: runs the check; a failure must name
# PATTERN on its error stream.
expect() {
	local want=$1 pattern=$2 status=0
	shift 3
	sh "$check" "$@" >out.txt 2>err.txt || status=$?
	if [ "$want" = pass ] && [ $status -ne 0 ]; then
		echo "FAIL: check refused $*: $(cat err.txt)"
		failures=$((failures + 1))
	elif [ "$want" = fail ] && { [ $status -eq 0 ] || ! grep -Eq "$pattern" err.txt; }; then
		echo "FAIL: check of $* gave status $status, wanted a failure naming '$pattern': $(cat err.txt)"
		failures=$((failures + 1))
	else
		echo "ok: $want: $*"
	fi
}

cat >clean.cpp <<'SRC'
extern "C" int helper(int);
int table[4];
int lookup(int i) { return helper(table[i & 3]); }
SRC
cat >ctor.cpp <<'SRC'
extern "C" int helper(int);
struct Counter { int n; Counter() : n(helper(0)) {} };
Counter counter;
SRC
cat >tls.cpp <<'SRC'
thread_local int per_thread;
int bump() { return ++per_thread; }
SRC
cat >eh.cpp <<'SRC'
void may_throw();
int guarded() { try { may_throw(); } catch (...) { return 1; } return 0; }
SRC
cat >guard.cpp <<'SRC'
extern "C" int helper(int);
int cached() { static int once = helper(0); return once; }
SRC
cxx_flags=(-O2 -fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-use-cxa-atexit)

# --- ELF objects (the default C++ compiler) ---------------------------------------
cxx=${CXX:-g++}
for f in clean ctor tls guard; do "$cxx" "${cxx_flags[@]}" -c $f.cpp -o $f.o; done
"$cxx" -O2 -fexceptions -c eh.cpp -o eh.o
"$cxx" "${cxx_flags[@]}" -fsanitize=address -c clean.cpp -o asan.o
printf 'not an object\n' >garbage.o

expect pass '' -- clean.o
expect fail 'constructors of static objects: .*_GLOBAL__sub_I' -- ctor.o
expect fail 'thread-local data' -- tls.o
expect fail 'exception' -- eh.o
expect fail 'guard variables .*_ZGVZ6cachedvE4once' -- guard.o
expect fail 'constructors of static objects' -- asan.o
expect pass '' -- --sanitizer address asan.o
expect fail 'constructors of static objects' -- --sanitizer thread asan.o
expect fail 'cannot read' -- garbage.o
expect fail 'no such object' -- missing.o

# --- LLVM bitcode ------------------------------------------------------------
clangxx=$(command -v clang++ || command -v clang++-14 || true)
llvm_nm="" llvm_dis=""
if [ -n "$clangxx" ]; then
	major=$("$clangxx" -dumpversion | cut -d. -f1)
	for d in "-$major" ""; do
		[ -n "$llvm_nm" ] || llvm_nm=$(command -v "llvm-nm$d" || true)
		[ -n "$llvm_dis" ] || llvm_dis=$(command -v "llvm-dis$d" || true)
	done
	# Tools of another version read no bitcode of this one.
	for t in "$llvm_nm" "$llvm_dis"; do
		[ -z "$t" ] || "$t" --version | grep -q "version $major\." || { llvm_nm=""; llvm_dis=""; }
	done
fi
if [ -z "$clangxx" ] || [ -z "$llvm_nm" ] || [ -z "$llvm_dis" ]; then
	echo "skipped: the bitcode cases (clang++, llvm-nm and llvm-dis of one version not found)"
else
	for f in clean ctor tls guard; do "$clangxx" "${cxx_flags[@]}" -flto=thin -c $f.cpp -o $f.bc.o; done
	"$clangxx" -O2 -fexceptions -flto=thin -c eh.cpp -o eh.bc.o
	"$clangxx" "${cxx_flags[@]}" -flto=thin -fsanitize=thread -c clean.cpp -o tsan.bc.o
	llvm=(--nm "$llvm_nm" --llvm-dis "$llvm_dis")
	expect pass '' -- "${llvm[@]}" clean.bc.o
	expect fail 'constructors of static objects: .*_GLOBAL__sub_I' -- "${llvm[@]}" ctor.bc.o
	expect fail 'thread-local data' -- "${llvm[@]}" tls.bc.o
	expect fail 'exception' -- "${llvm[@]}" eh.bc.o
	expect fail 'guard variables .*_ZGVZ6cachedvE4once' -- "${llvm[@]}" guard.bc.o
	expect fail 'constructors of static objects: tsan.module_ctor' -- "${llvm[@]}" tsan.bc.o
	expect pass '' -- "${llvm[@]}" --sanitizer thread tsan.bc.o
	expect fail 'constructors of static objects' -- "${llvm[@]}" --sanitizer address tsan.bc.o
	# Checks that cannot look: no IR reader, or a nm that reads no bitcode.
	expect fail 'no --llvm-dis' -- --nm "$llvm_nm" clean.bc.o
	if command -v nm >/dev/null && ! nm clean.bc.o >/dev/null 2>&1; then
		expect fail 'cannot read' -- --nm nm --llvm-dis "$llvm_dis" clean.bc.o
	fi
fi

[ $failures -eq 0 ] || { echo "$failures case(s) failed"; exit 1; }
echo "all cases held"
