#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-only
# cpack -G DEB from the build tree: the package's name, metadata and
# contents, and its program, unpacked anywhere, running on the module it
# carries with the build tree's output.
# shellcheck source=tests/install/lib.sh
. "$(dirname "$0")/lib.sh"

version=$("$sim" --version | sed -n 's/^qe-smart-chg-sim //p')
arch=$(dpkg --print-architecture)
[ -n "$version" ] || fail "--version names no version"
deb=$scratch/pkg/qe-smart-chg-sim_${version}_${arch}.deb

# CPack stages under the package directory given (-B), not in the build tree.
if ! (cd "$build" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/pkg") >"$scratch/cpack.log" 2>&1; then
	fail "cpack -G DEB failed:"
	show "$scratch/cpack.log"
	for log in "$scratch"/pkg/_CPack_Packages/*/DEB/*.log; do
		[ ! -f "$log" ] || { echo "    $log:" >&2; tail -20 "$log" | sed 's/^/    | /' >&2; }
	done
	finish
fi
if [ ! -f "$deb" ]; then
	# shellcheck disable=SC2012 # the names cpack wrote, for the message only
	fail "cpack made no ${deb##*/}; it made: $(cd "$scratch/pkg" && ls -- *.deb 2>/dev/null | tr '\n' ' ')"
	finish
fi

# The control file.
field()
{
	dpkg-deb -f "$deb" "$1"
}
[ "$(field Package)" = qe-smart-chg-sim ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version), not $version"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture: $(field Architecture), not $arch"
[ "$(field Section)" = devel ] || fail "Section: $(field Section)"
[ "$(field Priority)" = optional ] || fail "Priority: $(field Priority)"
[[ $(field Maintainer) =~ ^[^\<\>]+\ \<[^@\ ]+@[^\ ]+\>$ ]] || fail "Maintainer is not NAME <ADDRESS>: $(field Maintainer)"
[ -n "$(field Installed-Size)" ] || fail "no Installed-Size"
description=$(field Description)
[[ ${description%%$'\n'*} == *qe_smart_chg* ]] || fail "the Description's summary does not name the module: ${description%%$'\n'*}"
[ "$(wc -l <<<"$description")" -gt 1 ] || fail "the Description has no long description"
if awk 'length($0) > 80 { bad = 1 } END { exit !bad }' <<<"$description"; then
	fail "the Description has lines longer than 80 characters"
fi
# Depends: from the program's and libraries' shared objects, each a
# package this system has (so one of Debian's own), never the package's own
# platform library.
depends=$(field Depends)
# shellcheck disable=SC2020 # both separators of a Depends field become line ends
depended=$(tr ',|' '\n\n' <<<"$depends" | sed 's/(.*//' | tr -d ' ' | grep . || true)
for needed in libc6 libstdc++6; do
	grep -qxF "$needed" <<<"$depended" || fail "Depends does not name $needed: $depends"
done
[[ $depends != *qe* ]] || fail "Depends names the package's own library: $depends"
for package in $depended; do
	dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
		fail "Depends names $package, which is not a package installed here"
done

# The contents: owned by root, all under /usr, the files of an install.
dpkg-deb -c "$deb" >"$scratch/contents"
if awk '$2 != "root/root"' "$scratch/contents" | grep -q .; then
	fail "files not owned by root/root:"
	awk '$2 != "root/root"' "$scratch/contents" | sed 's/^/    | /' >&2
fi
if awk '{ print $6 }' "$scratch/contents" | grep -v '^\./usr/' | grep -qvx '\./'; then
	fail "files outside /usr:"
	awk '{ print $6 }' "$scratch/contents" | grep -v '^\./usr/' | grep -vx '\./' | sed 's/^/    | /' >&2
fi
root=$scratch/root
dpkg-deb -x "$deb" "$root"
for file in usr/bin/qe-smart-chg-sim usr/lib/qe-smart-chg-sim/qe_smart_chg.so usr/lib/qe-smart-chg-sim/libqe_host.so \
	usr/share/man/man1/qe-smart-chg-sim.1.gz usr/share/doc/qe-smart-chg-sim/README.md; do
	[ -f "$root/$file" ] || fail "the package has no /$file"
done
for doc in "$source"/docs/*.md; do
	[ -f "$root/usr/share/doc/qe-smart-chg-sim/${doc##*/}" ] || fail "the package has no /usr/share/doc/qe-smart-chg-sim/${doc##*/}"
done
[ ! -x "$root/usr/lib/qe-smart-chg-sim/qe_smart_chg.so" ] || fail "the module object is executable"
if ! gzip -dc "$root/usr/share/man/man1/qe-smart-chg-sim.1.gz" | groff -man -Tutf8 -ww -z 2>"$scratch/groff.err" ||
	[ -s "$scratch/groff.err" ]; then
	fail "the packaged man page does not render cleanly:"
	show "$scratch/groff.err"
fi

# Debian's own checks: the copyright machine-readable, naming the licence
# of the tree's LICENSE; a changelog whose latest entry is this version; no
# maintainer script (the private library folder is no business of ldconfig);
# and lintian reports no error or warning.
doc=$root/usr/share/doc/qe-smart-chg-sim
head -1 "$doc/copyright" | grep -qxF 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
	fail "the copyright file is not machine-readable: $(head -1 "$doc/copyright")"
grep -qx 'License: GPL-2' "$doc/copyright" || fail "the copyright file names no GPL-2 licence"
cmp -s "$source/LICENSE" /usr/share/common-licenses/GPL-2 || fail "LICENSE is not the GPL-2 the copyright file names"
latest=$(gzip -dc "$doc/changelog.gz" | head -1)
[ "$latest" = "qe-smart-chg-sim ($version) unstable; urgency=medium" ] ||
	fail "the changelog's latest entry is not version $version: $latest"
dpkg-deb -e "$deb" "$scratch/control"
for script in preinst postinst prerm postrm triggers; do
	[ ! -e "$scratch/control/$script" ] || fail "the package has a $script: $(tr '\n' ' ' <"$scratch/control/$script")"
done
if ! lintian --fail-on error,warning "$deb" >"$scratch/lintian.out" 2>"$scratch/lintian.err" ||
	grep -q '^[EW]:' "$scratch/lintian.out"; then
	fail "lintian finds fault with the package:"
	show "$scratch/lintian.out"
	show "$scratch/lintian.err"
fi

# The unpacked program, in a bare environment, on the demo and a capture:
# its own module, the build tree's output.
work=$scratch/work
mkdir "$work"
cp "$source/tests/sim/golden/healthd.txt" "$work/"
cd "$work"
for run in demo healthd; do
	args=()
	[ "$run" = demo ] || args=(--healthd healthd.txt)
	plain_run "$scratch/$run.build" env -u QE_SMART_CHG_MODULE "$sim" "${args[@]}"
	mkdir "$scratch/$run.deb"
	plain_run "$scratch/$run.deb" env -i PATH=/usr/bin:/bin LD_DEBUG=files LD_DEBUG_OUTPUT="$scratch/$run.deb/ld" \
		"$root/usr/bin/qe-smart-chg-sim" "${args[@]}"
	[ "$(cat "$scratch/$run.deb/status")" = 0 ] || {
		fail "$run: the unpacked program's exit status is $(cat "$scratch/$run.deb/status")"
		show "$scratch/$run.deb/err"
	}
	same "$run: log" "$scratch/$run.build/out" "$scratch/$run.deb/out"
	same "$run: records and summary" "$scratch/$run.build/err" "$scratch/$run.deb/err"
	expect_loaded "$run" "$scratch/$run.deb" "$root/usr/lib/qe-smart-chg-sim/qe_smart_chg.so"
	expect_own_objects_under "$run" "$scratch/$run.deb" "$root/usr"
done

finish
