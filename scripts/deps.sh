#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-only
# Installs the Debian 12 packages that are missing: the host build's, or the
# ones named.  Other scripts source it and call qe_install_packages with
# their own list.
#
#   scripts/deps.sh            the host build's packages
#   scripts/deps.sh PKG...     the packages named
#   . scripts/deps.sh && qe_install_packages PKG...

# libclang-rt-14-dev: the sanitizer and libFuzzer runtimes of the fuzz build.
# librsvg2-bin: rsvg-convert, which renders the simulator's plots in the tests;
# dpkg-dev and file: the DEB package's dependency list; lintian: the
# package's check; groff-base and man-db: the man page check; shellcheck:
# the scripts' check; parallel: the documented sharding of captures over
# machines; llvm-14 (llvm-nm, llvm-dis) and kmod (depmod, modprobe): the
# kernel build's object and soft-dependency checks run on the host;
# zlib1g-dev and libarchive-dev: the simulator's reading of gzip-compressed
# captures and of a bug report's zip archive, and its gzip-compressed
# traces; tzdata: the zones --tz names, which the tests of local times use;
# nlohmann-json3-dev: the simulator's JSON summary and the tests' reading of
# JSON; python3-jsonschema: the tests' validation of every JSON summary
# against docs/summary.schema.json, with Debian's python3; valgrind:
# bench/instructions.sh's instruction counts (callgrind).
qe_build_packages=(cmake g++ clang clang-format libclang-rt-14-dev make binutils libgtest-dev libgmock-dev
	nlohmann-json3-dev libbenchmark-dev librsvg2-bin dpkg-dev file lintian groff-base man-db shellcheck parallel
	llvm-14 kmod zlib1g-dev libarchive-dev tzdata python3-jsonschema valgrind)
# chromium, nodejs and npm: the browser tests of the HTML report
# (scripts/browser-test.sh; their npm package comes pinned from
# tests/browser/package-lock.json).  Node and npm count as there when their
# commands are: a Node installed another way brings its own npm, which
# Debian's npm package would conflict with.
qe_browser_packages=(chromium)
command -v node >/dev/null 2>&1 || qe_browser_packages+=(nodejs)
command -v npm >/dev/null 2>&1 || qe_browser_packages+=(npm)

# Installs those of the packages named that are not installed yet, with
# apt-get (through sudo when not root); says which on standard error.
# Returns non-zero when they cannot be installed.
qe_install_packages() {
	local p missing=() sudo=()
	for p in "$@"; do
		dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
	done
	[ ${#missing[@]} -eq 0 ] && return 0
	echo "installing: ${missing[*]}" >&2
	if [ "$(id -u)" -ne 0 ]; then
		if ! command -v sudo >/dev/null 2>&1; then
			echo "missing packages ${missing[*]}: run as root or install them" >&2
			return 1
		fi
		sudo=(sudo)
	fi
	"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq &&
		"${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# Run, not sourced.
if [ "${BASH_SOURCE[0]}" = "$0" ]; then
	set -euo pipefail
	case "${1:-}" in
	-h | --help)
		echo "usage: scripts/deps.sh [PKG...]: installs the host build's packages, or those named, if missing"
		exit 0
		;;
	esac
	if [ $# -gt 0 ]; then
		qe_install_packages "$@"
	else
		qe_install_packages "${qe_build_packages[@]}"
	fi
fi
