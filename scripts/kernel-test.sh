#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-only
# Builds qe_smart_chg.ko for arm64 from the unchanged sources against each
# test kernel of the matrix, loads it under qemu with the test companions,
# replays every scenario through the real interfaces, and checks the
# kernel's records and log lines against the host simulator's step by step
# (and against the golden files where a scenario has them), plus a clean
# bill: no kernel warning, lockdep, KASAN or data-race report of ours, no
# hung task, no kmemleak leak, a hundred loads and unloads under traffic,
# where the kernel has them suspend and CPU hotplug cycles and every
# allocation of a load failed in turn, nothing left behind.  Each kernel is
# built once and cached ($QE_KERNEL_CACHE, default ~/.cache/qe_smart_chg).
#
# usage: see usage() below, or --help.
set -euo pipefail

usage() {
	cat <<'EOF'
usage: scripts/kernel-test.sh [--config NAME]... [--toolchain gcc|llvm]
                              [--llvm VALUE] [--kdir DIR] [--scenarios DIR]
                              [[--capture-args ARGS] --capture PATH]...

  --config NAME   debug-gcc, debug-clang, phone, kcsan, lts-6.1, gki, or all;
                  may be given more than once (default: debug-gcc,
                  debug-clang, phone)
  --toolchain T   gcc: debug-gcc, llvm: debug-clang
  --llvm VALUE    the clang configurations (and --kdir) use LLVM=VALUE: a
                  directory of the tools ending in /, or a -suffix
  --kdir DIR      a configured and built arm64 kernel tree of your own, in
                  place of the matrix: builds and checks the module there,
                  and boots its Image when it can run on qemu's virt machine
  --scenarios DIR the scenarios (*.scn) to replay, in place of the default set
  --capture PATH  a capture to replay, in place of the default set (with
                  --scenarios, beside it): a file or a directory of
                  captures, replayed with the --capture-args before it, or
                  a directory holding captures.args, which lists its
                  captures and the options of each
  --capture-args ARGS
                  the importer's options of the --capture options after
                  it, as qe-smart-chg-sim takes them with --udev or
                  --healthd without its file, e.g. '--udev --map BAT0=battery'

Each capture is turned into a scenario by the host simulator
(--emit-scenario) and replayed as the scenarios are; a difference names the
capture's file and line.  A capture whose scenario takes more steps than
one VM run takes (QE_VM_MAX_CAPTURE_STEPS, default 20000) is refused.  The
default set: the golden, demo, kernel and shipped scenarios, and the
captures of examples/ (examples/captures.args).

Prints PASS or FAIL per configuration and scenario, per check, then the
totals; results in build/kernel/<configuration>/.  Exit 0 only when all
passed.  QE_VM_APPEND adds to the VM's kernel command line.
EOF
}
# Paths given on the command line are the caller's.
start_dir=$PWD
cd "$(dirname "$0")/.."
top=$PWD
# shellcheck source=scripts/kernel-lib.sh
. scripts/kernel-lib.sh

# What the README's test command runs: the configurations that fit its time.
default_configs=(debug-gcc debug-clang phone)

# The captures to replay, each replayed by qe-smart-chg-sim in a directory
# (capture_dirs) with its path there (capture_paths) and the importer's
# options (capture_opts, words without quoting).
capture_dirs=() capture_paths=() capture_opts=()
# A path of a captures.args line, and a --world file in its options, are
# relative to the file's directory.
add_listed_captures() { # run-dir dir
	local run_dir=$1 dir=${2%/} at path rest word words kept prev n=0
	# The directory's files by their paths from the caller's directory.
	at=$dir/
	[ "$dir" != . ] || at=""
	while read -r path rest || [ -n "$path" ]; do
		case "$path" in "" | "#"*) continue ;; esac
		read -ra words <<<"$rest"
		kept=() prev=""
		for word in "${words[@]}"; do
			case "$prev:$word" in
			--world:/*) ;;
			--world:*) word=$at$word ;;
			*:--world=/*) ;;
			*:--world=*) word=--world=$at${word#--world=} ;;
			esac
			kept+=("$word") prev=$word
		done
		capture_dirs+=("$run_dir") capture_paths+=("$at$path") capture_opts+=("${kept[*]}")
		n=$((n + 1))
	done <"$run_dir/$dir/captures.args"
	[ $n -gt 0 ] || qe_die "$dir/captures.args lists no capture"
}
add_capture() { # run-dir path options
	local run_dir=$1 path=$2 opts=$3
	case "$path" in /*) run_dir=/ ;; esac
	[ -e "$run_dir/$path" ] || qe_die "--capture $path: no such file or directory"
	if [ -f "$run_dir/$path/captures.args" ]; then
		add_listed_captures "$run_dir" "$path"
		return
	fi
	[ -n "$opts" ] || qe_die "--capture $path needs --capture-args before it (the importer's options, e.g. --capture-args --healthd), or a captures.args in its directory"
	capture_dirs+=("$run_dir") capture_paths+=("$path") capture_opts+=("$opts")
}

scenario_dir="" kdir_user="" configs=() capture_args="" any_capture=0
while [ $# -gt 0 ]; do
	case "$1" in
	--scenarios) scenario_dir=${2:?--scenarios needs a directory}; shift 2 ;;
	--capture-args) capture_args=${2?--capture-args needs the importer options}; shift 2 ;;
	--capture)
		add_capture "$start_dir" "${2:?--capture needs a file or directory}" "$capture_args"
		any_capture=1
		shift 2
		;;
	--config)
		case "${2:?--config needs a name}" in
		all) configs+=("${QE_CONFIGS[@]}") ;;
		*) qe_config "$2"; configs+=("$2") ;;
		esac
		shift 2
		;;
	--toolchain)
		case "${2:?--toolchain needs gcc or llvm}" in
		gcc) configs+=(debug-gcc) ;;
		llvm) configs+=(debug-clang) ;;
		*) qe_die "unknown toolchain '$2' (gcc or llvm)" ;;
		esac
		shift 2
		;;
	--llvm) QE_LLVM_OVERRIDE=${2:?--llvm needs a value}; qe_llvm_cc "$2" >/dev/null; shift 2 ;;
	--kdir) kdir_user=$(realpath "${2:?--kdir needs a directory}"); shift 2 ;;
	-h | --help) usage; exit 0 ;;
	*) qe_die "unknown argument '$1' (see --help)" ;;
	esac
done
if [ -n "$kdir_user" ]; then
	[ ${#configs[@]} -eq 0 ] || qe_die "--kdir replaces the matrix: give it without --config or --toolchain"
	if [ ! -f "$kdir_user/.config" ] || [ ! -f "$kdir_user/Module.symvers" ]; then
		qe_die "$kdir_user: not a configured and built kernel tree (no .config or Module.symvers)"
	fi
	grep -qx 'CONFIG_ARM64=y' "$kdir_user/.config" || qe_die "$kdir_user: not an arm64 kernel"
	configs=(kdir)
fi
[ ${#configs[@]} -gt 0 ] || configs=("${default_configs[@]}")
# Each once, in the order given.
mapfile -t configs < <(printf '%s\n' "${configs[@]}" | awk '!seen[$0]++')

# --- What it needs -------------------------------------------------------------
scripts/deps.sh
packages=(qemu-system-arm bc bison flex libssl-dev libelf-dev cpio kmod rsync gcc-aarch64-linux-gnu libc6-dev-arm64-cross)
for c in "${configs[@]}"; do
	[ "$c" = kdir ] && continue
	qe_config "$c"
	read -ra more <<<"$cfg_packages"
	packages+=("${more[@]}")
done
qe_install_packages "${packages[@]}"
# The VM's modprobe: Debian's arm64 kmod.
arm64_kmod=$(qe_arm64_kmod) || qe_die "Debian's arm64 kmod could not be fetched (dpkg --add-architecture arm64; apt-get download kmod:arm64 ...)"

# The host build: the simulator's library behind qe-smart-chg-kcheck.
scripts/build.sh plain none >/dev/null
kcheck=$top/build/plain/tools/kcheck/qe-smart-chg-kcheck
host_module=$top/build/plain/src/qe_smart_chg.so

# --- The scenarios -------------------------------------------------------------
scenarios=() shipped=()
if [ -n "$scenario_dir" ]; then
	[ -d "$scenario_dir" ] || qe_die "$scenario_dir: not a directory"
	for f in "$scenario_dir"/*.scn; do [ -e "$f" ] && scenarios+=("$(realpath "$f")"); done
elif [ $any_capture -eq 0 ]; then
	# The simulator's golden scenarios, its built-in demo, and the kernel
	# set (scenarios that exercise what only a real kernel differs in).
	for f in tests/sim/golden/*.scn tools/sim/scenarios/demo.scn tests/kernel/scenarios/*.scn; do
		[ -e "$f" ] && scenarios+=("$top/$f")
	done
	# The shipped module's own (run without test hooks: no time passes,
	# no fault point).
	for f in tests/kernel/shipped/*.scn; do
		[ -e "$f" ] && scenarios+=("$top/$f") && shipped+=(--shipped "$(basename "$f" .scn)")
	done
	# The captures the README's examples replay.
	add_capture "$top" examples ""
fi
scenario_names=()
for f in "${scenarios[@]}"; do scenario_names+=("$(basename "$f" .scn)"); done

out=$top/build/kernel
mkdir -p "$out"

# --- The captures, as scenarios --------------------------------------------------
# Each capture is replayed by the host simulator, which writes the run as a
# scenario (every step at its time, "# from FILE:LINE" naming the capture's
# line it came from); the scenario is then run as the others are, and a
# difference names the capture's line.  A directory of captures gives a
# scenario per capture.  Each is named after the capture's path, '/' as '_'.
sim=$top/build/plain/tools/sim/qe-smart-chg-sim
# One VM run carries out at most this many steps of one capture, some four
# minutes of VM time: a step took 12 ms under debug-gcc's KASAN and lockdep
# (3021 steps added 36 s to its run), 9 ms under phone.  A longer capture is
# refused, naming the longest part that fits; it is never cut.
max_capture_steps=${QE_VM_MAX_CAPTURE_STEPS:-20000}
# "a/./b//c" -> "a_b_c": a path as one name.
flat_name() {
	local part parts out=""
	IFS=/ read -ra parts <<<"$1"
	for part in "${parts[@]}"; do
		case "$part" in "" | .) continue ;; esac
		out+=${out:+_}$part
	done
	echo "$out"
}
convert_captures() {
	local capdir=$out/captures work i dir sim_args importers word words path shown name f rel steps from other
	# Made in a folder of this run's, each scenario then renamed into place:
	# a run of other configurations at the same time may be reading them.
	work=$capdir/.work-$$
	rm -rf "$work"
	mkdir -p "$work"
	# shellcheck disable=SC2064 # the folder as it is now
	trap "rm -rf '$work'" EXIT
	for i in "${!capture_paths[@]}"; do
		dir=$work/run-$i path=${capture_paths[$i]}
		mkdir -p "$dir"
		read -ra words <<<"${capture_opts[$i]}"
		sim_args=() importers=0
		for word in "${words[@]}"; do
			sim_args+=("$word")
			case "$word" in --udev | --healthd) sim_args+=("$path") importers=$((importers + 1)) ;; esac
		done
		[ $importers -eq 1 ] || qe_die "$path: its options '${capture_opts[$i]}' need --udev or --healthd, once"
		(cd "${capture_dirs[$i]}" && "$sim" "${sim_args[@]}" --emit-scenario "$dir/{path}.scn" \
			--log "$dir/{path}.log" --records "$dir/{path}.jsonl") >"$dir/sim.out" 2>"$dir/sim.err" || {
			cat "$dir/sim.err" >&2
			qe_die "the host simulator could not replay the capture $path (${capture_opts[$i]})"
		}
		while IFS= read -r -d '' f; do
			rel=${f#"$dir/"} rel=${rel%.scn}
			if [ -d "${capture_dirs[$i]}/$path" ]; then
				shown=${path%/}/$rel name=$(flat_name "$path/$rel")
			else
				shown=$path name=$rel
			fi
			for other in "${scenario_names[@]}"; do
				[ "$other" != "$name" ] || qe_die "$shown: a second scenario named '$name'"
			done
			# Too long for one VM run: refused, naming the longest part
			# that fits.
			"$kcheck" plan --out "$f.plan" "$f" 2>"$f.plan.err" || {
				cat "$f.plan.err" >&2
				qe_die "planning the scenario of $shown failed"
			}
			steps=$(grep -c '^step ' "$f.plan" || true)
			if [ "$steps" -gt "$max_capture_steps" ]; then
				# The last input line whose steps all fit: before
				# the one the first step past the bound comes from.
				from=$(awk -v n="$max_capture_steps" '
					FNR == NR { from[FNR] = sub(/^[^#]*# from /, "") ? $0 : ""; next }
					$1 == "step" { at[$2] = from[$4] }
					END { for (i = n - 1; i >= 0 && at[i] == at[n]; i--) ; if (i >= 0) print at[i] }' \
					"$f" "$f.plan")
				qe_die "$shown is too long for one VM run: its replay takes $steps steps, and one VM run takes at most $max_capture_steps of a capture (QE_VM_MAX_CAPTURE_STEPS); the longest part that fits ends at ${from:-its start}"
			fi
			mv "$f" "$capdir/$name.scn"
			scenarios+=("$capdir/$name.scn") scenario_names+=("$name")
		done < <(find "$dir" -name '*.scn' -print0 | sort -z)
	done
	rm -rf "$work"
	trap - EXIT
}
convert_captures
[ ${#scenarios[@]} -gt 0 ] || qe_die "no scenarios (*.scn) or captures to run"

plan=$out/plan.txt
# A scenario that stops at a bad line (the golden set has such on purpose)
# is planned up to that line; what the planner says about it is kept in
# plan.log, shown only when planning fails.
# (Written beside and renamed, as is the VM's init: a run of other
# configurations at the same time may be reading them.)
"$kcheck" plan --out "$plan.$$" "${shipped[@]}" "${scenarios[@]}" 2>"$out/plan.log" || {
	cat "$out/plan.log" >&2
	qe_die "planning the scenarios failed"
}
mv "$plan.$$" "$plan"
plan_steps=$(grep -c '^step ' "$plan" || true)

# The VM's init: static, for arm64.
aarch64-linux-gnu-gcc -static -O2 -Wall -Wextra -Werror -o "$out/qe-vm-run.$$" kernel/test/qe_vm_run.c
mv "$out/qe-vm-run.$$" "$out/qe-vm-run"

# The module's name, dependencies and metadata as declared (the host
# build records them in its module object's .modinfo).
declared_depends=$(tr '\0' '\n' <"$host_module" | sed -n 's/^depends=//p' | head -1)

# --- One configuration ---------------------------------------------------------
# Every check prints one PASS or FAIL line and counts it; nothing a check
# finds ends the run, so every configuration and every scenario is reported.
passed=0 failed=0
result() { # PASS|FAIL what [why]
	if [ "$1" = PASS ]; then
		passed=$((passed + 1))
		echo "PASS $2${3:+: $3}"
	else
		failed=$((failed + 1))
		echo "FAIL $2${3:+: $3}"
	fi
}

# Each scenario reported as not run, and the clean check as failed, when a
# configuration stops before its VM runs.
not_run() { # config why
	local name
	result FAIL "$1 build" "$2"
	for name in "${scenario_names[@]}"; do result FAIL "$1 $name" "not run"; done
	result FAIL "$1 stress" "not run"
	result FAIL "$1 clean" "not run"
}

# Builds the companions, the production and test modules (and the kCFI
# probe when the kernel has kCFI) against a kernel tree.
# shellcheck disable=SC2086
build_modules() { # config kdir dir make-args
	local name=$1 kdir=$2 dir=$3 args=$4 variant mdir hooks
	rm -rf "$dir/companions" "$dir"/module-* "$dir/cfi_probe"
	mkdir -p "$dir"
	rsync -a kernel/companions/ "$dir/companions/"
	make -s -C "$kdir" M="$dir/companions" $args modules >"$dir/companions.log" 2>&1 || {
		tail -20 "$dir/companions.log" >&2
		echo "building the companions failed (see $dir/companions.log)"
		return 1
	}
	build_stand_ins "$kdir" "$dir" "$args" || return 1
	for variant in production test; do
		mdir=$dir/module-$variant hooks=""
		[ "$variant" = test ] && hooks=QE_TEST_HOOKS=1
		mkdir -p "$mdir"
		rsync -a kernel/Kbuild kernel/glue kernel/backend kernel/layout "$mdir/"
		make -s -C "$kdir" M="$mdir" $args QE_TOP="$top" $hooks \
			KBUILD_EXTRA_SYMBOLS="$dir/companions/Module.symvers" modules >"$mdir/build.log" 2>&1 || {
			tail -20 "$mdir/build.log" >&2
			echo "building the $variant module failed (see $mdir/build.log)"
			return 1
		}
		if grep -Eiq 'warning|error' "$mdir/build.log"; then
			grep -Ei 'warning|error' "$mdir/build.log" | head -5 >&2
			echo "the $variant module build is not warning-free (see $mdir/build.log)"
			return 1
		fi
	done
	if grep -qx 'CONFIG_CFI_CLANG=y' "$kdir/.config"; then
		build_cfi_probe "$kdir" "$dir" "$args" || return 1
	fi
	if grep -qx 'CONFIG_MODULE_SIG=y' "$kdir/.config"; then
		sign_modules "$kdir" "$dir"/companions/*.ko "$dir"/stand-ins/*.ko "$dir"/module-*/qe_smart_chg.ko \
			"$dir"/cfi_probe/*.ko || return 1
	fi
}

# The modules the module's soft dependency names ("pre: lc charger"), which a
# phone's vendor tree provides, as stand-ins of the VM's: each only a name
# modprobe can find and load before the module (no init, no exit, so that
# it also unloads).
# shellcheck disable=SC2086
build_stand_ins() { # kdir dir make-args
	local kdir=$1 dir=$2 args=$3 m
	mkdir -p "$dir/stand-ins"
	echo 'obj-m := lc.o charger.o' >"$dir/stand-ins/Kbuild"
	for m in lc charger; do
		cat >"$dir/stand-ins/$m.c" <<-EOF_STAND_IN
			// SPDX-License-Identifier: GPL-2.0-only
			/* The test VM's stand-in for the phone's $m driver. */
			#include <linux/module.h>
			MODULE_DESCRIPTION("stand-in for $m, the module's soft dependency");
			MODULE_LICENSE("GPL");
		EOF_STAND_IN
	done
	make -s -C "$kdir" M="$dir/stand-ins" $args modules >"$dir/stand-ins/build.log" 2>&1 || {
		tail -20 "$dir/stand-ins/build.log" >&2
		echo "building the stand-ins of the soft dependency failed (see $dir/stand-ins/build.log)"
		return 1
	}
}

# The VM's module tree, laid out as a phone's: /lib/modules/<release>/extra/
# holds the production module, the modules it depends on, the stand-ins of
# its soft dependency and the test companions, indexed by the host's depmod
# (kmod reads arm64 modules as any other), which must resolve every symbol
# against the kernel's Module.symvers, versions included (-e -E).  The
# test module shares the production module's name, and the kCFI probes
# belong to no product: they stay outside the tree, loaded by path.
stage_modules() { # kdir dir
	local kdir=$1 dir=$2 release stage extra f warnings
	release=$(cat "$kdir/include/config/kernel.release")
	stage=$dir/stage
	rm -rf "$stage"
	extra=$stage/lib/modules/$release/extra
	mkdir -p "$extra"
	cp "$dir"/companions/*.ko "$dir"/stand-ins/*.ko "$dir/module-production/qe_smart_chg.ko" "$extra/"
	for f in modules.builtin modules.builtin.modinfo modules.order; do
		if [ -f "$kdir/$f" ]; then cp "$kdir/$f" "$stage/lib/modules/$release/"; else : >"$stage/lib/modules/$release/$f"; fi
	done
	warnings=$(depmod -b "$stage" -e -E "$kdir/Module.symvers" "$release" 2>&1) || {
		echo "depmod failed on the VM's module tree: $warnings"
		return 1
	}
	if [ -n "$warnings" ]; then
		echo "depmod: $(head -5 <<<"$warnings" | paste -sd'|')"
		return 1
	fi
	grep -q '^extra/qe_smart_chg.ko: ' "$stage/lib/modules/$release/modules.dep" || {
		echo "depmod's modules.dep has no line of extra/qe_smart_chg.ko"
		return 1
	}
}

# Signs modules as the kernel's modules_install does, with the kernel's key
# (CONFIG_MODULE_SIG_KEY, relative to the build tree) and hash.
sign_modules() { # kdir ko...
	local kdir=$1 hash key ko
	shift
	hash=$(sed -n 's/^CONFIG_MODULE_SIG_HASH="\(.*\)"$/\1/p' "$kdir/.config")
	key=$(sed -n 's/^CONFIG_MODULE_SIG_KEY="\(.*\)"$/\1/p' "$kdir/.config")
	case "$key" in /*) ;; *) key=$kdir/$key ;; esac
	for ko in "$@"; do
		[ -f "$ko" ] || continue
		"$kdir/scripts/sign-file" "$hash" "$key" "$kdir/certs/signing_key.x509" "$ko" || {
			echo "signing $ko failed"
			return 1
		}
	done
}

# The probe's C++ is compiled with the command of the module's own C++ (from
# the .cmd file kbuild keeps beside each object), less its dependency file,
# output and input.
# shellcheck disable=SC2086
build_cfi_probe() { # kdir dir make-args
	local kdir=$1 dir=$2 args=$3 cmdfile cmd
	cmdfile=$(find "$dir/module-production/src" -name '.*.o.cmd' | head -1)
	[ -n "$cmdfile" ] || {
		echo "no .cmd file of a C++ object to take the probe's command from"
		return 1
	}
	cmd=$(sed -n 's/^\(saved\)\{0,1\}cmd_[^ ]* := //p' "$cmdfile" | sed 's/^.*; *//')
	cmd=$(sed -E 's/ -Wp,-MMD,[^ ]+//; s/ -c -o [^ ]+ [^ ]+$//' <<<"$cmd")
	[ -n "$cmd" ] || {
		echo "$cmdfile holds no command"
		return 1
	}
	rsync -a kernel/test/cfi_probe/ "$dir/cfi_probe/"
	printf 'QE_PROBE_CXX := %s\n' "$cmd" >"$dir/cfi_probe/probe.mk"
	make -s -C "$kdir" M="$dir/cfi_probe" $args QE_PROBE_MK="$dir/cfi_probe/probe.mk" modules \
		>"$dir/cfi_probe/build.log" 2>&1 || {
		tail -20 "$dir/cfi_probe/build.log" >&2
		echo "building the kCFI probe failed (see $dir/cfi_probe/build.log)"
		return 1
	}
}

# The symbols the production module imports, held to the list kept in the
# tree (kernel/abi_symbol_list, names only: the CRCs change with the
# kernel's configuration).  "exact" (the product's configuration, which the
# list is taken from): every import is listed and every listed name is
# imported.  "debug": every import is listed or is one that a debug option
# of this kernel brings in place of the product's (qe_debug_imports).
# Prints what is wrong.
symbol_list=$top/kernel/abi_symbol_list
# A debug option and the symbols the module imports only because of it.
qe_debug_imports=(
	"CONFIG_DEBUG_LOCK_ALLOC mutex_lock_nested"
	"CONFIG_DEBUG_ATOMIC_SLEEP __might_sleep"
)
check_symbol_list() { # kdir ko mode
	local kdir=$1 ko=$2 mode=$3 imports listed allowed entry sym
	[ -f "$symbol_list" ] || { echo "no symbol list ($symbol_list)"; return; }
	imports=$(aarch64-linux-gnu-nm -u "$ko" | awk '{print $NF}' | sort -u)
	[ -n "$imports" ] || { echo "the module imports nothing (nm -u $ko)"; return; }
	listed=$(grep -v '^[[:space:]]*\(#\|$\)' "$symbol_list" | sort -u)
	allowed=$listed
	if [ "$mode" = debug ]; then
		for entry in "${qe_debug_imports[@]}"; do
			grep -qx "${entry%% *}=y" "$kdir/.config" || continue
			for sym in ${entry#* }; do allowed+=$'\n'$sym; done
		done
		allowed=$(sort -u <<<"$allowed")
	fi
	sym=$(comm -23 <(echo "$imports") <(echo "$allowed") | paste -sd' ')
	[ -z "$sym" ] || echo "the module imports symbols kernel/abi_symbol_list does not list: $sym (if it is meant to, add each name to the list, one a line, in a commit that says why the module needs it)"
	if [ "$mode" = exact ]; then
		sym=$(comm -13 <(echo "$imports") <(echo "$listed") | paste -sd' ')
		[ -z "$sym" ] || echo "kernel/abi_symbol_list lists symbols the module no longer imports: $sym (take them out in a commit that says so)"
	fi
}

# The production .ko carries the declared metadata; modpost's depends= is
# exactly the declared list.
check_modinfo() { # ko; prints what is wrong
	local ko=$1 got want
	got=$(modinfo -F depends "$ko" | tr ',' '\n' | sort | tr '\n' ',')
	want=$(echo "$declared_depends" | tr ',' '\n' | sort | tr '\n' ',')
	[ "$got" = "$want" ] || echo "depends is '$(modinfo -F depends "$ko")', declared '$declared_depends'"
	[ "$(modinfo -F name "$ko")" = qe_smart_chg ] || echo "the name is '$(modinfo -F name "$ko")'"
	[ "$(modinfo -F license "$ko")" = GPL ] || echo "the licence is '$(modinfo -F license "$ko")'"
	[ "$(modinfo -F description "$ko")" = "QE SMART CHARGE Driver" ] || echo "wrong description"
	[ "$(modinfo -F softdep "$ko")" = "pre: lc charger" ] || echo "the soft dependency is '$(modinfo -F softdep "$ko")'"
}

# The instrumentation options of a compile command (one a line), each with
# the kernel's per-object opt-out that drops it ("-" where there is none):
# KASAN_SANITIZE_<obj>.o := n and the like.
instrumentation_flags() { # .cmd file
	sed -n 's/^\(saved\)\{0,1\}cmd_[^ ]* := //p' "$1" | tr ' ' '\n' | awk '
		/^-fsanitize=kernel-(hw)?address$/ || /^-fasan-shadow-offset=/ { print $0, "KASAN_SANITIZE"; next }
		/^-fsanitize=thread$/ { print $0, "KCSAN_SANITIZE"; next }
		/^-fsanitize=kernel-memory$/ { print $0, "KMSAN_SANITIZE"; next }
		/^-fsanitize-coverage=/ { print $0, "KCOV_INSTRUMENT"; next }
		/^-fsanitize=(kcfi|shadow-call-stack)$/ || /^-mbranch-protection=/ { print $0, "-"; next }
		/^-fsanitize/ { print $0, "UBSAN_SANITIZE" }' | sort -u
}

# Whether the module's Kbuild opts an object (its path from the module's
# directory) out of an instrumentation, as kbuild reads it: VAR_<obj> := n,
# or VAR := n for the whole directory.
opted_out() { # module-dir var object
	[ "$2" != - ] || return 1
	awk -v a="$2_$3" -v b="$2" '
		{ sub(/#.*/, ""); gsub(/[ \t]/, "") }
		{ split($0, kv, /:?=/); if ((kv[1] == a || kv[1] == b) && kv[2] ~ /^n/) found = 1 }
		END { exit !found }' "$1/Kbuild"
}

# Each C++ object against the module's C glue, which kbuild compiled with
# what the configuration gives a C object of this module: every one of the
# glue's instrumentation options is in the object's own command unless the
# Kbuild opts the object out of it, and where an instrumentation marks every
# function (KASAN's and KCSAN's calls, KCOV's, kCFI's type hashes) the
# object's code shows it.  Prints "missing ..." naming each object that
# lacks one, "ok ..." otherwise, and "opted-out ..." for each opt-out.
# shellcheck disable=SC2086
check_objects_instrumented() { # kdir module-dir nm dis
	local config=$1/.config mdir=$2 nm=$3 dis=$4 obj rel cmdfile flag var flags want=() lacks ir n=0 defs bad
	cmdfile=$mdir/glue/.qe_glue.o.cmd
	[ -f "$cmdfile" ] || { echo "missing the glue's compile command ($cmdfile)"; return; }
	mapfile -t want < <(instrumentation_flags "$cmdfile")
	while IFS= read -r obj; do
		rel=${obj#"$mdir/"} lacks=()
		cmdfile=$(dirname "$obj")/.$(basename "$obj").cmd
		if [ ! -f "$cmdfile" ]; then
			echo "missing the compile command of $rel ($cmdfile)"
			continue
		fi
		n=$((n + 1))
		flags=$(instrumentation_flags "$cmdfile" | awk '{print $1}')
		for flag in "${want[@]}"; do
			var=${flag#* } flag=${flag%% *}
			if opted_out "$mdir" "$var" "$rel"; then
				echo "opted-out $rel ($var)"
			elif ! grep -qxF -- "$flag" <<<"$flags"; then
				lacks+=("$flag")
			fi
		done
		# The code: only an object that defines a function of its own (not
		# a sanitizer's module constructor) has any.
		ir=""
		if file -b "$obj" | grep -q 'LLVM IR bitcode'; then
			ir=$($dis -o - "$obj")
			defs=$(grep '^define ' <<<"$ir" | grep -Evc '@"?[a-z]*\.module_[cd]tor' || true)
		else
			defs=$($nm --defined-only "$obj" | awk '$2 ~ /^[Tt]$/ && $3 !~ /module_[cd]tor$|^_sub_[ID]_/' | wc -l)
		fi
		if [ "$defs" -gt 0 ]; then
			on_object() { grep -q -- "$1" <<<"$(printf '%s\n' "$flags")"; }
			calls() { # symbol-prefix
				if [ -n "$ir" ]; then grep -q "@$1" <<<"$ir"; else $nm -u "$obj" | grep -q " $1"; fi
			}
			if on CONFIG_KASAN_GENERIC && on_object -fsanitize=kernel-address && ! calls __asan_; then
				lacks+=("KASAN's __asan_ calls")
			fi
			if on CONFIG_KCSAN && on_object -fsanitize=thread && ! calls __tsan_; then
				lacks+=("KCSAN's __tsan_ calls")
			fi
			if on CONFIG_KCOV && on_object -fsanitize-coverage && ! calls __sanitizer_cov_trace_pc; then
				lacks+=("KCOV's __sanitizer_cov_trace_pc calls")
			fi
			if on CONFIG_CFI_CLANG && [ -n "$ir" ]; then
				bad=$(grep '^define ' <<<"$ir" | grep -v '!kcfi_type' | grep -o '@[^(]*' | head -3 | paste -sd' ') || true
				[ -z "$bad" ] || lacks+=("kCFI type hashes (!kcfi_type) on $bad")
			fi
		fi
		if [ ${#lacks[@]} -gt 0 ]; then
			echo "missing in $rel: $(printf '%s, ' "${lacks[@]}" | sed 's/, $//')"
		fi
	done < <(find "$mdir/src" "$mdir/kernel" -name '*.o' | sort)
	if [ $n -eq 0 ]; then
		echo "missing the C++ objects (none under $mdir/src)"
	elif [ ${#want[@]} -gt 0 ]; then
		echo "ok the glue's $(awk '{print $1}' <<<"$(printf '%s\n' "${want[@]}")" | paste -sd' ') on each of the $n C++ objects"
	fi
}

# The instrumentation the kernel's configuration gives a C object, found in
# every C++ object (check_objects_instrumented) and in the linked module's
# C++ functions; prints "ok WHAT", "missing WHAT" or "opted-out OBJECT (VAR)".
# shellcheck disable=SC2086
check_instrumentation() { # kdir module-dir llvm
	local kdir=$1 mdir=$2 llvm=$3 config=$1/.config objs nm objdump dis ko=$2/qe_smart_chg.ko
	local syms code ir="" cxx_code
	objs=$(find "$mdir/src" -name '*.o' | sort)
	if [ -z "$objs" ]; then
		echo "missing the C++ objects (none under $mdir/src)"
		return
	fi
	if [ -n "$llvm" ]; then
		nm=$(qe_llvm_tool "$llvm" llvm-nm) objdump=$(qe_llvm_tool "$llvm" llvm-objdump) dis=$(qe_llvm_tool "$llvm" llvm-dis)
	else
		nm=aarch64-linux-gnu-nm objdump=aarch64-linux-gnu-objdump dis=""
	fi
	# Undefined symbols the C++ objects call, their code, and (bitcode) IR.
	syms=$($nm -u $objs 2>/dev/null | awk '{print $NF}' | sort -u)
	if file -b $objs | grep -q 'LLVM IR bitcode'; then
		ir=$(for o in $objs; do $dis -o - "$o"; done)
	fi
	# The C++ functions of the linked module (mangled names), disassembled.
	code=$($objdump -d --no-show-raw-insn "$ko")
	cxx_code=$(awk '/^[0-9a-f]+ <_Z/ {on=1; print; next} /^[0-9a-f]+ </ {on=0} on' <<<"$code")
	on() { grep -qx "$1=y" "$config"; }
	found() { if [ -n "$2" ]; then echo "ok $1"; else echo "missing $1"; fi; }
	check_objects_instrumented "$kdir" "$mdir" "$nm" "$dis"
	if on CONFIG_UBSAN_BOUNDS; then
		if on CONFIG_UBSAN_TRAP; then
			found "UBSAN bounds traps (brk #0x55xx)" "$(grep -Em1 'brk[[:space:]]+#0x55' <<<"$cxx_code")"
		else
			found "UBSAN bounds (__ubsan_handle_out_of_bounds)" "$(grep -m1 '__ubsan_handle_out_of_bounds' <<<"$syms$cxx_code")"
		fi
	fi
	if on CONFIG_KCOV; then
		found "KCOV (__sanitizer_cov_trace_pc)" "$(grep -m1 '__sanitizer_cov_trace_pc' <<<"$syms")"
	fi
	if on CONFIG_CFI_CLANG; then
		# Type hashes: on each C++ function in bitcode, or the kCFI
		# check sequence (brk #0x8xxx) at the C++ indirect calls.
		if [ -n "$ir" ]; then
			found "kCFI type hashes (!kcfi_type)" "$(grep -m1 '^define .*!kcfi_type' <<<"$ir")"
		else
			found "kCFI checks (brk #0x8xxx)" "$(grep -Em1 'brk[[:space:]]+#0x8[0-9a-f]{3}$' <<<"$cxx_code")"
		fi
	fi
	if on CONFIG_ARM64_BTI_KERNEL; then
		found "BTI landing pads (bti c)" "$(grep -Em1 '[[:space:]]bti[[:space:]]+c' <<<"$cxx_code")"
	fi
	if on CONFIG_SHADOW_CALL_STACK; then
		found "shadow call stack (x30 pushed on x18)" "$(grep -Em1 'str[[:space:]]+x30, \[x18\], #(0x)?8' <<<"$cxx_code")"
	fi
	if on CONFIG_LTO_CLANG_THIN; then
		found "ThinLTO (bitcode objects)" "$ir"
	fi
	if on CONFIG_DEBUG_INFO_BTF_MODULES; then
		found "BTF of the module (.BTF section)" "$(readelf -S "$ko" | grep -m1 '\.BTF')"
	fi
	if on CONFIG_MODULE_SIG; then
		found "module signature" "$(modinfo -F sig_id "$ko")"
	fi
}

# The kCFI controls: the probes' C++ objects carry kCFI (type hashes on
# each function in bitcode, the option in their command otherwise), and each
# probe's wrong-type call trapped, the call-site probe's in its C++ function
# (the kernel's oops for it is at emergency level and so on the console; the
# loading process dies in it).  Prints what is wrong.
check_cfi_controls() { # dir llvm console
	local dir=$1 llvm=$2 console=$3 obj ir probe part
	for obj in "$dir"/cfi_probe/qe_cfi_probe_cb.o "$dir"/cfi_probe/qe_cfi_call_cxx.o; do
		if file -b "$obj" | grep -q 'LLVM IR bitcode'; then
			ir=$("$(qe_llvm_tool "$llvm" llvm-dis)" -o - "$obj")
			if ! grep -q '^define ' <<<"$ir" || grep '^define ' <<<"$ir" | grep -qv '!kcfi_type'; then
				echo "$(basename "$obj"): a C++ function without a kCFI type hash (!kcfi_type)"
			fi
		elif ! grep -q -- ' -fsanitize=kcfi ' "$(dirname "$obj")/.$(basename "$obj").cmd"; then
			echo "$(basename "$obj"): compiled without -fsanitize=kcfi"
		fi
	done
	for probe in callback call; do
		part=$(awk -v b="@@cfi-probe $probe begin" '$0 == b {on=1; next} /^@@cfi-probe [a-z]+ begin$/ {on=0} on' "$console")
		if [ -z "$part" ]; then
			echo "the VM never ran the $probe probe"
		elif ! grep -q 'Internal error: Oops - CFI' <<<"$part"; then
			echo "the $probe probe's wrong-type call did not trap: $(grep '^@@cfi-probe ' <<<"$part" | tail -1)"
		elif [ $probe = call ] && ! grep -q 'CFI failure at qe_cfi_call_wrong' <<<"$part"; then
			echo "the call probe trapped, but not in its C++ call site: $(grep -m1 -o 'CFI failure at [^ ]*' <<<"$part")"
		fi
	done
}

# The VM's initramfs: the init, the plan, the module tree (stage_modules),
# Debian's arm64 kmod as /sbin/modprobe with the loader and libraries it
# needs, and the test module and kCFI probes in /lib/test/.
pack_initramfs() { # kdir dir kmod-root
	local kdir=$1 dir=$2 kmod=$3 list=$2/initramfs.list f rel name path needed
	needed=$(qe_arm64_needed "$kmod" "$kmod/bin/kmod") || return 1
	{
		echo "dir /dev 0755 0 0"
		echo "nod /dev/console 0600 0 0 c 5 1"
		echo "dir /proc 0755 0 0"
		echo "dir /sys 0755 0 0"
		echo "dir /sbin 0755 0 0"
		echo "dir /lib 0755 0 0"
		echo "dir /lib/aarch64-linux-gnu 0755 0 0"
		echo "dir /lib/test 0755 0 0"
		echo "file /init $out/qe-vm-run 0755 0 0"
		echo "file /plan $plan 0644 0 0"
		echo "file /sbin/kmod $kmod/bin/kmod 0755 0 0"
		echo "slink /sbin/modprobe kmod 0777 0 0"
		while read -r name path; do
			case "$name" in
			ld-linux-*) echo "file /lib/$name $path 0755 0 0" ;;
			*) echo "file /lib/aarch64-linux-gnu/$name $path 0644 0 0" ;;
			esac
		done <<<"$needed"
		(cd "$dir/stage" && find lib -mindepth 1 -type d | sort) | while read -r rel; do
			echo "dir /$rel 0755 0 0"
		done
		(cd "$dir/stage" && find lib -type f | sort) | while read -r rel; do
			echo "file /$rel $dir/stage/$rel 0644 0 0"
		done
		echo "file /lib/test/qe_smart_chg_test.ko $dir/module-test/qe_smart_chg.ko 0644 0 0"
		for f in "$dir"/cfi_probe/qe_cfi_probe.ko "$dir"/cfi_probe/qe_cfi_call.ko; do
			[ -f "$f" ] && echo "file /lib/test/$(basename "$f") $f 0644 0 0"
		done
	} >"$list"
	"$kdir/usr/gen_init_cpio" "$list" >"$dir/initramfs.cpio"
}

# Whether a kernel tree can boot on qemu's virt machine as the test needs.
virt_bootable() { # kdir; prints why not
	local o
	[ -f "$1/arch/arm64/boot/Image" ] || echo "no arch/arm64/boot/Image"
	for o in SERIAL_AMBA_PL011_CONSOLE BLK_DEV_INITRD DEVTMPFS DEBUG_FS PROC_FS SYSFS MODULE_UNLOAD POWER_SUPPLY; do
		grep -qx "CONFIG_$o=y" "$1/.config" || echo "CONFIG_$o is not set"
	done
}

# Console lines that mean the kernel found a fault.
bad_console='BUG:|WARNING:|Oops|Kernel panic|Internal error|sleeping function called from invalid context|unreferenced object|possible circular locking|possible recursive locking|inconsistent lock state|INFO: |Call trace:|general protection|data-race|UBSAN:|CFI failure'

# The modules whose code makes a KCSAN report ours: the module's and its
# companions' (a module function is printed "name+off/size [module]").
our_modules='qe_smart_chg|kaev|charger_class|qe_world|qe_logtap|qe_stress'

# Takes out of a console (in place) each KCSAN report that is not ours and
# writes those to a file of their own; the others stay for the clean check.
# A report is ours when one of its accesses was made by code of our modules:
# the first frame under an access's line ("read to 0x... by task N on cpu
# N:", or "race at unknown origin, with ...") is a function of one of them.
# A frame of ours deeper in a stack does not count: a race inside printk or
# the timekeeping that the module merely called into is the kernel's (the
# module calls the kernel's _printk itself, so its callers' frames are under
# every printk race it reaches).  A report runs from its "BUG: KCSAN:" line
# to the rule of '=' that ends it.
sort_data_races() { # console not-ours-file
	awk -v ours="\\[($our_modules)\\]" -v other="$2" '
		function text(line) { sub(/^@@[^ ]+ [0-9]+ /, "", line); return line }
		function flush(   i, mine, first) {
			mine = first = 0
			for (i = 1; i <= n; i++) {
				if (first && text(block[i]) ~ /^ +[^ ]/) {
					if (block[i] ~ ours) mine = 1
					first = 0
				}
				if (text(block[i]) ~ / to 0x[0-9a-f]+ of [0-9]+ bytes by .* on cpu [0-9]+:$/) first = 1
			}
			for (i = 1; i <= n; i++) if (mine) print block[i]; else print block[i] > other
			n = 0
		}
		!inside && text($0) ~ /BUG: KCSAN: / { inside = 1 }
		inside { block[++n] = $0; if (text($0) ~ /^=+$/) { flush(); inside = 0 }; next }
		{ print }
		END { if (inside) flush() }' "$1" >"$1.sorted"
	[ -f "$2" ] || : >"$2"
	mv "$1.sorted" "$1"
}

# Writes a console without the KCSAN reports qe_logtap's account took in
# (each printed by one task, "@@stress-log PID" lines from a rule of '='
# and "BUG: KCSAN:" to the next rule): the account holds every printk of
# the concurrent run, and a report is no line of the module's.  Whether a
# report is ours is the clean check's business, on the ring's copy.
drop_account_races() { # console out
	awk '
		function text(line) { sub(/^@@stress-log [0-9]+ /, "", line); return line }
		/^@@stress-log [0-9]+ / {
			pid = $2
			if (inside[pid]) { if (text($0) ~ /^=+$/) inside[pid] = 0; next }
			if (pid in rule) {
				held = rule[pid]
				delete rule[pid]
				if (text($0) ~ /^BUG: KCSAN: /) { inside[pid] = 1; next }
				print held
			}
			if (text($0) ~ /^=+$/) { rule[pid] = $0; next }
		}
		{ print }
		END { for (pid in rule) print rule[pid] }' "$1" >"$2"
}

# Takes out of a console (in place) the stack dumps the page allocator and
# vmalloc print for a failure the fault run injected: each "Call trace:" of
# the fault run's log that follows such a report's first line, with no
# other report between.  Any other fault of the run stays.
drop_injected_dumps() { # console
	awk '
		/^@@fault [0-9] / {
			if ($0 ~ /page allocation failure: |vmalloc error: |FAULT_INJECTION: forcing a failure/) { dump = 1 }
			else if (dump && $0 ~ /Call trace:/) { dump = 0; next }
			else if ($0 ~ /BUG:|WARNING:|INFO: |Oops|Internal error/) dump = 0
		}
		{ print }' "$1" >"$1.dropped"
	mv "$1.dropped" "$1"
}

# The VM's run: a bound from the plan (boot, then each step's share,
# then the load loop and kmemleak's wait); qemu is killed past it.
vm_bound() { # config
	local base=240 per_step=3
	case "$1" in debug-* | lts-* | kcsan) per_step=5 ;; esac
	# KCSAN's concurrent runs with the sampling aimed at them: 16 of
	# some 25 s each, 90 s each on a machine loaded with other such runs.
	[ "$1" != kcsan ] || base=$((base + 2400))
	echo $((base + per_step * plan_steps))
}

# Stops the VM (the timeout process of pid) when its console stays silent
# for QE_VM_STALL seconds: every step of the plan prints, and none waits
# longer than qe_world's 10 s, so silence that long is a hang (at boot
# too).  Prints the silence's length when it stopped the VM.
watch_console() { # pid console
	local pid=$1 console=$2 size last_size=-1 last_change stall=${QE_VM_STALL:-180}
	last_change=$(date +%s)
	while kill -0 "$pid" 2>/dev/null; do
		sleep 2
		size=$(stat -c %s "$console" 2>/dev/null || echo 0)
		if [ "$size" != "$last_size" ]; then
			last_size=$size last_change=$(date +%s)
		elif [ $(($(date +%s) - last_change)) -ge "$stall" ]; then
			kill "$pid" 2>/dev/null || true
			echo "$stall"
			return
		fi
	done
}

run_config() { # config
	local name=$1 kdir dir args llvm why start status console bound problems=() n_scen last p stalled not_ours rounds stress_console kernel_has fault_loads="" w i r
	start=$(date +%s)
	dir=$out/$name
	rm -rf "$dir"
	mkdir -p "$dir"
	if [ "$name" = kdir ]; then
		kdir=$kdir_user llvm=$QE_LLVM_OVERRIDE cfg_cmdline="" cfg_symbols=""
	else
		qe_config "$name"
		llvm=$cfg_llvm
		kdir=$(qe_kernel_build "$name") || {
			not_run "$name" "building the kernel failed"
			return
		}
	fi
	args=$(qe_make_args "$llvm")
	why=$(build_modules "$name" "$kdir" "$dir" "$args") || {
		not_run "$name" "$why"
		return
	}
	why=$(check_modinfo "$dir/module-production/qe_smart_chg.ko" | tr '\n' ';')
	if [ -z "$why" ]; then result PASS "$name metadata"; else result FAIL "$name metadata" "${why%;}"; fi
	if [ -n "${cfg_symbols:-}" ]; then
		why=$(check_symbol_list "$kdir" "$dir/module-production/qe_smart_chg.ko" "$cfg_symbols")
		if [ -z "$why" ]; then
			result PASS "$name symbol list" "the module's $(aarch64-linux-gnu-nm -u "$dir/module-production/qe_smart_chg.ko" | awk '{print $NF}' | sort -u | wc -l) imports held to kernel/abi_symbol_list ($cfg_symbols)"
		else
			result FAIL "$name symbol list" "$(paste -sd';' <<<"$why" | sed 's/;/; /g')"
		fi
	fi
	why=$(check_instrumentation "$kdir" "$dir/module-production" "$llvm") || true
	if [ -z "$why" ]; then
		result PASS "$name instrumentation" "nothing to look for in this configuration"
	elif grep -q '^missing ' <<<"$why"; then
		result FAIL "$name instrumentation" "missing: $(sed -n 's/^missing //p' <<<"$why" | paste -sd';' | sed 's/;/; /g')"
	else
		result PASS "$name instrumentation" "found $(sed -n 's/^ok //p' <<<"$why" | paste -sd, | sed 's/,/, /g')$(
			sed -n 's/^opted-out //p' <<<"$why" | sort -u | paste -sd, | sed 's/,/, /g; s/^./; opted out in the Kbuild: &/')"
	fi

	if [ "$name" = kdir ]; then
		why=$(virt_bootable "$kdir" | paste -sd, | sed 's/,/, /g') || true
		if [ -n "$why" ]; then
			qe_log "kdir: not booted under qemu ($why)"
			echo "built and checked only: $kdir does not boot on qemu's virt machine ($why)"
			return
		fi
	fi
	why=$(stage_modules "$kdir" "$dir") || {
		result FAIL "$name build" "$why"
		return
	}
	pack_initramfs "$kdir" "$dir" "$arm64_kmod" || {
		result FAIL "$name build" "packing the initramfs failed"
		return
	}

	bound=$(vm_bound "$name")
	qe_log "$name: booting the VM ($(date +%T), at most $bound s)"
	console=$dir/console.log
	status=0
	timeout "$bound" qemu-system-aarch64 -M virt -cpu max,pauth-impdef=on -smp 2 -m 1G \
		-nographic -nic none -no-reboot -kernel "$kdir/arch/arm64/boot/Image" \
		-initrd "$dir/initramfs.cpio" \
		-append "console=ttyAMA0 rdinit=/init loglevel=1 panic=-1 printk.devkmsg=on log_buf_len=4M $cfg_cmdline ${QE_VM_APPEND:-}" \
		</dev/null >"$console" 2>&1 &
	stalled=$(watch_console $! "$console")
	wait $! || status=$?
	tr -d '\r' <"$console" >"$console.tmp" && mv "$console.tmp" "$console"
	if [ -n "$stalled" ]; then
		problems+=("the VM printed nothing for $stalled s and was stopped")
	else
		case $status in
		0) ;;
		124) problems+=("the VM ran past its bound of $bound s and was stopped") ;;
		*) problems+=("qemu exited with status $status") ;;
		esac
	fi

	# The scenarios: one line each, whatever the console holds.
	set +e
	"$kcheck" compare --console "$console" --results "$dir/results" --label "$name" \
		--golden "$top/tests/sim/golden" "${scenarios[@]}" \
		>"$dir/compare.txt" 2>"$dir/compare.err"
	set -e
	n_scen=0
	for p in "${scenario_names[@]}"; do
		last=$(awk -v a="PASS $name $p" -v b="FAIL $name $p: " '$0 == a || index($0, b) == 1 { print; exit }' "$dir/compare.txt")
		case "$last" in
		PASS*) result PASS "$name $p" ;;
		FAIL*) result FAIL "$name $p" "${last#*: }" ;;
		*) result FAIL "$name $p" "no result from the comparison: $(head -c 300 "$dir/compare.err" | tr '\n' ' ')" ;;
		esac
		n_scen=$((n_scen + 1))
	done

	# The concurrent run: the threads' calls, the log lines with the
	# thread that printed them and the records, held to the host stress
	# test's rules by its checker.
	stress_console=$console
	if grep -qx 'CONFIG_KCSAN=y' "$kdir/.config"; then
		stress_console=$dir/console.stress
		drop_account_races "$console" "$stress_console"
	fi
	set +e
	why=$("$kcheck" stress --console "$stress_console" --label "$name" 2>&1)
	set -e
	last=$(grep -m1 -E "^(PASS|FAIL) $name stress" <<<"$why") || true
	case "$last" in
	PASS*) result PASS "$name stress" "${last#*: }" ;;
	FAIL*) result FAIL "$name stress" "${last#*: }" ;;
	*) result FAIL "$name stress" "no result from the checker: $(head -c 300 <<<"$why" | tr '\n' ' ')" ;;
	esac

	# The kCFI negative controls (only where the kernel has kCFI).
	if [ -f "$dir/cfi_probe/qe_cfi_probe.ko" ]; then
		why=$(check_cfi_controls "$dir" "$llvm" "$console")
		if [ -z "$why" ]; then
			result PASS "$name kCFI control" "the probes' C++ carries type hashes; a C call of a C++ callback of the wrong type and a C++ call through a pointer of the wrong type both trapped ($(
				grep -o 'CFI failure at [^ ]*' "$console" | paste -sd, | sed 's/,/, /g'))"
		else
			result FAIL "$name kCFI control" "$(paste -sd';' <<<"$why" | sed 's/;/; /g')"
		fi
	fi

	# The clean checks, over the console up to the probe (its oops is
	# wanted); the VM's end comes after it.
	if ! grep -q '^@@done ' "$console"; then
		last=$(grep -E '^@@(scenario|step|concurrent|loop [0-9]+$|remains|kmemleak-scanned)' "$console" | tail -2 | paste -sd' ') || true
		problems+=("the VM stopped early (last seen: ${last:-nothing of the plan}; console ends: $(grep -v '^@@' "$console" | tail -3 | paste -sd'|'))")
	elif ! grep -q '^@@done failures=0$' "$console"; then
		problems+=("the VM reported errors: $(grep -m3 '^@@error' "$console" | paste -sd'|')")
	fi
	# A wedged task, named by the hung-task detector (which then panics
	# the VM, before the console's silence would stop it).
	if grep -q 'blocked for more than [0-9]* seconds' "$console"; then
		problems+=("a task hung: $(grep -o 'task [^ ]* blocked for more than [0-9]* seconds' "$console" | sort -u | head -3 | paste -sd'|')")
	fi
	sed '/^@@cfi-probe begin$/,$d' "$console" >"$dir/console.clean"
	console=$dir/console.clean
	if grep -qx 'CONFIG_KCSAN=y' "$kdir/.config"; then
		sort_data_races "$console" "$dir/kcsan-not-ours.txt"
		# Every one of the concurrent runs with the sampling aimed at them.
		rounds=$(sed -n 's/^@@race-rounds \([0-9]*\) .*/\1/p' "$console")
		if [ -z "$rounds" ] || [ "$(grep -c '^@@race-round [0-9]* [0-9]* s$' "$console")" != "$rounds" ]; then
			problems+=("the concurrent runs under KCSAN's aimed sampling did not all run ($(grep -c '^@@race-round [0-9]* [0-9]* s$' "$console") of ${rounds:-none})")
		fi
		if grep -q 'BUG: KCSAN: ' "$console"; then
			problems+=("KCSAN data races in the module or its companions: $(grep -o 'BUG: KCSAN: .*' "$console" | sort | uniq -c | head -3 | sed 's/^ *//' | paste -sd'|')")
		fi
		if [ -s "$dir/kcsan-not-ours.txt" ]; then
			not_ours=$(grep -c 'BUG: KCSAN: ' "$dir/kcsan-not-ours.txt")
			qe_log "$name: $not_ours KCSAN report(s) wholly inside the kernel, not ours: $(grep -o 'data-race in .*' "$dir/kcsan-not-ours.txt" | sort -u | head -5 | paste -sd';') (see $dir/kcsan-not-ours.txt)"
		fi
	fi
	if grep -qx 'CONFIG_FAILSLAB=y' "$kdir/.config"; then
		drop_injected_dumps "$console"
		# "@@fault loads N whole W inert I refused R": each of the N
		# loads ended one of the three ways.
		fault_loads=$(sed -n 's/^@@fault loads \([1-9][0-9]*\) whole \([0-9]*\) inert \([0-9]*\) refused \([0-9]*\)$/\1 \2 \3 \4/p' "$console")
		if [ -z "$fault_loads" ] || ! grep -q '^@@fault notification [0-9]* pass [1-9][0-9]*$' "$console"; then
			problems+=("the allocation failures were not all injected (last: $(grep '^@@fault [a-z]' "$console" | tail -1))")
		else
			read -r p w i r <<<"$fault_loads"
			[ $((w + i + r)) -eq "$p" ] ||
				problems+=("of the load's $p failed allocations, $w left it whole, $i inert and $r refused: $((w + i + r)) in all")
		fi
	fi
	if grep -qx 'CONFIG_PM_DEBUG=y' "$kdir/.config" && grep -qx 'CONFIG_HOTPLUG_CPU=y' "$kdir/.config"; then
		grep -q '^@@pm suspend 3 hotplug 20$' "$console" ||
			problems+=("the suspend and CPU hotplug cycles did not all complete ($(grep '^@@pm suspend ' "$console" || echo none ran))")
		[ "$(grep -c '^@@pm [0-9] qe_world: resume: battery changed$' "$console")" -ge 3 ] ||
			problems+=("a supply change from the resume path was not made at each resume")
	fi
	if grep -Eq "$bad_console" "$console"; then
		problems+=("the kernel reported faults: $(grep -Em3 "$bad_console" "$console" | paste -sd'|')")
	fi
	grep -q '^@@loop 100$' "$console" || problems+=("the 100 loads and unloads under traffic did not complete")
	grep -q '^@@remains checked$' "$console" || problems+=("the remains were not checked")
	if grep -q '^@@after ' "$console"; then
		problems+=("something still heard a change after the last unload: $(grep -m3 '^@@after ' "$console" | paste -sd'|')")
	fi
	if grep -q '^@@kmemleak ' "$console"; then
		problems+=("kmemleak found leaks: $(grep -m3 '^@@kmemleak ' "$console" | paste -sd'|')")
	fi
	kernel_has=""
	if grep -qx 'CONFIG_DEBUG_KMEMLEAK=y' "$kdir/.config"; then
		grep -q '^@@kmemleak-scanned$' "$console" || problems+=("kmemleak did not scan")
		kernel_has+=", no leak"
	fi
	if grep -qx 'CONFIG_PROVE_LOCKING=y' "$kdir/.config"; then
		grep -q '^@@lockdep debug_locks=1$' "$console" || problems+=("lockdep is off at the end (debug_locks is not 1)")
		kernel_has+=", lockdep on"
	fi
	# Loaded as a phone loads it: modprobe on a bare machine loaded the
	# stand-ins of the soft dependency in order, then the dependencies,
	# then the module.
	grep -q '^@@modprobe checked ' "$console" || problems+=("modprobe's load of the module was not checked")
	if grep -qx 'CONFIG_FUNCTION_TRACER=y' "$kdir/.config"; then
		grep -q '^@@ftrace checked ' "$console" || problems+=("the function tracer's check did not run")
		kernel_has+=", $(sed -n 's/^@@ftrace checked //p' "$console" | head -1)"
	fi
	if [ ${#problems[@]} -eq 0 ]; then
		why="no kernel fault, 100 loads and unloads under traffic"
		grep -q '^@@race-rounds ' "$console" && why+=", $rounds more concurrent runs under aimed sampling"
		grep -q '^@@pm suspend ' "$console" && why+=", 3 suspend-to-idle and 20 CPU hotplug cycles under traffic"
		[ -z "$fault_loads" ] || why+=", each of the load's $(sed -n 's/^@@fault loads \([0-9]*\) whole \([0-9]*\) inert \([0-9]*\) refused \([0-9]*\)$/\1 allocations (loaded whole after \2, inert after \3, refused after \4)/p' "$console"), a notification's first $(sed -n 's/^@@fault notification \([0-9]*\) pass \([0-9]*\)$/\1 and a report pass'"'"'s first \2/p' "$console") failed in turn"
		result PASS "$name clean" "$why, nothing left$kernel_has, $(sed -n 's/^@@modprobe checked //p' "$console" | head -1) ($(($(date +%s) - start)) s)"
	else
		for p in "${problems[@]}"; do result FAIL "$name clean" "$p"; done
	fi
}

# run_config reports every failure as a FAIL line and goes on; it is run
# outside set -e, so that nothing a check's command returns ends the run.
for c in "${configs[@]}"; do
	run_config "$c" || true
done
echo "$passed passed, $failed failed (${configs[*]})"
[ "$failed" -eq 0 ]
