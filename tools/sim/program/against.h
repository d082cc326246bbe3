/* SPDX-License-Identifier: GPL-2.0-only */
// Two builds of the module on the same input (--against): the input replayed
// on the module object the run loads otherwise (the base) and on another,
// each build in a child process of its own (the loader takes one copy of the
// module in a process, and a build that crashes takes only its own child
// down), each child writing a transcript of its run (compare/transcript.h)
// that the parent compares (compare/compare.h).
#pragma once

#include <sim/program/batch.h>
#include <sim/program/options.h>

namespace qe::sim {

// One input compared; `names` is what {name} and {path} stand for in
// --diff-json.  Yields the exit status: 0 alike (or differing exactly as
// --expect lists), 3 differing, else the worse of the builds' runs; what
// went wrong is told on standard error.
int run_against(const Options &o, const Placeholders &names);

// Several captures compared, each by a child process of its own, at most
// --jobs at once; each capture's report, then their table, on standard
// output.  Throws a Failure for bad options or inputs, before any run.
int run_against_many(const Options &o);

// --merge-tables: the tables of several comparisons (--table, or their
// standard output) as one, on standard output; the exit status is the worst
// of their rows'.
int merge_tables(const Options &o);

} // namespace qe::sim
