// SPDX-License-Identifier: GPL-2.0-only
// Two builds' runs of one input compared (see compare.h): the transcripts
// read where they differ and their lines aligned.
#include <sim/compare/compare.h>
#include <sim/compare/record_text.h>

#include <sim/replay/text.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <stdexcept>

namespace qe::sim::compare {

namespace {

constexpr std::uint32_t kUnplaced = UINT32_MAX;

std::size_t common_prefix(std::string_view a, std::string_view b)
{
	const std::size_t n = std::min(a.size(), b.size());
	constexpr std::size_t kBlock = 4096;
	std::size_t i = 0;
	while (i + kBlock <= n && std::memcmp(a.data() + i, b.data() + i, kBlock) == 0)
		i += kBlock;
	while (i < n && a[i] == b[i])
		++i;
	return i;
}

// The common end of a and b, at most `limit` bytes.
std::size_t common_suffix(std::string_view a, std::string_view b, std::size_t limit)
{
	constexpr std::size_t kBlock = 4096;
	std::size_t i = 0;
	while (i + kBlock <= limit &&
	       std::memcmp(a.data() + a.size() - i - kBlock, b.data() + b.size() - i - kBlock, kBlock) == 0)
		i += kBlock;
	while (i < limit && a[a.size() - i - 1] == b[b.size() - i - 1])
		++i;
	return i;
}

// common_suffix() a window at a time from the end, each let go of once
// passed.
std::size_t common_suffix_of(std::string_view a, std::string_view b, std::size_t limit, const Transcript &ta,
			     const Transcript &tb)
{
	std::size_t same = 0;
	for (;;) {
		const std::size_t n = common_suffix(a.substr(0, a.size() - same), b.substr(0, b.size() - same),
						    std::min(kPassWindow, limit - same));
		same += n;
		if (same >= 2 * kPassWindow) {
			ta.release(a.size() - same + kPassWindow, a.size());
			tb.release(b.size() - same + kPassWindow, b.size());
		}
		if (n < kPassWindow || same == limit)
			return same;
	}
}

// The start of the line before the one starting at `at` (at > 0).
std::size_t line_before(std::string_view text, std::size_t at)
{
	if (at < 2)
		return 0;
	const std::size_t nl = text.rfind('\n', at - 2);
	return nl == std::string_view::npos ? 0 : nl + 1;
}

// The start of the line after the one starting at `at`.
std::size_t line_after(std::string_view text, std::size_t at)
{
	const std::size_t nl = text.find('\n', at);
	return nl == std::string_view::npos ? text.size() : nl + 1;
}

// The lines of `text` (from a line's start) that start with `tag`: a pass
// over its bytes, without a branch a byte.
std::size_t count_tagged(std::string_view text, char tag)
{
	if (text.empty())
		return 0;
	std::size_t n = text[0] == tag;
	const auto *p = reinterpret_cast<const unsigned char *>(text.data());
	const auto t = static_cast<unsigned char>(tag);
	const std::size_t last = text.size() - 1;
	std::size_t i = 0;
	// Blocks of 255 pairs counted in a byte each, which the compiler takes
	// a vector at a time.
	for (; i + 255 <= last; i += 255) {
		unsigned char block = 0;
		for (std::size_t k = i; k < i + 255; ++k)
			block += static_cast<unsigned char>((p[k] == '\n') & (p[k + 1] == t));
		n += block;
	}
	for (; i < last; ++i)
		n += (p[i] == '\n') & (p[i + 1] == t);
	return n;
}

// The lines of text[from, to) that start with `tag`, `from` anywhere: a
// line that starts before `from` is not counted.
std::size_t count_line_starts(std::string_view text, std::size_t from, std::size_t to, char tag)
{
	if (to <= from)
		return 0;
	const std::size_t n = count_tagged(text.substr(from, to - from), tag);
	return from > 0 && text[from - 1] != '\n' && text[from] == tag ? n - 1 : n;
}

// common_prefix() of a[ia..] and b[ib..], a window at a time, each let go
// of once passed; the log lines that start in what is alike added to
// *lines (when given), counted while the window is at hand.
std::size_t common_from(std::string_view a, std::size_t ia, Passed &pa, std::string_view b, std::size_t ib, Passed &pb,
			std::uint64_t *lines = nullptr)
{
	std::size_t same = 0;
	for (;;) {
		const std::string_view wa = a.substr(std::min(a.size(), ia + same), kPassWindow);
		const std::string_view wb = b.substr(std::min(b.size(), ib + same), kPassWindow);
		const std::size_t n = common_prefix(wa, wb);
		if (lines)
			*lines += count_line_starts(a, ia + same, ia + same + n, 'L');
		same += n;
		pa.at(ia + same);
		pb.at(ib + same);
		if (n < kPassWindow)
			return same;
	}
}

// The place of the last S line before `at` that names one (a bare S line
// is of the same place as the one before it); an input step at line 0 when
// there is none.
Place place_before(std::string_view text, std::size_t at)
{
	while (at > 0) {
		at = line_before(text, at);
		if (text[at] == 'S' && text[at + 1] != '\n') {
			const std::size_t end = text.find('\n', at);
			if (const auto place = read_step(text.substr(at + 1, end - at - 1)))
				return *place;
		}
	}
	return Place{.from = Place::From::kInput, .line = 0};
}

// A record's time and code, from the start of its JSON, as one key; its
// time into *time_ns.
std::uint64_t record_key(std::string_view json, std::int64_t *time_ns)
{
	std::string_view s = json;
	std::int64_t time = 0, code = 0;
	if (!take_prefix(&s, "{\"time\":") || !take_number(&s, &time) || !take_prefix(&s, ",\"code\":") ||
	    !take_number(&s, &code))
		throw damaged(json);
	*time_ns = time;
	const std::uint64_t t = static_cast<std::uint64_t>(time), c = static_cast<std::uint64_t>(code);
	return t * 0x9e3779b97f4a7c15ULL ^ (c + 0x632be59bd9b4e019ULL + (t << 6) + (t >> 2));
}

// The lines of text[from, to) appended to `side`, its log lines numbered
// from `number`, each given the place of the step after it (found past `to`
// when need be; the end when none).
void read_side(std::string_view text, std::size_t from, std::size_t to, std::uint64_t number, Side &side,
	       Passed &passed)
{
	std::size_t unplaced_log = side.log.size(), unplaced_records = side.records.size();
	// The place a bare S line repeats: looked for before `from` when one
	// comes first.
	std::optional<Place> last;
	const auto step_of = [&](std::string_view line, std::size_t at) {
		if (line.size() == 1) {
			if (!last)
				last = place_before(text, at);
			return *last;
		}
		const auto step = read_step(line.substr(1));
		if (!step)
			throw damaged(line);
		last = *step;
		return *step;
	};
	const auto place_all = [&](const Place &at) {
		const auto index = static_cast<std::uint32_t>(side.places.size());
		side.places.push_back(at);
		for (; unplaced_log < side.log.size(); ++unplaced_log)
			side.log[unplaced_log].place = index;
		for (; unplaced_records < side.records.size(); ++unplaced_records)
			side.records[unplaced_records].place = index;
	};
	const std::hash<std::string_view> hash;
	for (std::size_t at = from; at < to;) {
		const std::size_t end = text.find('\n', at);
		const std::string_view line = text.substr(at, end - at);
		at = end + 1;
		passed.at(at);
		if (line.empty())
			throw damaged(line);
		const std::string_view rest = side.keep(line.substr(1));
		switch (line[0]) {
		case 'L':
			side.log.push_back({rest, kUnplaced, number++});
			side.log_keys.push_back(hash(rest));
			break;
		case 'R':
			side.records.push_back({rest, kUnplaced, 0});
			side.record_times.push_back(0);
			side.record_keys.push_back(record_key(rest, &side.record_times.back()));
			break;
		case 'S':
			place_all(step_of(line, at - line.size() - 1));
			break;
		default:
			throw damaged(line);
		}
	}
	if (unplaced_log == side.log.size() && unplaced_records == side.records.size())
		return;
	for (std::size_t at = to; at < text.size(); at = line_after(text, at)) {
		if (text[at] != 'S')
			continue;
		place_all(step_of(text.substr(at, text.find('\n', at) - at), at));
		return;
	}
	place_all(Place{});
}

// The start of the step block that holds `at`: the line after the last S
// line before it, `floor` at the earliest (a line start after an S line).
std::size_t block_start(std::string_view text, std::size_t at, std::size_t floor)
{
	std::size_t line = at;
	while (line > floor && text[line - 1] != '\n')
		--line;
	while (line > floor) {
		const std::size_t before = line_before(text, line);
		if (text[before] == 'S')
			break;
		line = before;
	}
	return line;
}

// The end of the step block that starts at `from`: after its S line, or
// the end of the run's steps.
std::size_t block_end(std::string_view text, std::size_t from)
{
	for (std::size_t at = from; at < text.size();) {
		const std::size_t next = line_after(text, at);
		if (text[at] == 'S')
			return next;
		at = next;
	}
	return text.size();
}

// The last line of text[from, to) (to > from), its line end included.
std::string_view last_line(std::string_view text, std::size_t from, std::size_t to)
{
	const std::size_t start = std::max(from, line_before(text, to));
	return text.substr(start, to - start);
}

// `at` moved back over `lines` log lines and what stands between them, to
// `floor` at the earliest.
std::size_t back_over_log(std::string_view text, std::size_t at, std::size_t floor, std::size_t lines)
{
	for (std::size_t n = 0; at > floor && n < lines;) {
		at = std::max(floor, line_before(text, at));
		n += text[at] == 'L';
	}
	return at;
}

// `at` moved on over `lines` log lines and what stands between them, to
// `ceiling` at the latest.
std::size_t on_over_log(std::string_view text, std::size_t at, std::size_t ceiling, std::size_t lines)
{
	for (std::size_t n = 0; at < ceiling && n < lines;) {
		n += text[at] == 'L';
		at = std::min(ceiling, line_after(text, at));
	}
	return at;
}

} // namespace

std::string place_text(const Place &at, const Names &names)
{
	if (at.from == Place::From::kEnd)
		return "end";
	const std::string &file = at.from == Place::From::kWorld ? names.world : names.input;
	return at.line == 0 ? file : file + ":" + std::to_string(at.line);
}

Comparison::Comparison(const Transcript &base, const Transcript &other) : base_run_(base), other_run_(other)
{
	const std::string_view a = base.body(), b = other.body();
	read_regions(a, b);
	// What the comparison goes on with is its own: the lines it kept.
	base.release(0, a.size());
	other.release(0, b.size());
	compare_records();
	compare_log();
}

std::string_view Side::keep(std::string_view text)
{
	if (text.size() > left_) {
		constexpr std::size_t kBlock = 1 << 20;
		const std::size_t size = std::max(kBlock, text.size());
		blocks_.push_back(std::make_unique<char[]>(size));
		free_ = blocks_.back().get();
		left_ = size;
	}
	std::memcpy(free_, text.data(), text.size());
	const std::string_view kept(free_, text.size());
	free_ += text.size();
	left_ -= text.size();
	return kept;
}

void Comparison::read_regions(std::string_view a, std::string_view b)
{
	// The step blocks that differ, found by comparing bytes; each ends with
	// its step's S line, alike on both sides when the runs carried out the
	// same steps.  Each block widened by its context is a region, those
	// that would meet joined; a region's lines are read as soon as the
	// next block shows where it ends, while its pages are still at hand.
	Passed pa(base_run_), pb(other_run_);
	std::optional<Block> last, open;
	std::size_t floor = 0;
	// The base's log lines before a[0, ia) and before the open region.
	std::uint64_t counted = 0, open_lines = 0, last_lines = 0, base_number = 0, other_number = 0;
	const auto widen = [&](std::size_t ceiling) {
		const Block r = widened(a, *last, floor, ceiling);
		const std::uint64_t lines = last_lines - count_line_starts(a, r.a0, last->a0, 'L');
		floor = last->a1;
		if (open && r.a0 <= open->a1) {
			open->a1 = r.a1;
			open->b1 = r.b1;
			return;
		}
		if (open)
			read_region(a, b, *open, open_lines - base_number, base_number, other_number, pa, pb);
		open = r;
		open_lines = lines;
	};
	for (std::size_t ia = 0, ib = 0;;) {
		std::uint64_t lines = counted;
		const std::size_t same = common_from(a, ia, pa, b, ib, pb, &lines);
		if (ia + same == a.size() && ib + same == b.size())
			break;
		const std::size_t a0 = block_start(a, ia + same, ia), b0 = ib + (a0 - ia);
		const std::size_t a1 = block_end(a, a0), b1 = block_end(b, b0);
		if ((a1 == a.size()) != (b1 == b.size()) ||
		    (a1 < a.size() && last_line(a, a0, a1) != last_line(b, b0, b1))) {
			read_whole(a, b);
			return;
		}
		if (last)
			widen(a0);
		last = Block{a0, a1, b0, b1};
		last_lines = lines - count_line_starts(a, a0, ia + same, 'L');
		counted = last_lines + count_line_starts(a, a0, a1, 'L');
		ia = a1;
		ib = b1;
	}
	if (last)
		widen(a.size());
	if (open)
		read_region(a, b, *open, open_lines - base_number, base_number, other_number, pa, pb);
	// Both runs carry out the same steps, so their regions hold the same
	// steps; should they not, the lines are aligned whole.
	if (base_.places != other_.places)
		by_step_ = false;
}

Comparison::Block Comparison::widened(std::string_view a, const Block &bl, std::size_t floor, std::size_t ceiling)
{
	const std::size_t a0 = back_over_log(a, bl.a0, floor, kContext);
	const std::size_t a1 = on_over_log(a, bl.a1, ceiling, kContext);
	return Block{a0, a1, bl.b0 - (bl.a0 - a0), bl.b1 + (a1 - bl.a1)};
}

void Comparison::read_region(std::string_view a, std::string_view b, const Block &r, std::uint64_t alike,
			     std::uint64_t &base_number, std::uint64_t &other_number, Passed &pa, Passed &pb)
{
	base_number += alike;
	other_number += alike;
	base_.log_regions.push_back(base_.log.size());
	base_.record_regions.push_back(base_.records.size());
	other_.log_regions.push_back(other_.log.size());
	other_.record_regions.push_back(other_.records.size());
	const std::size_t base_lines = base_.log.size(), other_lines = other_.log.size();
	read_side(a, r.a0, r.a1, base_number, base_, pa);
	read_side(b, r.b0, r.b1, other_number, other_, pb);
	base_number += base_.log.size() - base_lines;
	other_number += other_.log.size() - other_lines;
}

void Comparison::read_whole(std::string_view a, std::string_view b)
{
	// Runs whose steps differ: one block, from the first difference to the
	// last, aligned whole.
	by_step_ = false;
	base_ = Side();
	other_ = Side();
	Passed pa(base_run_), pb(other_run_);
	pa.restart();
	pb.restart();
	const std::size_t head = common_from(a, 0, pa, b, 0, pb);
	const std::size_t a0 = block_start(a, head, 0);
	const std::size_t tail = common_suffix_of(a, b, std::min(a.size(), b.size()) - a0, base_run_, other_run_);
	const std::size_t a1 = tail ? line_after(a, a.size() - tail) : a.size();
	const Block r = widened(a, Block{a0, a1, a0, b.size() - (a.size() - a1)}, 0, a.size());
	// The lines before it, a window at a time, each from a line's start.
	pa.restart();
	pb.restart();
	std::uint64_t alike = 0;
	for (std::size_t at = 0; at < r.a0;) {
		const std::size_t to = r.a0 - at <= kPassWindow ? r.a0
								: std::min(r.a0, line_after(a, at + kPassWindow));
		alike += count_tagged(a.substr(at, to - at), 'L');
		pa.at(to);
		at = to;
	}
	std::uint64_t base_number = 0, other_number = 0;
	read_region(a, b, r, alike, base_number, other_number, pa, pb);
}

std::vector<Edit> Comparison::align_region(const std::vector<Side::Line> &a, const std::vector<std::uint64_t> &ka,
					   const std::vector<Side::Line> &b, const std::vector<std::uint64_t> &kb,
					   const std::vector<std::size_t> &ra, const std::vector<std::size_t> &rb,
					   std::size_t region) const
{
	const std::size_t a0 = ra[region], a1 = region + 1 < ra.size() ? ra[region + 1] : a.size();
	const std::size_t b0 = rb[region], b1 = region + 1 < rb.size() ? rb[region + 1] : b.size();
	std::vector<Edit> out;
	const auto add = [&](Edit e, std::size_t i, std::size_t j) {
		e.a_at += i;
		e.b_at += j;
		if (e.count == 0)
			return;
		if (!out.empty() && out.back().kind == e.kind && e.kind == Edit::Kind::kSame) {
			out.back().count += e.count;
			return;
		}
		out.push_back(e);
	};
	const auto keys = [](const std::vector<std::uint64_t> &k, std::size_t from, std::size_t to) {
		return std::span<const std::uint64_t>(k.data() + from, to - from);
	};
	if (!by_step_) {
		for (const Edit &e : align(keys(ka, a0, a1), keys(kb, b0, b1)))
			add(e, a0, b0);
		return out;
	}
	// A line of one step is aligned with the lines of that step in the
	// other run, a step at a time.
	for (std::size_t i = a0, j = b0; i < a1 || j < b1;) {
		const std::uint32_t step = std::min(i < a1 ? a[i].place : UINT32_MAX, j < b1 ? b[j].place : UINT32_MAX);
		std::size_t i_end = i, j_end = j;
		while (i_end < a1 && a[i_end].place == step)
			++i_end;
		while (j_end < b1 && b[j_end].place == step)
			++j_end;
		const auto sa = keys(ka, i, i_end), sb = keys(kb, j, j_end);
		if (std::equal(sa.begin(), sa.end(), sb.begin(), sb.end()))
			add({Edit::Kind::kSame, 0, 0, sa.size()}, i, j);
		else
			for (const Edit &e : align(sa, sb))
				add(e, i, j);
		i = i_end;
		j = j_end;
	}
	return out;
}

void Comparison::compare_records()
{
	// The records of one side only between two kept ones, in the order of
	// their times (a removed one first at the same time).
	std::vector<Difference> apart;
	const auto time_of = [&](const Difference &d) {
		return d.base != SIZE_MAX ? base_.record_times[d.base] : other_.record_times[d.other];
	};
	const auto flush = [&] {
		std::stable_sort(apart.begin(), apart.end(),
				 [&](const Difference &p, const Difference &q) { return time_of(p) < time_of(q); });
		differences_.insert(differences_.end(), apart.begin(), apart.end());
		apart.clear();
	};
	std::vector<Edit> edits;
	for (std::size_t r = 0; r < base_.record_regions.size(); ++r) {
		const std::vector<Edit> region = align_region(base_.records, base_.record_keys, other_.records,
							      other_.record_keys, base_.record_regions,
							      other_.record_regions, r);
		edits.insert(edits.end(), region.begin(), region.end());
		edits.push_back({Edit::Kind::kSame, 0, 0, 0}); // the region's end
	}
	for (const Edit &e : edits) {
		if (e.kind == Edit::Kind::kSame)
			flush();
		for (std::size_t k = 0; k < e.count; ++k) {
			switch (e.kind) {
			case Edit::Kind::kSame:
				if (base_.records[e.a_at + k].text != other_.records[e.b_at + k].text)
					differences_.push_back({Difference::What::kRecord, Difference::Change::kChanged,
								e.a_at + k, e.b_at + k});
				break;
			case Edit::Kind::kRemoved:
				apart.push_back({Difference::What::kRecord, Difference::Change::kRemoved, e.a_at + k,
						 SIZE_MAX});
				break;
			case Edit::Kind::kAdded:
				apart.push_back(
					{Difference::What::kRecord, Difference::Change::kAdded, SIZE_MAX, e.b_at + k});
				break;
			}
		}
	}
	flush();
}

void Comparison::compare_log()
{
	for (std::size_t r = 0; r < base_.log_regions.size(); ++r) {
		log_edit_regions_.push_back(log_edits_.size());
		for (const Edit &e : align_region(base_.log, base_.log_keys, other_.log, other_.log_keys,
						  base_.log_regions, other_.log_regions, r))
			split_unequal(e);
	}
	for (const Edit &e : log_edits_)
		for (std::size_t k = 0; k < e.count && e.kind != Edit::Kind::kSame; ++k)
			differences_.push_back(e.kind == Edit::Kind::kRemoved
						       ? Difference{Difference::What::kLog,
								    Difference::Change::kRemoved, e.a_at + k, SIZE_MAX}
						       : Difference{Difference::What::kLog, Difference::Change::kAdded,
								    SIZE_MAX, e.b_at + k});
}

// Lines kept as equal by their keys are checked by their text: two lines
// whose keys alone agree are one removed and one added.
void Comparison::split_unequal(const Edit &e)
{
	if (e.kind != Edit::Kind::kSame) {
		log_edits_.push_back(e);
		return;
	}
	std::size_t from = 0;
	for (std::size_t k = 0; k < e.count; ++k) {
		if (base_.log[e.a_at + k].text == other_.log[e.b_at + k].text)
			continue;
		if (k > from)
			log_edits_.push_back({Edit::Kind::kSame, e.a_at + from, e.b_at + from, k - from});
		log_edits_.push_back({Edit::Kind::kRemoved, e.a_at + k, e.b_at + k, 1});
		log_edits_.push_back({Edit::Kind::kAdded, e.a_at + k + 1, e.b_at + k, 1});
		from = k + 1;
	}
	if (e.count > from)
		log_edits_.push_back({Edit::Kind::kSame, e.a_at + from, e.b_at + from, e.count - from});
}

} // namespace qe::sim::compare
