# SPDX-License-Identifier: GPL-2.0-only
# Finds the simulator's examples in Markdown files and man pages: the code
# blocks (fenced, or indented by four spaces; a man page's no-fill blocks)
# that run qe-smart-chg-sim, and those that are scenario texts.  Prints a plan for docs_examples_test.sh, one item a line,
# fields separated by tabs:
#   B FILE LINE   a block begins: the examples after it share a directory
#   R LINE TEXT   a shell line that sets an example up: a heredoc, or cat,
#                 printf, echo, mkdir, cp, touch or ln
#   C LINE TEXT   a simulator command line: an example
#   N LINE TEXT   a scenario text: an example
#   + - TEXT      one more line of the item before (heredocs, scenarios)
# Other lines of a block (building, testing, fuzzing, benchmarking:
# scripts/..., cmake, ctest, make, bench/...; installing) are neither run nor
# examples, and blocks that hold no example are left out.  Needs only POSIX
# awk (mawk).

function squeeze(s)
{
	gsub(/[ \t]+/, " ", s)
	sub(/^ /, "", s)
	sub(/ $/, "", s)
	return s
}

# A line that runs the simulator: its name (or a path ending in it) in a
# command's place, after environment assignments.
function runs_sim(s)
{
	return s ~ /(^|[|;&(][ \t]*)([A-Za-z_][A-Za-z0-9_]*=[^ \t]*[ \t]+)*([^ \t|;&()]*\/)?qe-smart-chg-sim([ \t]|$)/
}

function is_build_line(s)
{
	return s ~ /^[ \t]*(scripts\/|cmake([ \t]|$)|ctest([ \t]|$)|make([ \t]|$)|bench\/)/
}

# A line that makes an example's input files, and nothing else.
function is_setup_line(s)
{
	return s ~ /^[ \t]*(cat|printf|echo|mkdir|cp|touch|ln)([ \t]|$)/
}

# A scenario line: a step or a time, either with a comment, or a comment or
# nothing.
function is_scenario_line(s)
{
	sub(/#.*/, "", s)
	s = squeeze(s)
	if (s == "")
		return 1
	if (s ~ /^[@+][0-9]/) {
		sub(/^[^ ]+ ?/, "", s)
		if (s == "")
			return 1
	}
	return s ~ /^(load|unload|set|change|remove|bm|charger|event|kaev)( |$)/
}

function is_step_line(s)
{
	sub(/#.*/, "", s)
	return squeeze(s) != ""
}

function emit(kind, line, text,    parts, k, n)
{
	n = split(text, parts, "\n")
	printf "%s\t%s\t%s\n", kind, line, parts[1]
	for (k = 2; k <= n; k++)
		printf "+\t-\t%s\n", parts[k]
}

function flush_block(    i, j, s, at, first, items, lines, texts, any_cmd, scenario, steps, term, text)
{
	if (nblk == 0)
		return
	# Backslash-newline continuations make one line of several.
	items = 0
	for (i = 1; i <= nblk; i++) {
		s = blk[i]
		first = blkline[i]
		while (s ~ /\\$/ && i < nblk) {
			sub(/\\$/, "", s)
			i++
			s = s " " blk[i]
		}
		items++
		texts[items] = s
		lines[items] = first
	}

	if (fence_info == "scenario")
		scenario = 1
	else {
		scenario = 1
		steps = 0
		for (i = 1; i <= items; i++) {
			if (!is_scenario_line(texts[i]))
				scenario = 0
			else if (is_step_line(texts[i]))
				steps++
		}
		if (steps == 0)
			scenario = 0
	}
	if (scenario) {
		text = texts[1]
		for (i = 2; i <= items; i++)
			text = text "\n" texts[i]
		printf "B\t%s\t%s\n", FILENAME, lines[1]
		emit("N", lines[1], text)
		nblk = 0
		return
	}

	any_cmd = 0
	for (i = 1; i <= items; i++)
		if (runs_sim(texts[i]) && !is_build_line(texts[i]))
			any_cmd = 1
	if (!any_cmd) {
		nblk = 0
		return
	}
	printf "B\t%s\t%s\n", FILENAME, lines[1]
	for (i = 1; i <= items; i++) {
		s = texts[i]
		if (squeeze(s) == "" || s ~ /^[ \t]*#/ || is_build_line(s))
			continue
		# A heredoc's lines up to its terminator belong to its command.
		text = s
		at = lines[i]
		if (match(s, /<<-?[ \t]*['"]?[A-Za-z_][A-Za-z0-9_]*['"]?/)) {
			term = substr(s, RSTART, RLENGTH)
			sub(/^<<-?[ \t]*['"]?/, "", term)
			sub(/['"]$/, "", term)
			for (j = i + 1; j <= items && squeeze(texts[j]) != term; j++)
				text = text "\n" texts[j]
			if (j <= items)
				text = text "\n" texts[j]
			i = j
		}
		if (runs_sim(s))
			emit("C", at, text)
		else if (is_setup_line(s))
			emit("R", at, text)
	}
	nblk = 0
}

FNR == 1 {
	flush_block()
	in_fence = 0
	in_indent = 0
	in_nofill = 0
	prev_blank = 1
}

# A man page: its no-fill blocks (.nf to .fi), unescaped.
FILENAME ~ /\.[1-9]$/ {
	if ($0 ~ /^\.nf([ \t]|$)/) {
		flush_block()
		in_nofill = 1
		fence_info = ""
	} else if ($0 ~ /^\.fi([ \t]|$)/) {
		flush_block()
		in_nofill = 0
	} else if (in_nofill && $0 !~ /^[.']/) {
		s = $0
		gsub(/\\-/, "-", s)
		gsub(/\\\(aq/, "'", s)
		gsub(/\\&/, "", s)
		gsub(/\\e/, "\\", s)
		nblk++
		blk[nblk] = s
		blkline[nblk] = FNR
	}
	next
}

in_fence {
	if ($0 ~ /^ ? ? ?(```|~~~)[ \t]*$/ && substr(squeeze($0), 1, 3) == fence) {
		flush_block()
		in_fence = 0
		prev_blank = 1
		next
	}
	nblk++
	blk[nblk] = $0
	blkline[nblk] = FNR
	next
}

/^ ? ? ?(```|~~~)/ {
	flush_block()
	in_indent = 0
	in_fence = 1
	fence = substr(squeeze($0), 1, 3)
	fence_info = squeeze(substr(squeeze($0), 4))
	next
}

/^(    |\t)/ && (in_indent || prev_blank) {
	if (!in_indent) {
		in_indent = 1
		fence_info = ""
		pending_blank = 0
	}
	# Blank lines inside an indented block belong to it.
	for (; pending_blank > 0; pending_blank--) {
		nblk++
		blk[nblk] = ""
		blkline[nblk] = FNR - pending_blank
	}
	s = $0
	if (s ~ /^\t/)
		sub(/^\t/, "", s)
	else
		s = substr(s, 5)
	nblk++
	blk[nblk] = s
	blkline[nblk] = FNR
	prev_blank = 0
	next
}

/^[ \t]*$/ {
	if (in_indent)
		pending_blank++
	prev_blank = 1
	next
}

{
	if (in_indent) {
		flush_block()
		in_indent = 0
	}
	pending_blank = 0
	prev_blank = 0
}

END {
	flush_block()
}
