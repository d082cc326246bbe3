#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-2.0-only
# Every include points down: a file includes only files of its own room or
# of rooms below it, and a CMake target links only targets of its own room
# or below and builds only sources of its room.  The order of the rooms is
# written here, once (the READMEs of src/, tools/sim/ and host/ tell it):
#
#   the tree      include/ < src/ < host/ < tools/ < tests/, bench/, fuzz/,
#                 with host/ and tools/ reaching src/ only through include/
#                 (no src/ include, no target of src/), and nothing below
#                 tests/ including a test's header
#   src/          by file, below
#   tools/        stress/ < sim/replay/ < sim/import/ < sim/output/ <
#                 sim/compare/ < sim/program/ < kcheck/
#   host/src/     the scheduler by file (a header with its source), below
#
# A file of src/ or of the scheduler that is not in its order fails too, so
# a new file is placed before it lands.
#
#   scripts/check-layers.sh [ROOT]   checks the tree at ROOT (default: this
#                                    one); lists each include or link that
#                                    runs back up, fails if any
set -euo pipefail
case "${1:-}" in
-h | --help)
	echo "usage: scripts/check-layers.sh [ROOT]: fails on an include or a CMake link that runs back up between rooms"
	exit 0
	;;
esac
root=${1:-$(dirname "$0")/..}
[ -d "$root/src" ] || { echo "check-layers: $root holds no src/" >&2; exit 2; }
exec python3 - "$root" <<'EOF'
import os, re, sys

root = os.path.abspath(sys.argv[1])

# The module's files, by what each builds on (a path without its extension,
# or a folder's "*").
SRC_ORDER = [
    ["core/qe_dfs_catalogue", "core/qe_dfs_info", "core/qe_dfs_variant"],
    ["core/qe_dfs_chain"],
    ["report/*"],
    ["core/qe_dfs_worker"],
    ["monitor/*"],
    ["module/*"],
]
# The tools' rooms, by folder.
TOOLS_ORDER = [
    ["stress"],
    ["sim/replay"],
    ["sim/import"],
    ["sim/output"],
    ["sim/compare"],
    ["sim/program"],
    ["kcheck"],
]
# The host scheduler's files, a header and its source together.
SCHED_ORDER = [
    ["sched_context", "sched_task"],
    ["sched_policy"],
    ["sched_wake"],
    ["sched_thread"],
    ["sched_call"],
    ["sched_free", "sched_token"],
    ["sched_deterministic", "sched_explore"],
    ["sched"],
]
# The tree's rooms, by top folder; the rooms at the top are peers.
TREE_ORDER = [["include"], ["src"], ["host"], ["tools"], ["tests", "bench", "fuzz"]]
# The rooms whose includes and targets are checked (tests/, bench/ and fuzz/
# build on everything).
CHECKED = {"include", "src", "host", "tools"}
# The rooms above src/ that reach the module only through include/.
THROUGH_INCLUDE = {"host", "tools"}

faults = []


def rel(path):
    return os.path.relpath(path, root)


def level(order, key):
    for i, names in enumerate(order):
        for name in names:
            if name == key or (name.endswith("/*") and key.startswith(name[:-1])):
                return i
    return None


def tree_room(path):
    return path.split("/", 1)[0]


def sources(top):
    for d, dirs, files in os.walk(os.path.join(root, top)):
        dirs[:] = sorted(x for x in dirs if not x.startswith("."))
        for f in sorted(files):
            if f.endswith((".h", ".cpp", ".c")):
                yield rel(os.path.join(d, f))


tests_headers = set()
for f in sources("tests"):
    parts = f.split("/")
    for i in range(1, len(parts)):
        tests_headers.add("/".join(parts[i:]))

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def resolve(includer, name, quoted):
    """The tree's file an include names, or None (a system header, a
    generated one, or a test's by its name alone)."""
    here = os.path.dirname(includer)
    bases = ([here] if quoted else []) + ["include", "src", "tools", "host/include", "host/src"]
    for base in bases:
        p = os.path.normpath(os.path.join(base, name))
        if not p.startswith("..") and os.path.isfile(os.path.join(root, p)):
            return p
    return None


def stem(path, prefix):
    return os.path.splitext(path[len(prefix):])[0]


def tools_room(path):
    p = path[len("tools/"):]
    for names in TOOLS_ORDER:
        for name in names:
            if p.startswith(name + "/"):
                return name
    return None


def check_include(includer, target, line):
    where = "%s:%d" % (includer, line)
    a, b = tree_room(includer), tree_room(target)
    la, lb = level(TREE_ORDER, a), level(TREE_ORDER, b)
    if lb is None or la is None:
        return
    if lb > la:
        faults.append("%s: %s/ includes %s, of %s/ above it" % (where, a, target, b))
        return
    if a in THROUGH_INCLUDE and b == "src":
        faults.append("%s: %s/ includes %s: src/ reached from %s/, not through include/" % (where, a, target, a))
        return
    if a == "src" and b == "src":
        ka, kb = stem(includer, "src/"), stem(target, "src/")
        la, lb = level(SRC_ORDER, ka), level(SRC_ORDER, kb)
        if la is not None and lb is not None and lb > la:
            faults.append("%s: %s includes %s, above it in src/'s order" % (where, includer, target))
    if a == "tools" and b == "tools":
        ra, rb = tools_room(includer), tools_room(target)
        if ra and rb and level(TOOLS_ORDER, rb) > level(TOOLS_ORDER, ra):
            faults.append("%s: tools/%s/ includes %s, of tools/%s/ above it" % (where, ra, target, rb))
    if includer.startswith("host/src/sched") and target.startswith("host/src/sched"):
        ka, kb = stem(includer, "host/src/"), stem(target, "host/src/")
        la, lb = level(SCHED_ORDER, ka), level(SCHED_ORDER, kb)
        if la is not None and lb is not None and lb > la:
            faults.append("%s: %s includes %s, above it in the scheduler's order" % (where, includer, target))


for top in sorted(CHECKED):
    for f in sources(top):
        if top == "src" and level(SRC_ORDER, stem(f, "src/")) is None:
            faults.append("%s: not in src/'s order (scripts/check-layers.sh)" % f)
        if f.startswith("host/src/sched") and level(SCHED_ORDER, stem(f, "host/src/")) is None:
            faults.append("%s: not in the scheduler's order (scripts/check-layers.sh)" % f)
        if top == "tools" and tools_room(f) is None:
            faults.append("%s: in no room of tools/ (scripts/check-layers.sh)" % f)
        with open(os.path.join(root, f), errors="replace") as text:
            for n, line in enumerate(text, 1):
                m = INCLUDE.match(line)
                if not m:
                    continue
                name = m.group(2)
                target = resolve(f, name, m.group(1) == '"')
                if target is not None:
                    check_include(f, target, n)
                elif name in tests_headers:
                    faults.append("%s:%d: %s/ includes %s, a test's header" % (f, n, top, name))

# CMake: the room of a target is the folder of the CMakeLists.txt that
# makes it.
COMMAND = re.compile(r"\b(add_library|add_executable|target_link_libraries)\s*\(([^()]*(?:\([^()]*\)[^()]*)*)\)", re.S)
cmake_files = []
for d, dirs, files in os.walk(root):
    dirs[:] = sorted(x for x in dirs if not x.startswith(".") and not (d == root and x.startswith("build")))
    if "CMakeLists.txt" in files:
        cmake_files.append(rel(os.path.join(d, "CMakeLists.txt")))


def cmake_room(path):
    """The room of a CMakeLists.txt: its top folder, and for tools/ the
    level of its folder there (a library of several rooms, as tools/sim/'s,
    at its lowest)."""
    d = os.path.dirname(path)
    top = tree_room(d) if d else ""
    if top == "tools" and "/" in d:
        folder = d.split("/")[1]
        levels = [i for i, names in enumerate(TOOLS_ORDER) for n in names if n.split("/")[0] == folder]
        return top, min(levels) if levels else None
    return top, None


def strip_comments(text):
    return "\n".join(re.sub(r"#.*", "", line) for line in text.splitlines())


targets = {}
links = []
for cm in cmake_files:
    with open(os.path.join(root, cm)) as text:
        body = strip_comments(text.read())
    for m in COMMAND.finditer(body):
        args = m.group(2).split()
        if not args or "${" in args[0]:
            continue
        line = body.count("\n", 0, m.start()) + 1
        if m.group(1) == "target_link_libraries":
            links.append((cm, line, args[0], args[1:]))
            continue
        targets.setdefault(args[0], cm)
        for a in args[1:]:
            s = re.match(r"\$\{CMAKE_SOURCE_DIR\}/([^\s;]+)", a)
            if s:
                src_room, own = tree_room(s.group(1)), cmake_room(cm)[0]
                if level(TREE_ORDER, src_room) is not None and level(TREE_ORDER, own) is not None and (
                    level(TREE_ORDER, src_room) > level(TREE_ORDER, own)
                    or (own in THROUGH_INCLUDE and src_room == "src")
                ):
                    faults.append("%s:%d: %s of %s/ builds %s, of %s/" % (cm, line, args[0], own, s.group(1), src_room))

for cm, line, name, linked in links:
    if name not in targets:
        continue
    (a, ra) = cmake_room(targets[name])
    if a not in CHECKED:
        continue
    for other in linked:
        if other not in targets:
            continue
        (b, rb) = cmake_room(targets[other])
        la, lb = level(TREE_ORDER, a), level(TREE_ORDER, b)
        if la is None or lb is None:
            continue
        up = lb > la or (a in THROUGH_INCLUDE and b == "src")
        if a == b == "tools" and ra is not None and rb is not None:
            up = rb > ra
        if up:
            why = "src/ reached from %s/" % a if a in THROUGH_INCLUDE and b == "src" else "a room above it"
            faults.append("%s:%d: %s (%s) links %s (%s), %s" % (
                cm, line, name, os.path.dirname(targets[name]), other, os.path.dirname(targets[other]), why))

for fault in faults:
    print("check-layers: " + fault, file=sys.stderr)
sys.exit(1 if faults else 0)
EOF
