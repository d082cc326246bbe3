# Shared by kernel-test.sh: finding the kernel source, configuring and
# building the test kernels (cached outside the work tree), and the make
# arguments of each toolchain.  Sourced, not run.

# Where built kernels are kept between runs, keyed by what went into them.
QE_KCACHE=${QE_KERNEL_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/qe_smart_chg}

# The Debian package that carries the kernel source, and its tarball.
QE_KSRC_PKG=linux-source-6.12
QE_KSRC_TAR=/usr/src/linux-source-6.12.tar.xz

qe_log() { printf '[kernel-test] %s\n' "$*" >&2; }
qe_die() { printf '[kernel-test] error: %s\n' "$*" >&2; exit 1; }

# make arguments of a toolchain: gcc (the cross GCC) or llvm (clang/LLD 14).
qe_make_args() {
	case "$1" in
	gcc) echo "ARCH=arm64 CROSS_COMPILE=aarch64-linux-gnu-" ;;
	llvm) echo "ARCH=arm64 LLVM=-14" ;;
	*) qe_die "unknown toolchain '$1' (gcc or llvm)" ;;
	esac
}

qe_toolchain_id() {
	case "$1" in
	gcc) aarch64-linux-gnu-gcc --version | head -1 ;;
	llvm) clang-14 --version | head -1; ld.lld-14 --version | head -1 ;;
	esac
}

# Unpacks the kernel source once per package version; prints its path.
qe_kernel_source() {
	local version dir
	version=$(dpkg-query -W -f='${Version}' "$QE_KSRC_PKG" 2>/dev/null) ||
		qe_die "$QE_KSRC_PKG is not installed"
	dir=$QE_KCACHE/src/$version
	if [ ! -f "$dir/.unpacked" ]; then
		qe_log "unpacking $QE_KSRC_PKG $version"
		rm -rf "$dir"
		mkdir -p "$dir"
		tar -xf "$QE_KSRC_TAR" -C "$dir" --strip-components=1
		touch "$dir/.unpacked"
	fi
	echo "$dir"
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
	[ ${#missing[@]} -eq 0 ] || qe_die "options of $fragment not in $config: ${missing[*]}"
}

# Configures and builds the test kernel of a toolchain unless the cache has
# it; prints the build directory (Image in arch/arm64/boot/, ready for
# out-of-tree modules).
qe_kernel_build() {
	local tc=$1 fragment=$2 src key out args
	src=$(qe_kernel_source)
	key=$( {
		dpkg-query -W -f='${Version}\n' "$QE_KSRC_PKG"
		qe_toolchain_id "$tc"
		cat "$fragment"
		echo "recipe 1"
	} | sha256sum | cut -c1-16)
	out=$QE_KCACHE/kernel/$tc-$key
	if [ -f "$out/.built" ]; then
		echo "$out"
		return
	fi
	args=$(qe_make_args "$tc")
	qe_log "building the $tc test kernel in $out (cached for later runs)"
	rm -rf "$out"
	mkdir -p "$out"
	# shellcheck disable=SC2086
	{
		make -s -C "$src" O="$out" $args allnoconfig &&
			"$src/scripts/kconfig/merge_config.sh" -m -O "$out" "$out/.config" "$fragment" >/dev/null &&
			make -s -C "$src" O="$out" $args olddefconfig
	} >"$out/config.log" 2>&1 || qe_die "configuring the $tc kernel failed: see $out/config.log"
	qe_check_config "$fragment" "$out/.config"
	# shellcheck disable=SC2086
	make -s -C "$src" O="$out" $args -j"$(nproc)" Image modules >"$out/build.log" 2>&1 ||
		qe_die "building the $tc kernel failed: see $out/build.log"
	touch "$out/.built"
	echo "$out"
}
