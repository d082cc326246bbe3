#!/bin/sh
# SPDX-License-Identifier: GPL-2.0-only
# Checks that a module's soft dependency does what it declares: modprobe
# loads the "pre:" modules before it, in their order, and the "post:" ones
# after it.  A softdep= entry without "pre:" or "post:" is one modprobe
# ignores, and fails here.
#
# The module is staged in a module tree of its own with a stub module for
# each name its soft dependency lists; depmod -b indexes the tree and
# modprobe -d ... --show-depends says what it would load, in order.
#
# usage: check-softdep.sh MODULE
# MODULE: a kernel module (.ko) or the host build's module object; exit 0
# when the soft dependency holds, 1 when not, 77 when kmod's tools (depmod,
# modprobe, modinfo) or objcopy are missing.
set -eu

[ $# -eq 1 ] || { echo "usage: check-softdep.sh MODULE" >&2; exit 2; }
module=$1
[ -f "$module" ] || { echo "check-softdep: $module: no such file" >&2; exit 1; }
PATH=$PATH:/sbin:/usr/sbin
for tool in depmod modprobe modinfo objcopy; do
	command -v "$tool" >/dev/null 2>&1 || { echo "check-softdep: $tool not found (kmod, binutils)" >&2; exit 77; }
done

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT INT TERM
# modinfo takes a path for a module only when it ends in .ko.
cp "$module" "$tmp/module.ko"
softdep=$(modinfo -F softdep "$tmp/module.ko")
[ -n "$softdep" ] || { echo "check-softdep: $module declares no soft dependency" >&2; exit 1; }
case "$softdep" in
pre:* | post:*) ;;
*)
	echo "check-softdep: $module: softdep '$softdep' has neither 'pre:' nor 'post:'; modprobe ignores it" >&2
	exit 1
	;;
esac

# The module's name, and the lists: words after "pre:" up to "post:", and after.
name=$(modinfo -F name "$tmp/module.ko")
[ -n "$name" ] || name=$(basename "$module" | sed 's/\.[^.]*$//')
pre="" post="" list=""
for word in $softdep; do
	case "$word" in
	pre:) list=pre ;;
	post:) list=post ;;
	*) if [ $list = pre ]; then pre="$pre $word"; else post="$post $word"; fi ;;
	esac
done

version=0.0-softdep-check
dir=$tmp/lib/modules/$version/extra
mkdir -p "$dir"
mv "$tmp/module.ko" "$dir/$name.ko"
# A stub: an ELF object whose only section is .modinfo.
for dep in $pre $post; do
	printf 'name=%s\000license=GPL\000' "$dep" >"$tmp/$dep.modinfo"
	objcopy -I binary -O elf64-little --rename-section .data=.modinfo "$tmp/$dep.modinfo" "$dir/$dep.ko"
done
depmod -b "$tmp" "$version" 2>"$tmp/depmod.err" || { cat "$tmp/depmod.err" >&2; exit 1; }
modprobe -d "$tmp" -S "$version" --show-depends "$name" >"$tmp/order" 2>&1 || {
	cat "$tmp/order" >&2
	exit 1
}
# The modules in load order, one a line; what comes before and after the
# module itself (its hard dependencies are not staged here).
sed -n 's|^insmod .*/\([^/]*\)\.ko *$|\1|p' "$tmp/order" >"$tmp/names"
got=$(tr '\n' ' ' <"$tmp/names")
before=$(sed "/^$name\$/,\$d" "$tmp/names" | tr '\n' ' ')
after=$(sed "1,/^$name\$/d" "$tmp/names" | tr '\n' ' ')
words() { for w in "$@"; do printf '%s ' "$w"; done; }
# shellcheck disable=SC2086
want_before=$(words $pre)
# shellcheck disable=SC2086
want_after=$(words $post)
if ! grep -qx "$name" "$tmp/names" || [ "$before" != "$want_before" ] || [ "$after" != "$want_after" ]; then
	echo "check-softdep: $module: softdep '$softdep', but modprobe loads: $got" >&2
	exit 1
fi
echo "check-softdep: $name: modprobe loads $got"
