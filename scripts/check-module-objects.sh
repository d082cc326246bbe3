#!/bin/sh
# Checks the module's compiled C++ objects for what a kernel cannot give
# freestanding C++ code, in both builds:
#   - no exception tables (.gcc_except_table, personality or unwinder calls);
#   - no thread-local data (.tdata, .tbss, TLS symbols);
#   - no constructors or destructors of static objects (.ctors, .dtors,
#     .init_array, .fini_array), except the sanitizer's own registration of
#     globals in a sanitizer build (--sanitizer);
# and, for the kernel build (--symvers given):
#   - no undefined symbol outside the glue (--glue OBJ) and the exports listed
#     in the Module.symvers files (the kernel's, and those of the modules in
#     KBUILD_EXTRA_SYMBOLS);
#   - --production: the module calls the kernel's clock, thread creation and
#     power-supply subscription directly and no test hook exists anywhere;
#     --test-hooks: it calls the glue's hooks instead;
#   - --kernel-source DIR: the kernel's power-supply notifier chain is a
#     blocking one (the module's callback sleeps); a tree without that source
#     (headers only) is reported as not checked.
#
# usage: check-module-objects.sh [--readelf R] [--nm N] [--sanitizer]
#          [--symvers FILE]... [--glue OBJ] [--production|--test-hooks]
#          [--kernel-source DIR] OBJECT...
set -eu

readelf=readelf
nm=nm
sanitizer=0
symvers=""
glue=""
mode=""
ksrc=""
while [ $# -gt 0 ]; do
	case "$1" in
	--readelf) readelf=$2; shift 2 ;;
	--nm) nm=$2; shift 2 ;;
	--sanitizer) sanitizer=1; shift ;;
	--symvers) symvers="$symvers $2"; shift 2 ;;
	--glue) glue=$2; shift 2 ;;
	--production) mode=production; shift ;;
	--test-hooks) mode=test; shift ;;
	--kernel-source) ksrc=$2; shift 2 ;;
	--) shift; break ;;
	-*) echo "check-module-objects: unknown option $1" >&2; exit 2 ;;
	*) break ;;
	esac
done
[ $# -gt 0 ] || { echo "check-module-objects: no objects given" >&2; exit 2; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT INT TERM
failed=0
fail() {
	echo "check-module-objects: $*" >&2
	failed=1
}

# Names of the functions a sanitizer registers and unregisters its globals
# with (GCC: _sub_I_65535_1 / _sub_D_65535_0, unlike a C++ static
# initialiser's _GLOBAL__sub_I_<file>; clang: asan.module_ctor/_dtor, and
# sancov's for coverage).
sanitizer_ctor='^_sub_[ID]_[0-9]+_[0-9]+$|^(asan|tsan|sancov)\.module_[cd]tor'

for obj in "$@"; do
	[ -f "$obj" ] || { fail "$obj: no such object"; continue; }
	"$readelf" -SW "$obj" | sed -n 's/^ *\[ *[0-9]*\] \([^ ]*\) .*/\1/p' >"$tmp/sections"
	"$nm" "$obj" >"$tmp/symbols"

	if grep -Eq '^(\.gcc_except_table|\.ARM\.extab)' "$tmp/sections" ||
		grep -Eq ' (__gxx_personality|__cxa_|_Unwind_)' "$tmp/symbols"; then
		fail "$obj: has exception tables or needs the C++ exception runtime"
	fi
	if grep -Eq '^\.(tdata|tbss)' "$tmp/sections" || grep -Eq '^[0-9a-f]* *[Uu]? *__tls_get_addr' "$tmp/symbols"; then
		fail "$obj: has thread-local data"
	fi
	if grep -Eq '^\.(ctors|dtors|preinit_array)' "$tmp/sections"; then
		fail "$obj: has static constructors or destructors (.ctors/.dtors/.preinit_array)"
	fi
	if grep -Eq '^\.(init|fini)_array' "$tmp/sections"; then
		# Every static initialisation or finalisation function the object
		# defines must be the sanitizer's.
		ctors=$("$nm" "$obj" | awk '$2 ~ /^[tT]$/ && ($3 ~ /_sub_[ID]_/ || $3 ~ /module_[cd]tor/ || $3 ~ /^_GLOBAL__/) {print $3}')
		bad=""
		for f in $ctors; do
			if [ $sanitizer -eq 0 ] || ! printf '%s\n' "$f" | grep -Eq "$sanitizer_ctor"; then
				bad="$bad $f"
			fi
		done
		if [ $sanitizer -eq 0 ] || [ -n "$bad" ] || [ -z "$ctors" ]; then
			fail "$obj: has constructors of static objects:${bad:- (unnamed .init_array entries)}"
		fi
	fi
done

if [ -n "$symvers" ]; then
	# The exports: column 2 of each Module.symvers; the glue's definitions.
	: >"$tmp/allowed"
	for f in $symvers; do
		[ -f "$f" ] || { fail "$f: no such Module.symvers"; continue; }
		awk '{print $2}' "$f" >>"$tmp/allowed"
	done
	if [ -n "$glue" ]; then
		"$nm" --defined-only "$glue" | awk '$2 ~ /^[A-Z]$/ {print $3}' >>"$tmp/allowed"
	fi
	sort -u "$tmp/allowed" -o "$tmp/allowed"
	"$nm" -u "$@" | awk 'NF == 2 && $1 == "U" {print $2}' | sort -u >"$tmp/undefined"
	# The objects' own definitions satisfy each other.
	"$nm" --defined-only "$@" | awk 'NF == 3 && $2 ~ /^[A-Z]$/ {print $3}' | sort -u >"$tmp/defined"
	comm -23 "$tmp/undefined" "$tmp/defined" | comm -23 - "$tmp/allowed" >"$tmp/unknown"
	if [ -s "$tmp/unknown" ]; then
		fail "undefined symbols that neither the glue nor any export provides: $(tr '\n' ' ' <"$tmp/unknown")"
	fi

	case "$mode" in
	production)
		for s in ktime_get kthread_create_on_node power_supply_reg_notifier; do
			grep -qx "$s" "$tmp/undefined" || fail "the production build does not call $s directly"
		done
		if "$nm" "$@" ${glue:+"$glue"} | grep -Eq ' (qe_test_|qe_world_)'; then
			fail "the production build contains test hooks"
		fi
		;;
	test)
		for s in qe_test_ktime_get qe_test_kthread_create_on_node qe_test_power_supply_reg_notifier; do
			grep -qx "$s" "$tmp/undefined" || fail "the test build does not call its hook $s"
		done
		;;
	esac
fi

if [ -n "$ksrc" ]; then
	core=$ksrc/drivers/power/supply/power_supply_core.c
	if [ ! -f "$core" ]; then
		echo "check-module-objects: $core not found (a headers-only tree?):" \
			"could not check that power-supply notifications come from a blocking chain" >&2
	elif ! grep -q 'BLOCKING_NOTIFIER_HEAD(power_supply_notifier)' "$core" ||
		! grep -q 'blocking_notifier_call_chain(&power_supply_notifier' "$core"; then
		fail "$core: power-supply notifications do not come from a blocking notifier chain;" \
			"the module's callback sleeps (it takes a mutex) and must not run in atomic context"
	fi
fi

exit $failed
