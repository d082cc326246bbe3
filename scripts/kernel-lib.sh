# SPDX-License-Identifier: GPL-2.0-only
# shellcheck shell=bash
# Shared by kernel-test.sh: the test configurations, installing what they
# need, finding the kernel source, and configuring and building the test
# kernels (cached outside the work tree, keyed by what went into them).
# Sourced, not run.

# Where built kernels are kept between runs.
QE_KCACHE=${QE_KERNEL_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/qe_smart_chg}

# Every configuration, in the order --config all runs them.
QE_CONFIGS=(debug-gcc debug-clang phone kcsan lts-6.1 gki)

# What LLVM= the clang configurations use unless --llvm names another.
QE_LLVM_OVERRIDE=${QE_LLVM_OVERRIDE:-}

qe_log() { printf '[kernel-test] %s\n' "$*" >&2; }
qe_die() {
	printf '[kernel-test] error: %s\n' "$*" >&2
	exit 1
}

# Sets the cfg_* variables of a configuration:
#   cfg_kernel    the kernel version (its Debian linux-source-<version>)
#   cfg_llvm      LLVM= of the build (empty: the cross GCC)
#   cfg_fragment  the config fragment applied on top of allnoconfig
#   cfg_cmdline   what the kernel command line adds
#   cfg_packages  what the configuration needs installed
#   cfg_symbols   how the module's imports are held to kernel/abi_symbol_list
#                 (exact, debug: see kernel-test.sh; empty: not at all)
# (What its C++ objects must carry follows from the kernel's .config.)
# shellcheck disable=SC2034
qe_config() {
	local frags=${QE_FRAGMENTS:-$top/kernel/test/configs}
	cfg_cmdline="" cfg_symbols=""
	case "$1" in
	debug-gcc)
		cfg_kernel=6.12 cfg_llvm="" cfg_fragment=$frags/debug.config
		;;
	debug-clang)
		cfg_kernel=6.12 cfg_llvm=-14 cfg_fragment=$frags/debug.config
		;;
	phone)
		cfg_kernel=6.12 cfg_llvm=-19 cfg_fragment=$frags/phone.config
		cfg_cmdline="module.sig_enforce=1" cfg_symbols=debug
		;;
	kcsan)
		cfg_kernel=6.12 cfg_llvm=-19 cfg_fragment=$frags/kcsan.config
		;;
	lts-6.1)
		cfg_kernel=6.1 cfg_llvm="" cfg_fragment=$frags/debug.config
		;;
	gki)
		cfg_kernel=6.12 cfg_llvm=-19 cfg_fragment=$frags/gki.config
		cfg_cmdline="module.sig_enforce=1" cfg_symbols=exact
		;;
	*) qe_die "unknown configuration '$1' (one of: ${QE_CONFIGS[*]}, all)" ;;
	esac
	if [ -n "$cfg_llvm" ] && [ -n "$QE_LLVM_OVERRIDE" ]; then
		cfg_llvm=$QE_LLVM_OVERRIDE
	fi
	cfg_packages="linux-source-$cfg_kernel"
	case "$cfg_llvm" in
	"") cfg_packages+=" gcc-aarch64-linux-gnu g++-aarch64-linux-gnu" ;;
	-*) cfg_packages+=" clang$cfg_llvm lld$cfg_llvm llvm$cfg_llvm" ;;
	esac
	case "$1" in phone | gki) cfg_packages+=" dwarves" ;; esac
	return 0
}

# make arguments of a toolchain: LLVM=VALUE, or the cross GCC.
qe_make_args() {
	if [ -n "$1" ]; then
		echo "ARCH=arm64 LLVM=$1"
	else
		echo "ARCH=arm64 CROSS_COMPILE=aarch64-linux-gnu-"
	fi
}

# The C compiler of LLVM=VALUE, by the kernel's own rule: a value ending
# in / is the directory of the tools, one starting with - is their suffix,
# 1 is the tools on PATH.
qe_llvm_cc() {
	case "$1" in
	*/) echo "${1}clang" ;;
	-*) echo "clang$1" ;;
	1) echo clang ;;
	*) qe_die "LLVM=$1: neither a directory ending in /, a -suffix, nor 1" ;;
	esac
}

# Another tool of LLVM=VALUE (ld.lld, llvm-nm, ...), by the same rule.
qe_llvm_tool() { # value tool
	case "$1" in
	*/) echo "$1$2" ;;
	-*) echo "$2$1" ;;
	*) echo "$2" ;;
	esac
}

qe_toolchain_id() {
	local cc
	if [ -n "$1" ]; then
		cc=$(qe_llvm_cc "$1")
		"$cc" --version | head -1
		"$(qe_llvm_tool "$1" ld.lld)" --version | head -1
	else
		aarch64-linux-gnu-gcc --version | head -1
	fi
}

# The one package installer (qe_install_packages), shared with the host build.
# shellcheck source=scripts/deps.sh
. "$(dirname "${BASH_SOURCE[0]}")/deps.sh"

# Runs the rest of the arguments holding an exclusive lock on a file of the
# cache: two runs sharing the cache wait for each other, never build the
# same tree at once.
qe_locked() {
	local lock=$1
	shift
	mkdir -p "$(dirname "$lock")"
	(
		flock 9
		"$@"
	) 9>"$lock"
}

# Unpacks Debian's source of a kernel version once per package version
# (into a temporary directory renamed into place when complete); prints
# its path.
qe_kernel_source() {
	local kver=$1 pkg version dir
	pkg=linux-source-$kver
	version=$(dpkg-query -W -f='${Version}' "$pkg" 2>/dev/null) || qe_die "$pkg is not installed"
	dir=$QE_KCACHE/src/$kver-$version
	if [ ! -f "$dir/.unpacked" ]; then
		qe_locked "$QE_KCACHE/src/$kver.lock" qe_unpack_source "$kver" "$dir" >&2 || exit 1
	fi
	echo "$dir"
}

qe_unpack_source() {
	local kver=$1 dir=$2 tmp
	[ -f "$dir/.unpacked" ] && return 0
	qe_log "unpacking linux-source-$kver"
	tmp=$dir.tmp.$$
	rm -rf "$tmp" "$dir"
	mkdir -p "$tmp"
	tar -xf "/usr/src/linux-source-$kver.tar.xz" -C "$tmp" --strip-components=1 || return 1
	touch "$tmp/.unpacked"
	mv "$tmp" "$dir"
}

# Every CONFIG_X=y of the fragment must be in .config, every =n absent.
qe_check_config() {
	local fragment=$1 config=$2 line name want missing=()
	while IFS= read -r line; do
		case "$line" in CONFIG_*=*) ;; *) continue ;; esac
		name=${line%%=*}
		want=${line#*=}
		if [ "$want" = n ]; then
			grep -qx "$name=y" "$config" && missing+=("$name (wanted off)")
		else
			grep -qx "$name=$want" "$config" || missing+=("$name")
		fi
	done <"$fragment"
	[ ${#missing[@]} -eq 0 ] || {
		qe_log "options of $fragment not in $config: ${missing[*]}"
		return 1
	}
}

# The cached build directory of a configuration (whether built or not).
qe_kernel_dir() {
	local name=$1 key
	qe_config "$name"
	key=$( {
		dpkg-query -W -f='${Version}\n' "linux-source-$cfg_kernel"
		qe_toolchain_id "$cfg_llvm"
		qe_make_args "$cfg_llvm"
		cat "$cfg_fragment"
		echo "recipe 2"
	} | sha256sum | cut -c1-16)
	echo "$QE_KCACHE/kernel/$name-$key"
}

# Configures and builds the kernel of a configuration unless the cache has
# it; prints the build directory (Image in arch/arm64/boot/, ready for
# out-of-tree modules).  The build happens in a temporary directory renamed
# into place only when complete, under the configuration's lock.
qe_kernel_build() {
	local name=$1 out
	out=$(qe_kernel_dir "$name")
	if [ ! -f "$out/.built" ]; then
		qe_locked "$QE_KCACHE/kernel/$name.lock" qe_kernel_build_locked "$name" "$out" >&2 || return 1
	fi
	echo "$out"
}

qe_kernel_build_locked() {
	local name=$1 out=$2 src tmp args
	[ -f "$out/.built" ] && return 0
	qe_config "$name"
	src=$(qe_kernel_source "$cfg_kernel")
	args=$(qe_make_args "$cfg_llvm")
	tmp=$out.tmp
	qe_log "$name: building the kernel (Linux $cfg_kernel, $args) in $out, cached for later runs"
	rm -rf "$tmp"
	mkdir -p "$tmp"
	# shellcheck disable=SC2086
	{
		make -s -C "$src" O="$tmp" $args allnoconfig &&
			"$src/scripts/kconfig/merge_config.sh" -m -O "$tmp" "$tmp/.config" "$cfg_fragment" >/dev/null &&
			make -s -C "$src" O="$tmp" $args olddefconfig
	} >"$tmp/config.log" 2>&1 || {
		qe_log "$name: configuring the kernel failed: see $tmp/config.log"
		return 1
	}
	qe_check_config "$cfg_fragment" "$tmp/.config" || return 1
	# The CPU time of the build is kept beside it (build.time): what a
	# cold cache costs on a machine of fewer cores.
	# shellcheck disable=SC2086
	/usr/bin/time -f '%e s elapsed, %U s user, %S s system' -o "$tmp/build.time" \
		make -s -C "$src" O="$tmp" $args -j"${QE_JOBS:-$(nproc)}" Image modules >"$tmp/build.log" 2>&1 || {
		qe_log "$name: building the kernel failed: see $tmp/build.log"
		return 1
	}
	touch "$tmp/.built"
	rm -rf "$out"
	mv "$tmp" "$out"
}

# Debian's arm64 kmod (modprobe) and the libraries it loads, for the VM's
# initramfs: fetched as Debian 12 packages of the arm64 architecture (added
# to dpkg, and apt's lists updated for it, when missing) and unpacked once
# per set of versions; prints the directory holding the packages' files.
qe_arm64_kmod_packages=(kmod libkmod2 libc6 liblzma5 libssl3 libzstd1)
qe_arm64_kmod() {
	local sudo=() p versions key dir tmp
	[ "$(id -u)" -eq 0 ] || sudo=(sudo)
	if ! dpkg --print-foreign-architectures | grep -qx arm64; then
		qe_log "adding dpkg's arm64 architecture, for the VM's kmod"
		"${sudo[@]}" dpkg --add-architecture arm64 || return 1
	fi
	if ! apt-cache show kmod:arm64 >/dev/null 2>&1; then
		"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq || return 1
	fi
	versions=$(for p in "${qe_arm64_kmod_packages[@]}"; do
		apt-cache show --no-all-versions "$p:arm64" | sed -n "s/^Version: /$p /p"
	done)
	[ "$(wc -l <<<"$versions")" -eq ${#qe_arm64_kmod_packages[@]} ] || {
		qe_log "apt knows no arm64 version of some of ${qe_arm64_kmod_packages[*]}"
		return 1
	}
	key=$(sha256sum <<<"$versions" | cut -c1-16)
	dir=$QE_KCACHE/arm64-kmod/$key
	if [ ! -f "$dir/.unpacked" ]; then
		tmp=$dir.tmp.$$
		rm -rf "$tmp"
		mkdir -p "$tmp/debs"
		(cd "$tmp/debs" && apt-get download "${qe_arm64_kmod_packages[@]/%/:arm64}") >"$tmp/download.log" 2>&1 || {
			qe_log "downloading the arm64 packages failed: see $tmp/download.log"
			return 1
		}
		for p in "$tmp"/debs/*.deb; do
			dpkg-deb -x "$p" "$tmp/root" || return 1
		done
		printf '%s\n' "$versions" >"$tmp/root/.versions"
		touch "$tmp/root/.unpacked"
		rm -rf "$dir"
		mv "$tmp/root" "$dir"
		rm -rf "$tmp"
	fi
	echo "$dir"
}

# The shared libraries an arm64 program of the unpacked tree needs, by
# their DT_NEEDED entries, transitively: one a line, the name it is needed
# by and its file (links resolved), the loader first.
qe_arm64_needed() { # root program
	local root=$1 todo=("$2") seen=" " f lib path d
	echo "ld-linux-aarch64.so.1 $(readlink -f "$root/lib/ld-linux-aarch64.so.1")"
	while [ ${#todo[@]} -gt 0 ]; do
		f=${todo[0]} todo=("${todo[@]:1}")
		for lib in $(readelf -d "$f" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p'); do
			case "$seen" in *" $lib "*) continue ;; esac
			seen+="$lib "
			[ "$lib" = ld-linux-aarch64.so.1 ] && continue
			path=""
			for d in lib/aarch64-linux-gnu usr/lib/aarch64-linux-gnu; do
				[ -e "$root/$d/$lib" ] && path=$(readlink -f "$root/$d/$lib") && break
			done
			[ -n "$path" ] || { qe_log "$lib, needed by $(basename "$f"), is in none of the arm64 packages"; return 1; }
			echo "$lib $path"
			todo+=("$path")
		done
	done
}
