#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-only
# Checks the module's compiled C++ objects for what a kernel cannot give
# freestanding C++ code, in both builds:
#   - no exception tables (.gcc_except_table, personality or unwinder calls);
#   - no thread-local data (.tdata, .tbss, TLS symbols);
#   - no constructors or destructors of static objects (.ctors, .dtors,
#     .init_array, .fini_array), except the module constructors of the
#     sanitizers named with --sanitizer, each recognised by its own name;
#   - no guard variables (_ZGV...): a static with dynamic initialisation
#     inside a function (or an inline variable) is initialised on first use
#     behind a guard, and under -fno-threadsafe-statics that guard is a plain
#     flag two threads can both find unset;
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
# An object may be ELF or, in an LTO build, LLVM bitcode.  Bitcode has no
# sections yet: its symbols are read with the LLVM nm given (--nm), and its
# IR (--llvm-dis) for exception handling, thread-local globals and the
# module's constructor list; the sections are then checked on the linked
# module object, which the build passes through the same checks.  An object
# that cannot be read is a failure, never a skipped check.
#
# usage: check-module-objects.sh [--readelf R] [--nm N] [--llvm-dis D]
#          [--sanitizer NAME]... [--symvers FILE]... [--glue OBJ]
#          [--production|--test-hooks] [--kernel-source DIR] OBJECT...
# NAME: address (kasan), thread (kcsan), memory (kmsan), coverage (kcov).
set -eu

readelf=readelf
nm="nm"
llvm_dis=""
sanitizers=""
symvers=""
glue=""
mode=""
ksrc=""
while [ $# -gt 0 ]; do
	case "$1" in
	--readelf) readelf=$2; shift 2 ;;
	--nm) nm=$2; shift 2 ;;
	--llvm-dis) llvm_dis=$2; shift 2 ;;
	--sanitizer)
		# Each sanitizer's module constructors and destructors, by the
		# names clang (<sanitizer>.module_ctor) and GCC give them: GCC's
		# are _sub_I_/_sub_D_ with the sanitizer's priority (65535 for the
		# kernel's address sanitizer, 00099 in user space and for the thread
		# sanitizer), which alone do not tell its address and thread
		# sanitizers apart, so they count only in an object calling that
		# sanitizer's runtime.  A C++ static initialiser is
		# _GLOBAL__sub_I_<file>.
		case "$2" in
		address | kasan)
			clang_re='^(hw)?asan\.module_[cd]tor$' gcc_re='^_sub_[ID]_(65535|00099)_[0-9]+$'
			gcc_rt='__asan_(register_globals|init)' ;;
		thread | kcsan) clang_re='^tsan\.module_[cd]tor$' gcc_re='^_sub_[ID]_00099_[0-9]+$' gcc_rt='__tsan_init' ;;
		memory | kmsan) clang_re='^msan\.module_[cd]tor$' gcc_re='^$' gcc_rt='^$' ;;
		coverage | kcov) clang_re='^sancov\.module_ctor(_[a-z0-9_]+)?$' gcc_re='^$' gcc_rt='^$' ;;
		*) echo "check-module-objects: unknown sanitizer '$2'" >&2; exit 2 ;;
		esac
		sanitizers="$sanitizers
$clang_re $gcc_re $gcc_rt"
		shift 2
		;;
	--symvers) symvers="$symvers $2"; shift 2 ;;
	--glue) glue=$2; shift 2 ;;
	--production) mode=production; shift ;;
	--test-hooks) mode="test"; shift ;;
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

# Fails on every constructor name (one a line, in $2) that is not one of
# the named sanitizers' (the object's symbols in $tmp/symbols).
check_ctors() {
	obj=$1 names=$2 bad=""
	for f in $names; do
		ok=0
		while read -r clang_re gcc_re gcc_rt; do
			[ -n "$clang_re" ] || continue
			if printf '%s\n' "$f" | grep -Eq "$clang_re" ||
				{ printf '%s\n' "$f" | grep -Eq "$gcc_re" && grep -Eq " U $gcc_rt\$" "$tmp/symbols"; }; then
				ok=1
				break
			fi
		done <<EOS
$sanitizers
EOS
		[ $ok -eq 1 ] || bad="$bad $f"
	done
	if [ -n "$bad" ]; then
		fail "$obj: has constructors of static objects:$bad"
	elif [ -z "$names" ]; then
		fail "$obj: has constructors of static objects: (unnamed .init_array entries)"
	fi
}

is_bitcode() {
	# Raw bitcode starts "BC\xc0\xde", the wrapper "\xde\xc0\x17\x0b".
	magic=$(od -An -tx1 -N4 "$1" | tr -d ' \n')
	[ "$magic" = 4243c0de ] || [ "$magic" = dec0170b ]
}

check_elf() {
	obj=$1
	"$readelf" -SW "$obj" >"$tmp/readelf" 2>"$tmp/err" || {
		fail "$obj: $readelf cannot read it: $(head -1 "$tmp/err")"
		return
	}
	sed -n 's/^ *\[ *[0-9]*\] \([^ ]*\) .*/\1/p' "$tmp/readelf" >"$tmp/sections"
	[ -s "$tmp/sections" ] || { fail "$obj: $readelf lists no sections"; return; }
	"$nm" "$obj" >"$tmp/symbols" 2>"$tmp/err" || { fail "$obj: $nm cannot read it: $(head -1 "$tmp/err")"; return; }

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
		# defines must be a sanitizer's.
		check_ctors "$obj" "$(awk '$2 ~ /^[tT]$/ && ($3 ~ /_sub_[ID]_/ || $3 ~ /module_[cd]tor/ || $3 ~ /^_GLOBAL__/) {print $3}' "$tmp/symbols")"
	fi
	check_guards "$obj"
}

# Fails on every guard variable the object defines (the symbols in
# $tmp/symbols, as nm prints them).
check_guards() {
	guards=$(awk 'NF == 3 && $2 !~ /^[Uuw]$/ && $3 ~ /^_ZGV/ {print $3}' "$tmp/symbols" | sort -u | paste -sd' ' -)
	[ -z "$guards" ] ||
		fail "$1: has guard variables of statics with dynamic initialisation (unsynchronised under -fno-threadsafe-statics): $guards"
}

check_bitcode() {
	obj=$1
	"$nm" "$obj" >"$tmp/symbols" 2>"$tmp/err" || {
		fail "$obj: LLVM bitcode that $nm cannot read (give the LLVM nm of the compiler with --nm): $(head -1 "$tmp/err")"
		return
	}
	[ -n "$llvm_dis" ] || { fail "$obj: LLVM bitcode, and no --llvm-dis to read its IR with"; return; }
	"$llvm_dis" -o "$tmp/ir" "$obj" 2>"$tmp/err" || {
		fail "$obj: $llvm_dis cannot read it: $(head -1 "$tmp/err")"
		return
	}
	if grep -Eq ' (__gxx_personality|__cxa_|_Unwind_)' "$tmp/symbols" ||
		grep -Eq '(^| )(personality|landingpad|invoke) ' "$tmp/ir"; then
		fail "$obj: has exception handling or needs the C++ exception runtime"
	fi
	if grep -Eq '^@[^ ]+ = .*thread_local' "$tmp/ir" || grep -q '__tls_get_addr' "$tmp/symbols"; then
		fail "$obj: has thread-local data"
	fi
	# The module's constructor and destructor lists: { priority, function, data }.
	if grep -Eq '^@llvm\.global_[cd]tors = ' "$tmp/ir"; then
		check_ctors "$obj" "$(grep -E '^@llvm\.global_[cd]tors = ' "$tmp/ir" |
			grep -Eo '\{ i32 [0-9]+, [^@,]*@[^ ,}]+' | sed 's/.*@//; s/^"\(.*\)"$/\1/')"
	fi
	check_guards "$obj"
}

for obj in "$@"; do
	if [ ! -f "$obj" ]; then
		fail "$obj: no such object"
	elif is_bitcode "$obj"; then
		check_bitcode "$obj"
	else
		check_elf "$obj"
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
		"$nm" --defined-only "$glue" >"$tmp/glue" || fail "$glue: $nm cannot read it"
		awk '$2 ~ /^[A-Z]$/ {print $3}' "$tmp/glue" >>"$tmp/allowed"
	fi
	sort -u "$tmp/allowed" -o "$tmp/allowed"
	# (An object without symbols, such as the facade check's, is no error;
	# nm says so on its error stream.)
	"$nm" -u "$@" >"$tmp/nm-u" 2>"$tmp/err" || fail "$nm cannot list the undefined symbols: $(head -1 "$tmp/err")"
	awk 'NF == 2 && $1 == "U" {print $2}' "$tmp/nm-u" | sort -u >"$tmp/undefined"
	# The objects' own definitions satisfy each other.
	"$nm" --defined-only "$@" >"$tmp/nm-d" 2>"$tmp/err" || fail "$nm cannot list the defined symbols: $(head -1 "$tmp/err")"
	awk 'NF == 3 && $2 ~ /^[A-Z]$/ {print $3}' "$tmp/nm-d" | sort -u >"$tmp/defined"
	comm -23 "$tmp/undefined" "$tmp/defined" | comm -23 - "$tmp/allowed" >"$tmp/unknown"
	if [ -s "$tmp/unknown" ]; then
		fail "undefined symbols that neither the glue nor any export provides: $(tr '\n' ' ' <"$tmp/unknown")"
	fi

	case "$mode" in
	production)
		for s in ktime_get kthread_create_on_node power_supply_reg_notifier; do
			grep -qx "$s" "$tmp/undefined" || fail "the production build does not call $s directly"
		done
		if "$nm" "$@" ${glue:+"$glue"} 2>"$tmp/err" | grep -Eq ' (qe_test_|qe_world_)'; then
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
