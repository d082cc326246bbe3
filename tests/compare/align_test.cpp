// SPDX-License-Identifier: GPL-2.0-only
// The alignment under the comparison's diffs (tools/sim/compare/align.h):
// every script it makes turns the first sequence into the second keeping
// only equal elements, is as short as the longest common subsequence allows
// where the search is not cut short, and stays valid where it is.
#include <sim/compare/align.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

using qe::sim::compare::align;
using qe::sim::compare::Edit;
using Kind = Edit::Kind;

std::vector<std::uint64_t> keys(const std::string &text)
{
	return {text.begin(), text.end()};
}

// Checks that `edits` turn a into b, kept elements equal, runs in order
// and adjacent runs of different kinds; the number of elements removed and
// added.
std::size_t check_script(const std::vector<std::uint64_t> &a, const std::vector<std::uint64_t> &b,
			 const std::vector<Edit> &edits)
{
	std::size_t i = 0, j = 0, changed = 0;
	for (std::size_t e = 0; e < edits.size(); ++e) {
		const Edit &ed = edits[e];
		EXPECT_GT(ed.count, 0u);
		if (e > 0) {
			EXPECT_NE(edits[e - 1].kind, ed.kind) << "run " << e;
		}
		EXPECT_EQ(ed.a_at, i) << "run " << e;
		EXPECT_EQ(ed.b_at, j) << "run " << e;
		switch (ed.kind) {
		case Kind::kSame:
			for (std::size_t k = 0; k < ed.count; ++k)
				EXPECT_EQ(a.at(i + k), b.at(j + k)) << "kept pair " << i + k << ", " << j + k;
			i += ed.count;
			j += ed.count;
			break;
		case Kind::kRemoved:
			i += ed.count;
			changed += ed.count;
			break;
		case Kind::kAdded:
			// A removal stands before the addition beside it.
			if (e + 1 < edits.size()) {
				EXPECT_NE(edits[e + 1].kind, Kind::kRemoved) << "run " << e;
			}
			j += ed.count;
			changed += ed.count;
			break;
		}
	}
	EXPECT_EQ(i, a.size());
	EXPECT_EQ(j, b.size());
	return changed;
}

// The fewest removals and additions: |a| + |b| - 2 LCS.
std::size_t shortest(const std::vector<std::uint64_t> &a, const std::vector<std::uint64_t> &b)
{
	std::vector<std::vector<std::size_t>> lcs(a.size() + 1, std::vector<std::size_t>(b.size() + 1, 0));
	for (std::size_t i = 1; i <= a.size(); ++i)
		for (std::size_t j = 1; j <= b.size(); ++j)
			lcs[i][j] = a[i - 1] == b[j - 1] ? lcs[i - 1][j - 1] + 1
							 : std::max(lcs[i - 1][j], lcs[i][j - 1]);
	return a.size() + b.size() - 2 * lcs[a.size()][b.size()];
}

struct Case {
	const char *what;
	std::string a, b;
	std::vector<Edit> edits; // empty: only checked as a shortest script
};

TEST(Align, ShortScripts)
{
	const Case cases[] = {
		{"both empty", "", "", {}},
		{"all added", "", "abc", {{Kind::kAdded, 0, 0, 3}}},
		{"all removed", "abc", "", {{Kind::kRemoved, 0, 0, 3}}},
		{"alike", "abcd", "abcd", {{Kind::kSame, 0, 0, 4}}},
		{"one line more is one addition, not a shift",
		 "abcdefgh",
		 "abcXdefgh",
		 {{Kind::kSame, 0, 0, 3}, {Kind::kAdded, 3, 3, 1}, {Kind::kSame, 3, 4, 5}}},
		{"one line less",
		 "abcXdefgh",
		 "abcdefgh",
		 {{Kind::kSame, 0, 0, 3}, {Kind::kRemoved, 3, 3, 1}, {Kind::kSame, 4, 3, 5}}},
		{"one line changed: removed, then added",
		 "abcdef",
		 "abcXef",
		 {{Kind::kSame, 0, 0, 3}, {Kind::kRemoved, 3, 3, 1}, {Kind::kAdded, 4, 3, 1}, {Kind::kSame, 4, 4, 2}}},
		{"a repeated line, one of them gone",
		 "xaaay",
		 "xaay",
		 {{Kind::kSame, 0, 0, 3}, {Kind::kRemoved, 3, 3, 1}, {Kind::kSame, 4, 3, 1}}},
		{"at the start and at the end",
		 "Xabc",
		 "abcY",
		 {{Kind::kRemoved, 0, 0, 1}, {Kind::kSame, 1, 0, 3}, {Kind::kAdded, 4, 3, 1}}},
		{"nothing alike", "abc", "xyz", {{Kind::kRemoved, 0, 0, 3}, {Kind::kAdded, 3, 0, 3}}},
		{"interleaved", "abcabba", "cbabac", {}},
		{"moved block", "abcdefgh", "efghabcd", {}},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		const auto a = keys(c.a), b = keys(c.b);
		const std::vector<Edit> edits = align(a, b);
		EXPECT_EQ(check_script(a, b, edits), shortest(a, b));
		if (!c.edits.empty() || c.a.empty() || c.b.empty()) {
			EXPECT_EQ(edits, c.edits);
		}
	}
}

// Random sequences over small alphabets (many repeats), each script checked
// against the shortest one.
TEST(Align, ShortestOnRandomSequences)
{
	std::mt19937 rng(7);
	for (int round = 0; round < 300; ++round) {
		const std::size_t na = rng() % 40, nb = rng() % 40, alphabet = 2 + rng() % 6;
		std::vector<std::uint64_t> a(na), b(nb);
		for (auto &x : a)
			x = rng() % alphabet;
		// b: a edited in a few places, or unrelated.
		if (round % 3 == 0) {
			for (auto &x : b)
				x = rng() % alphabet;
		} else {
			b = a;
			for (int edits = static_cast<int>(rng() % 5); edits > 0; --edits) {
				const std::size_t at = b.empty() ? 0 : rng() % b.size();
				if (rng() % 2 && !b.empty())
					b.erase(b.begin() + static_cast<long>(at));
				else
					b.insert(b.begin() + static_cast<long>(at), rng() % alphabet);
			}
		}
		SCOPED_TRACE(round);
		EXPECT_EQ(check_script(a, b, align(a, b)), shortest(a, b));
	}
}

// Long runs with a few differences far apart: exactly those, however long.
TEST(Align, FewDifferencesInALongRun)
{
	std::vector<std::uint64_t> a(300000);
	for (std::size_t i = 0; i < a.size(); ++i)
		a[i] = i * 2654435761u;
	std::vector<std::uint64_t> b = a;
	b.insert(b.begin() + 1000, 1); // added
	b.erase(b.begin() + 150000);   // removed
	b[250000] = 2;		       // changed: one removed, one added
	EXPECT_EQ(check_script(a, b, align(a, b)), 4u);
}

// Past the search's bound (a long stretch where everything differs, but for
// lines found once on each side): still a valid script, and every line
// found once on each side and in order is kept.
TEST(Align, ManyDifferencesStayValid)
{
	std::mt19937 rng(11);
	std::vector<std::uint64_t> a, b;
	std::vector<std::uint64_t> anchors;
	for (int block = 0; block < 40; ++block) {
		for (int k = 0; k < 200; ++k) {
			a.push_back(rng() % 4); // repeated small values, as repeated log lines
			b.push_back(4 + rng() % 4);
		}
		anchors.push_back(1000 + static_cast<std::uint64_t>(block));
		a.push_back(anchors.back());
		b.push_back(anchors.back());
	}
	const std::vector<Edit> edits = align(a, b);
	check_script(a, b, edits);
	std::size_t kept = 0;
	for (const Edit &e : edits)
		if (e.kind == Kind::kSame)
			for (std::size_t k = 0; k < e.count; ++k)
				kept += std::count(anchors.begin(), anchors.end(), a[e.a_at + k]) > 0;
	EXPECT_EQ(kept, anchors.size());
}

} // namespace
