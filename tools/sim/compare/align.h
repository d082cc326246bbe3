/* SPDX-License-Identifier: GPL-2.0-only */
// The alignment of two sequences, as diff makes it: the longest run of
// elements both share in order kept, the rest removed from the first or
// added in the second.  Elements are compared by a key (a hash of a log
// line, a record's time and code); one element more on one side is one
// addition, never a shift of everything after it.
//
// Myers' greedy algorithm, after the common start and end are set aside;
// where it would take too long (many differences in a long stretch), the
// stretch is cut at the elements found exactly once on each side, in the
// same order (patience), and each piece aligned on its own; a piece with
// no such element is taken as removed and added whole.  So the result is
// a shortest edit where that is cheap, and an honest one always: every
// element kept is equal on both sides.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace qe::sim::compare {

// A run of the alignment: `count` elements from a[a_at] and b[b_at] on.
// kSame: equal on both sides; kRemoved: a's only (b_at is where they would
// stand in b); kAdded: b's only.
struct Edit {
	enum class Kind { kSame, kRemoved, kAdded };
	Kind kind;
	std::size_t a_at, b_at, count;

	bool operator==(const Edit &) const = default;
};

// The runs aligning `a` with `b`, in order; adjacent runs differ in kind,
// and a removal comes before the addition it stands beside.
std::vector<Edit> align(std::span<const std::uint64_t> a, std::span<const std::uint64_t> b);

} // namespace qe::sim::compare
