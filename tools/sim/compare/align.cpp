// SPDX-License-Identifier: GPL-2.0-only
// The alignment of two sequences (see align.h).
#include <sim/compare/align.h>

#include <algorithm>
#include <cstdint>

namespace qe::sim::compare {

namespace {

using Keys = std::span<const std::uint64_t>;

// Myers' search is given up past this many differences in one stretch (its
// trace grows with their square) ...
constexpr std::size_t kMaxDifferences = 1024;
// ... or past this many element comparisons per element of the stretch
// (beyond a fixed allowance), so that a long stretch with many differences
// costs a bounded multiple of its length.
constexpr std::size_t kWorkPerElement = 16;
constexpr std::size_t kWorkAllowance = std::size_t{1} << 20;
// Pieces cut inside pieces: deeper than this, a piece is taken whole.
constexpr int kMaxDepth = 64;

class Aligner {
public:
	Aligner(Keys a, Keys b) : a_(a), b_(b) {}

	std::vector<Edit> run()
	{
		stretch(0, a_.size(), 0, b_.size(), 0);
		return std::move(out_);
	}

private:
	void add(Edit::Kind kind, std::size_t a_at, std::size_t b_at, std::size_t count)
	{
		if (count == 0)
			return;
		if (!out_.empty() && out_.back().kind == kind) {
			out_.back().count += count;
			return;
		}
		out_.push_back({kind, a_at, b_at, count});
	}
	void replace(std::size_t a0, std::size_t a1, std::size_t b0, std::size_t b1)
	{
		add(Edit::Kind::kRemoved, a0, b0, a1 - a0);
		add(Edit::Kind::kAdded, a1, b0, b1 - b0);
	}

	// a[a0, a1) against b[b0, b1).
	void stretch(std::size_t a0, std::size_t a1, std::size_t b0, std::size_t b1, int depth)
	{
		std::size_t head = 0;
		while (a0 + head < a1 && b0 + head < b1 && a_[a0 + head] == b_[b0 + head])
			++head;
		add(Edit::Kind::kSame, a0, b0, head);
		a0 += head;
		b0 += head;
		std::size_t tail = 0;
		while (a1 - tail > a0 && b1 - tail > b0 && a_[a1 - tail - 1] == b_[b1 - tail - 1])
			++tail;
		a1 -= tail;
		b1 -= tail;
		if (a0 == a1 || b0 == b1)
			replace(a0, a1, b0, b1);
		else if (!myers(a0, a1, b0, b1) && !(depth < kMaxDepth && patience(a0, a1, b0, b1, depth)))
			replace(a0, a1, b0, b1);
		add(Edit::Kind::kSame, a1, b1, tail);
	}

	// The shortest edit of a[a0, a1) into b[b0, b1), appended; false (and
	// nothing appended) when it is too dear to find.
	bool myers(std::size_t a0, std::size_t a1, std::size_t b0, std::size_t b1)
	{
		const long n = static_cast<long>(a1 - a0), m = static_cast<long>(b1 - b0);
		const long max_d = static_cast<long>(std::min<std::size_t>(kMaxDifferences, a1 - a0 + b1 - b0));
		const std::size_t max_work = kWorkAllowance + kWorkPerElement * (a1 - a0 + b1 - b0);
		// v[k + off]: the furthest x reached on diagonal k (x - y = k).
		const long off = max_d + 1;
		std::vector<long> v(static_cast<std::size_t>(2 * off + 1), 0);
		// trace[d]: v[-d-1 .. d+1] as round d began.
		std::vector<std::vector<long>> trace;
		std::size_t work = 0;
		for (long d = 0; d <= max_d; ++d) {
			trace.emplace_back(v.begin() + (off - d - 1), v.begin() + (off + d + 2));
			for (long k = -d; k <= d; k += 2) {
				long x = (k == -d || (k != d && v[k - 1 + off] < v[k + 1 + off])) ? v[k + 1 + off]
												  : v[k - 1 + off] + 1;
				long y = x - k;
				const long from = x;
				while (x < n && y < m && a_[a0 + x] == b_[b0 + y]) {
					++x;
					++y;
				}
				work += static_cast<std::size_t>(x - from) + 1;
				v[k + off] = x;
				if (x >= n && y >= m) {
					trace_back(trace, a0, b0, n, m);
					return true;
				}
			}
			if (work > max_work)
				return false;
		}
		return false;
	}

	void trace_back(const std::vector<std::vector<long>> &trace, std::size_t a0, std::size_t b0, long n, long m)
	{
		struct Move {
			Edit::Kind kind;
			long x, y, count;
		};
		std::vector<Move> moves; // last first
		long x = n, y = m;
		for (long d = static_cast<long>(trace.size()) - 1; d > 0; --d) {
			const std::vector<long> &v = trace[static_cast<std::size_t>(d)];
			const auto at = [&](long k) { return v[static_cast<std::size_t>(k + d + 1)]; };
			const long k = x - y;
			const bool down = k == -d || (k != d && at(k - 1) < at(k + 1));
			const long prev_k = down ? k + 1 : k - 1;
			const long prev_x = at(prev_k), prev_y = prev_x - prev_k;
			// The diagonal after the move, then the move itself.
			const long mid_x = down ? prev_x : prev_x + 1;
			if (x > mid_x)
				moves.push_back({Edit::Kind::kSame, mid_x, mid_x - k, x - mid_x});
			if (down)
				moves.push_back({Edit::Kind::kAdded, prev_x, prev_y, 1});
			else
				moves.push_back({Edit::Kind::kRemoved, prev_x, prev_y, 1});
			x = prev_x;
			y = prev_y;
		}
		if (x > 0)
			moves.push_back({Edit::Kind::kSame, 0, 0, x});
		for (auto it = moves.rbegin(); it != moves.rend(); ++it)
			add(it->kind, a0 + static_cast<std::size_t>(it->x), b0 + static_cast<std::size_t>(it->y),
			    static_cast<std::size_t>(it->count));
	}

	// Cuts a[a0, a1) and b[b0, b1) at their elements found once on each
	// side, the longest run of them in the same order, and aligns the
	// pieces between; false (nothing appended) when there is none.
	bool patience(std::size_t a0, std::size_t a1, std::size_t b0, std::size_t b1, int depth)
	{
		struct Entry {
			std::uint64_t key;
			std::size_t at;
			bool in_b;
		};
		std::vector<Entry> entries;
		entries.reserve(a1 - a0 + b1 - b0);
		for (std::size_t i = a0; i < a1; ++i)
			entries.push_back({a_[i], i, false});
		for (std::size_t j = b0; j < b1; ++j)
			entries.push_back({b_[j], j, true});
		std::sort(entries.begin(), entries.end(), [](const Entry &p, const Entry &q) {
			return p.key != q.key ? p.key < q.key : p.in_b < q.in_b;
		});
		std::vector<std::pair<std::size_t, std::size_t>> unique; // (in a, in b)
		for (std::size_t i = 0; i < entries.size();) {
			std::size_t j = i;
			while (j < entries.size() && entries[j].key == entries[i].key)
				++j;
			if (j - i == 2 && !entries[i].in_b && entries[i + 1].in_b)
				unique.emplace_back(entries[i].at, entries[i + 1].at);
			i = j;
		}
		entries.clear();
		entries.shrink_to_fit();
		if (unique.empty())
			return false;
		std::sort(unique.begin(), unique.end());
		// The longest run increasing in b: piles by their tops' b, each
		// entry linked to the top of the pile before it.
		std::vector<std::size_t> tops, link(unique.size());
		for (std::size_t i = 0; i < unique.size(); ++i) {
			const auto pile = std::lower_bound(
				tops.begin(), tops.end(), unique[i].second,
				[&](std::size_t top, std::size_t b) { return unique[top].second < b; });
			link[i] = pile == tops.begin() ? SIZE_MAX : *(pile - 1);
			if (pile == tops.end())
				tops.push_back(i);
			else
				*pile = i;
		}
		std::vector<std::pair<std::size_t, std::size_t>> anchors;
		for (std::size_t i = tops.back(); i != SIZE_MAX; i = link[i])
			anchors.push_back(unique[i]);
		std::reverse(anchors.begin(), anchors.end());
		std::size_t pa = a0, pb = b0;
		for (const auto &[ia, ib] : anchors) {
			stretch(pa, ia, pb, ib, depth + 1);
			add(Edit::Kind::kSame, ia, ib, 1);
			pa = ia + 1;
			pb = ib + 1;
		}
		stretch(pa, a1, pb, b1, depth + 1);
		return true;
	}

	Keys a_, b_;
	std::vector<Edit> out_;
};

// Between two kept runs, the removals first and the additions after them.
std::vector<Edit> removals_first(const std::vector<Edit> &edits)
{
	std::vector<Edit> out;
	for (std::size_t i = 0; i < edits.size();) {
		if (edits[i].kind == Edit::Kind::kSame) {
			out.push_back(edits[i++]);
			continue;
		}
		std::size_t removed = 0, added = 0;
		const std::size_t a_at = edits[i].a_at, b_at = edits[i].b_at;
		for (; i < edits.size() && edits[i].kind != Edit::Kind::kSame; ++i)
			(edits[i].kind == Edit::Kind::kRemoved ? removed : added) += edits[i].count;
		if (removed)
			out.push_back({Edit::Kind::kRemoved, a_at, b_at, removed});
		if (added)
			out.push_back({Edit::Kind::kAdded, a_at + removed, b_at, added});
	}
	return out;
}

} // namespace

std::vector<Edit> align(std::span<const std::uint64_t> a, std::span<const std::uint64_t> b)
{
	return removals_first(Aligner(a, b).run());
}

} // namespace qe::sim::compare
