#!/usr/bin/env bash
# Builds qe_smart_chg.ko for arm64 from the unchanged sources with GCC and
# with clang/LLD, loads it into a debug Linux 6.12 under qemu with the test
# companions, replays every scenario through the real interfaces, and checks
# the kernel's records and log lines against the host simulator's, step by
# step, plus a clean bill: no kernel warning, lockdep report, KASAN report or
# kmemleak leak, a hundred loads and unloads, nothing left behind.
#
# usage: scripts/kernel-test.sh [--scenarios DIR] [--toolchain gcc|llvm]
#
# Results: build/kernel/<toolchain>/results/<scenario>.records and .log (the
# kernel's), .host.records and .host.log (the simulator's), console.log (the
# VM's serial console).  Exit 0 only when every scenario passed and the
# clean checks held.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
. scripts/kernel-lib.sh

scenario_dir=""
toolchains=(gcc llvm)
while [ $# -gt 0 ]; do
	case "$1" in
	--scenarios) scenario_dir=${2:?--scenarios needs a directory}; shift 2 ;;
	--toolchain) toolchains=("${2:?--toolchain needs gcc or llvm}"); shift 2 ;;
	-h | --help) sed -n '2,16p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
	*) qe_die "unknown argument '$1' (see --help)" ;;
	esac
done
for tc in "${toolchains[@]}"; do qe_make_args "$tc" >/dev/null; done

# --- What it needs -------------------------------------------------------------
scripts/deps.sh
kernel_packages=(linux-source-6.12 gcc-aarch64-linux-gnu g++-aarch64-linux-gnu libc6-dev-arm64-cross
	clang-14 lld-14 llvm-14 qemu-system-arm bc bison flex libssl-dev libelf-dev cpio kmod rsync)
missing=()
for p in "${kernel_packages[@]}"; do
	dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
	qe_log "installing: ${missing[*]}"
	sudo=()
	[ "$(id -u)" -eq 0 ] || sudo=(sudo)
	export DEBIAN_FRONTEND=noninteractive
	"${sudo[@]}" apt-get update -qq
	"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The host build: the simulator's library behind qe-smart-chg-kcheck.
scripts/build.sh plain none >/dev/null
kcheck=$top/build/plain/tools/sim/qe-smart-chg-kcheck
host_module=$top/build/plain/src/qe_smart_chg.so

# --- The scenarios -------------------------------------------------------------
scenarios=()
if [ -n "$scenario_dir" ]; then
	[ -d "$scenario_dir" ] || qe_die "$scenario_dir: not a directory"
	for f in "$scenario_dir"/*.scn; do [ -e "$f" ] && scenarios+=("$(realpath "$f")"); done
else
	# The simulator's golden scenarios, its built-in demo, and the kernel
	# set (scenarios that exercise what only a real kernel differs in).
	for f in tests/sim/golden/*.scn tools/sim/scenarios/demo.scn tests/kernel/scenarios/*.scn; do
		[ -e "$f" ] && scenarios+=("$top/$f")
	done
fi
[ ${#scenarios[@]} -gt 0 ] || qe_die "no scenarios (*.scn) to run"

out=$top/build/kernel
mkdir -p "$out"
plan=$out/plan.txt
"$kcheck" plan --out "$plan" "${scenarios[@]}"

# The VM's init: static, for arm64.
aarch64-linux-gnu-gcc -static -O2 -Wall -Wextra -Werror -o "$out/qe-vm-run" kernel/test/qe_vm_run.c

# The module's name, dependencies and metadata as declared (the host
# build records them in its module object's .modinfo).
declared_depends=$(tr '\0' '\n' <"$host_module" | sed -n 's/^depends=//p' | head -1)

# shellcheck disable=SC2086
build_modules() {
	local tc=$1 kdir=$2 dir=$3 args
	args=$(qe_make_args "$tc")
	rm -rf "$dir"
	mkdir -p "$dir"
	rsync -a kernel/companions/ "$dir/companions/"
	make -s -C "$kdir" M="$dir/companions" $args modules >"$dir/companions.log" 2>&1 ||
		{ cat "$dir/companions.log" >&2; qe_die "$tc: building the companions failed"; }
	for variant in production test; do
		local mdir=$dir/module-$variant hooks=""
		[ "$variant" = test ] && hooks=QE_TEST_HOOKS=1
		mkdir -p "$mdir"
		rsync -a kernel/Kbuild kernel/glue kernel/backend kernel/layout "$mdir/"
		make -s -C "$kdir" M="$mdir" $args QE_TOP="$top" $hooks \
			KBUILD_EXTRA_SYMBOLS="$dir/companions/Module.symvers" modules >"$mdir/build.log" 2>&1 ||
			{ cat "$mdir/build.log" >&2; qe_die "$tc: building the $variant module failed"; }
		if grep -Ei 'warning|error' "$mdir/build.log" >&2; then
			qe_die "$tc: the $variant module build is not warning-free"
		fi
	done
}

# The production .ko carries the declared metadata; modpost's depends= is
# exactly the declared list.
check_modinfo() {
	local tc=$1 ko=$2 got want
	got=$(modinfo -F depends "$ko" | tr ',' '\n' | sort | tr '\n' ',')
	want=$(echo "$declared_depends" | tr ',' '\n' | sort | tr '\n' ',')
	[ "$got" = "$want" ] || qe_die "$tc: depends of $ko is '$(modinfo -F depends "$ko")', declared '$declared_depends'"
	[ "$(modinfo -F name "$ko")" = qe_smart_chg ] || qe_die "$tc: $ko has the wrong name"
	[ "$(modinfo -F license "$ko")" = GPL ] || qe_die "$tc: $ko has the wrong licence"
	[ "$(modinfo -F description "$ko")" = "QE SMART CHARGE Driver" ] || qe_die "$tc: $ko has the wrong description"
	[ "$(modinfo -F softdep "$ko")" = "pre: lc charger" ] || qe_die "$tc: $ko has the wrong soft dependency"
}

pack_initramfs() {
	local kdir=$1 dir=$2 list=$2/initramfs.list
	{
		echo "dir /dev 0755 0 0"
		echo "nod /dev/console 0600 0 0 c 5 1"
		echo "dir /proc 0755 0 0"
		echo "dir /sys 0755 0 0"
		echo "dir /lib 0755 0 0"
		echo "dir /lib/modules 0755 0 0"
		echo "file /init $out/qe-vm-run 0755 0 0"
		echo "file /plan $plan 0644 0 0"
		for m in kaev charger_class qe_world; do
			echo "file /lib/modules/$m.ko $dir/companions/$m.ko 0644 0 0"
		done
		echo "file /lib/modules/qe_smart_chg.ko $dir/module-production/qe_smart_chg.ko 0644 0 0"
		echo "file /lib/modules/qe_smart_chg_test.ko $dir/module-test/qe_smart_chg.ko 0644 0 0"
	} >"$list"
	"$kdir/usr/gen_init_cpio" "$list" >"$dir/initramfs.cpio"
}

# Console lines that mean the kernel found a fault.
bad_console='BUG:|WARNING:|Oops|Kernel panic|Internal error|sleeping function called from invalid context|unreferenced object|possible circular locking|possible recursive locking|inconsistent lock state|INFO: |Call trace:|general protection'

passed=0
failed=0
for tc in "${toolchains[@]}"; do
	start=$(date +%s)
	kdir=$(qe_kernel_build "$tc" "$top/kernel/test/qemu.config")
	dir=$out/$tc
	build_modules "$tc" "$kdir" "$dir"
	check_modinfo "$tc" "$dir/module-production/qe_smart_chg.ko"
	pack_initramfs "$kdir" "$dir"

	qe_log "$tc: booting the VM ($(date +%T))"
	console=$dir/console.log
	status=0
	timeout 1800 qemu-system-aarch64 -M virt -cpu max,pauth-impdef=on -smp 2 -m 512M \
		-nographic -nic none -no-reboot -kernel "$kdir/arch/arm64/boot/Image" \
		-initrd "$dir/initramfs.cpio" \
		-append "console=ttyAMA0 rdinit=/init loglevel=1 panic=-1 printk.devkmsg=on" \
		</dev/null >"$console" 2>&1 || status=$?
	tr -d '\r' <"$console" >"$console.tmp" && mv "$console.tmp" "$console"
	[ $status -eq 0 ] || qe_log "$tc: qemu exited with status $status"

	rm -rf "$dir/results"
	mkdir -p "$dir/results"
	set +e
	"$kcheck" compare --console "$console" --results "$dir/results" --label "$tc" "${scenarios[@]}" |
		tee "$dir/compare.txt"
	set -e
	n_pass=$(grep -c '^PASS ' "$dir/compare.txt" || true)
	n_fail=$(grep -c '^FAIL ' "$dir/compare.txt" || true)
	missing_lines=$((${#scenarios[@]} - n_pass - n_fail))
	[ $missing_lines -le 0 ] || n_fail=$((n_fail + missing_lines))

	# The clean checks, over the whole console.
	problems=()
	grep -Eq "$bad_console" "$console" && problems+=("the kernel reported faults: $(grep -Em3 "$bad_console" "$console" | tr '\n' '|')")
	grep -q '^@@done failures=0$' "$console" || problems+=("the VM did not finish cleanly: $(grep -m3 '^@@error' "$console" | tr '\n' '|')")
	grep -q "^@@loop 100$" "$console" || problems+=("the 100 loads and unloads did not complete")
	grep -q '^@@remains checked$' "$console" || problems+=("the remains were not checked")
	grep -q '^@@after ' "$console" && problems+=("something still heard a change after the last unload: $(grep -m3 '^@@after ' "$console" | tr '\n' '|')")
	grep -q '^@@kmemleak ' "$console" && problems+=("kmemleak found leaks: $(grep -m3 '^@@kmemleak ' "$console" | tr '\n' '|')")
	grep -q '^@@kmemleak-scanned$' "$console" || problems+=("kmemleak did not scan")
	grep -q '^@@lockdep debug_locks=1$' "$console" || problems+=("lockdep is off at the end (debug_locks is not 1)")
	if [ ${#problems[@]} -eq 0 ]; then
		echo "PASS $tc clean: no kernel fault, 100 loads and unloads, nothing left, no leak, lockdep on ($(($(date +%s) - start)) s)"
		n_pass=$((n_pass + 1))
	else
		for p in "${problems[@]}"; do echo "FAIL $tc clean: $p"; done
		n_fail=$((n_fail + 1))
	fi
	passed=$((passed + n_pass))
	failed=$((failed + n_fail))
done

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
