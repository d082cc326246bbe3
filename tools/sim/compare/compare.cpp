// SPDX-License-Identifier: GPL-2.0-only
// Two builds' runs of one input compared (see compare.h).
#include <sim/compare/compare.h>

#include <sim/output/json_text.h>
#include <sim/output/run_marks.h>
#include <sim/output/summary.h>
#include <sim/replay/text.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <functional>
#include <stdexcept>

namespace qe::sim::compare {

namespace {

using Json = nlohmann::ordered_json;

// The common lines shown either side of a stretch of differences.
constexpr std::size_t kContext = 3;
// How much of a long report is shown: record differences, and log lines
// (differences and their context).
constexpr std::size_t kMaxRecordsShown = 100;
constexpr std::size_t kMaxLogRowsShown = 400;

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

// How much of a transcript a pass reads before it lets go of what lies
// behind: the memory a comparison holds of the two runs, besides the lines
// where they differ.
constexpr std::size_t kWindow = 4 << 20;

// Lets go of a transcript's pages behind a pass that reads it in order,
// a window kept behind for what the pass looks back at (the start of a
// step, the context of a difference).
class Passed {
public:
	explicit Passed(const Transcript &t) : t_(t) {}
	void at(std::size_t offset)
	{
		if (offset < done_ + 2 * kWindow)
			return;
		t_.release(done_, offset - kWindow);
		done_ = offset - kWindow;
	}
	// A new pass from the start; all of it let go of.
	void restart()
	{
		t_.release(0, t_.body().size());
		done_ = 0;
	}

private:
	const Transcript &t_;
	std::size_t done_ = 0;
};

// common_prefix() of a[ia..] and b[ib..], a window at a time, each let go
// of once passed.
std::size_t common_from(std::string_view a, std::size_t ia, Passed &pa, std::string_view b, std::size_t ib, Passed &pb)
{
	std::size_t same = 0;
	for (;;) {
		const std::string_view wa = a.substr(std::min(a.size(), ia + same), kWindow);
		const std::string_view wb = b.substr(std::min(b.size(), ib + same), kWindow);
		const std::size_t n = common_prefix(wa, wb);
		same += n;
		pa.at(ia + same);
		pb.at(ib + same);
		if (n < kWindow)
			return same;
	}
}

// common_suffix() a window at a time from the end, each let go of once
// passed.
std::size_t common_suffix_of(std::string_view a, std::string_view b, std::size_t limit, const Transcript &ta,
			     const Transcript &tb)
{
	std::size_t same = 0;
	for (;;) {
		const std::size_t n = common_suffix(a.substr(0, a.size() - same), b.substr(0, b.size() - same),
						    std::min(kWindow, limit - same));
		same += n;
		if (same >= 2 * kWindow) {
			ta.release(a.size() - same + kWindow, a.size());
			tb.release(b.size() - same + kWindow, b.size());
		}
		if (n < kWindow || same == limit)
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

std::runtime_error damaged(std::string_view line)
{
	return std::runtime_error("a build's run reads wrong at " + quote(line));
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

const Place &place_of(const Side &side, const Side::Line &line)
{
	return side.places[line.place];
}

// A JSON value as the report shows it.
std::string shown(const Json &value)
{
	return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// `text` as a JSON string, as shown() writes it.
void append_text(std::string &out, std::string_view text)
{
	for (const char c : text)
		if (c < 0x20 || c > 0x7e || c == '"' || c == '\\') {
			out += shown(Json(std::string(text)));
			return;
		}
	out += '"';
	out += text;
	out += '"';
}

Json parse_record(std::string_view json)
{
	try {
		return Json::parse(json);
	} catch (const std::exception &) {
		throw damaged(json);
	}
}

// The fields of a record that differ, as difference_json() shows them.
void field_changes(const Json &base, const Json &other, Json &out)
{
	const Json &bf = base["fields"], &of = other["fields"];
	Json fields = Json::object();
	for (const auto &[name, value] : bf.items()) {
		if (!of.contains(name))
			fields[name] = Json{{"base", value}};
		else if (of[name] != value)
			fields[name] = Json{{"base", value}, {"against", of[name]}};
	}
	for (const auto &[name, value] : of.items())
		if (!bf.contains(name))
			fields[name] = Json{{"against", value}};
	std::vector<std::string> base_names, other_names;
	for (const auto &[name, value] : bf.items())
		base_names.push_back(name);
	for (const auto &[name, value] : of.items())
		other_names.push_back(name);
	if (!fields.empty())
		out["fields"] = fields;
	if (base_names != other_names &&
	    (fields.empty() ||
	     std::is_permutation(base_names.begin(), base_names.end(), other_names.begin(), other_names.end())))
		out["order"] = Json{{"base", base_names}, {"against", other_names}};
	// Alike field by field and in order, yet not the same text (a name
	// given twice): the records whole.
	if (!out.contains("fields") && !out.contains("order"))
		out["records"] = Json{{"base", base}, {"against", other}};
}

// A changed record's changes, a line each: "tbat: 575 -> 580", "tboard:
// 250 -> (none)", "field order: [...] -> [...]".
std::vector<std::string> changed_fields(const Json &base, const Json &other)
{
	Json changes;
	field_changes(base, other, changes);
	std::vector<std::string> out;
	if (changes.contains("fields"))
		for (const auto &[name, values] : changes["fields"].items())
			out.push_back(name + ": " + (values.contains("base") ? shown(values["base"]) : "(none)") +
				      " -> " + (values.contains("against") ? shown(values["against"]) : "(none)"));
	if (changes.contains("order"))
		out.push_back("field order: " + shown(changes["order"]["base"]) + " -> " +
			      shown(changes["order"]["against"]));
	if (changes.contains("records"))
		out.push_back(shown(changes["records"]["base"]) + " -> " + shown(changes["records"]["against"]));
	return out;
}

// The time of a log line as --raw shows it ("<6>[  403.000000] ..."), in
// microseconds; -1 when it has none.
long long log_line_us(std::string_view line)
{
	const std::size_t open = line.find('[');
	if (open == std::string_view::npos)
		return -1;
	std::string_view s = line.substr(open + 1);
	while (s.starts_with(' '))
		s.remove_prefix(1);
	unsigned long long sec = 0, usec = 0;
	if (!take_number(&s, &sec) || !take_prefix(&s, ".") || !take_number(&s, &usec) || !s.starts_with(']'))
		return -1;
	return static_cast<long long>(sec * 1000000 + usec);
}

// The record's label: its first field's value, when that is text.
std::string record_label(const Json &record)
{
	const Json &fields = record["fields"];
	if (fields.is_object() && !fields.empty() && fields.begin()->is_string())
		return fields.begin()->get<std::string>();
	return "?";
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
	read_regions(a, b, true);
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

void Comparison::read_regions(std::string_view a, std::string_view b, bool by_step)
{
	// The step blocks that differ, found by comparing bytes; each ends with
	// its step's S line, alike on both sides when the runs carried out the
	// same steps.
	struct Block {
		std::size_t a0, a1, b0, b1;
	};
	std::vector<Block> blocks;
	by_step_ = by_step;
	Passed pa(base_run_), pb(other_run_);
	for (std::size_t ia = 0, ib = 0; by_step_;) {
		const std::size_t same = common_from(a, ia, pa, b, ib, pb);
		if (ia + same == a.size() && ib + same == b.size())
			break;
		const std::size_t a0 = block_start(a, ia + same, ia), b0 = ib + (a0 - ia);
		const std::size_t a1 = block_end(a, a0), b1 = block_end(b, b0);
		if ((a1 == a.size()) != (b1 == b.size()) ||
		    (a1 < a.size() && last_line(a, a0, a1) != last_line(b, b0, b1)))
			by_step_ = false;
		blocks.push_back({a0, a1, b0, b1});
		ia = a1;
		ib = b1;
	}
	// Runs whose steps differ: one block, from the first difference to the
	// last, aligned whole.
	if (!by_step_) {
		pa.restart();
		pb.restart();
		const std::size_t head = common_from(a, 0, pa, b, 0, pb);
		const std::size_t a0 = block_start(a, head, 0);
		const std::size_t tail =
			common_suffix_of(a, b, std::min(a.size(), b.size()) - a0, base_run_, other_run_);
		const std::size_t a1 = tail ? line_after(a, a.size() - tail) : a.size();
		blocks.assign(1, {a0, a1, a0, b.size() - (a.size() - a1)});
	}
	// Regions: the blocks with their context, those that would meet joined.
	pa.restart();
	std::vector<Block> regions;
	for (std::size_t k = 0; k < blocks.size(); ++k) {
		const Block &bl = blocks[k];
		const std::size_t floor = k ? blocks[k - 1].a1 : 0;
		const std::size_t ceiling = k + 1 < blocks.size() ? blocks[k + 1].a0 : a.size();
		const std::size_t a0 = back_over_log(a, bl.a0, floor, kContext);
		const std::size_t a1 = on_over_log(a, bl.a1, ceiling, kContext);
		pa.at(a1);
		const Block r{a0, a1, bl.b0 - (bl.a0 - a0), bl.b1 + (a1 - bl.a1)};
		if (!regions.empty() && r.a0 <= regions.back().a1) {
			regions.back().a1 = r.a1;
			regions.back().b1 = r.b1;
		} else {
			regions.push_back(r);
		}
	}
	// Each region's lines, numbered as in the whole logs: what lies between
	// regions is alike on both sides.
	pa.restart();
	pb.restart();
	std::uint64_t base_number = 0, other_number = 0;
	std::size_t alike_from = 0;
	for (const Block &r : regions) {
		// A window at a time, each from a line's start.
		std::size_t alike = 0;
		for (std::size_t at = alike_from; at < r.a0;) {
			const std::size_t to = r.a0 - at <= kWindow ? r.a0
								    : std::min(r.a0, line_after(a, at + kWindow));
			alike += count_tagged(a.substr(at, to - at), 'L');
			pa.at(to);
			at = to;
		}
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
		alike_from = r.a1;
	}
	// Both runs carry out the same steps, so their regions hold the same
	// steps; should they not, the lines are aligned whole.
	if (base_.places != other_.places)
		by_step_ = false;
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

void append_difference_json(std::string &out, const Comparison &c, const Difference &d, const Names &names)
{
	// A log line's, the most of them by far, written as the JSON library
	// would write it: texts of printable ASCII as they are, any other
	// through the library.
	if (d.what == Difference::What::kLog) {
		const bool in_base = d.base != SIZE_MAX;
		const Side &side = in_base ? c.base() : c.other();
		const Side::Line &line = side.log[in_base ? d.base : d.other];
		out += "{\"capture\":";
		append_text(out, names.capture);
		out += in_base ? ",\"what\":\"log\",\"change\":\"removed\",\"at\":"
			       : ",\"what\":\"log\",\"change\":\"added\",\"at\":";
		const Place &at = place_of(side, line);
		const std::string &file = at.from == Place::From::kWorld ? names.world : names.input;
		if (at.from == Place::From::kEnd || at.line == 0) {
			append_text(out, place_text(at, names));
		} else if (std::all_of(file.begin(), file.end(),
				       [](char ch) { return ch >= 0x20 && ch <= 0x7e && ch != '"' && ch != '\\'; })) {
			char number[24];
			char *end = std::to_chars(number, number + sizeof number, at.line).ptr;
			out += '"';
			out += file;
			out += ':';
			out.append(number, static_cast<std::size_t>(end - number));
			out += '"';
		} else {
			append_text(out, place_text(at, names));
		}
		out += ",\"line\":";
		if (line.text.find('\\') == std::string_view::npos)
			append_text(out, line.text);
		else
			append_text(out, unescape_log_line(line.text));
		out += '}';
		return;
	}
	Json j;
	j["capture"] = names.capture;
	j["what"] = "record";
	j["change"] = d.change == Difference::Change::kRemoved ? "removed"
		      : d.change == Difference::Change::kAdded ? "added"
							       : "changed";
	const bool in_base = d.base != SIZE_MAX;
	const Side &side = in_base ? c.base() : c.other();
	const Side::Line &line = side.records[in_base ? d.base : d.other];
	const Json record = parse_record(line.text);
	j["time"] = record["time"];
	j["code"] = record["code"];
	j["at"] = place_text(place_of(side, line), names);
	if (d.change == Difference::Change::kChanged)
		field_changes(record, parse_record(c.other().records[d.other].text), j);
	else
		j["record"] = record;
	out += shown(j);
}

std::string difference_json(const Comparison &c, const Difference &d, const Names &names)
{
	std::string out;
	append_difference_json(out, c, d, names);
	return out;
}

std::string canonical_json(std::string_view json)
{
	nlohmann::json value;
	try {
		value = nlohmann::json::parse(json);
	} catch (const nlohmann::json::exception &e) {
		throw std::invalid_argument(e.what());
	}
	if (!value.is_object())
		throw std::invalid_argument("not a JSON object");
	return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::vector<Expected> read_expected(std::string_view text)
{
	std::vector<Expected> out;
	std::size_t line_no = 0;
	for (std::size_t at = 0; at < text.size();) {
		std::size_t end = text.find('\n', at);
		if (end == std::string_view::npos)
			end = text.size();
		std::string_view line = text.substr(at, end - at);
		at = end + 1;
		++line_no;
		if (line.ends_with('\r'))
			line.remove_suffix(1);
		const std::size_t first = line.find_first_not_of(" \t");
		if (first == std::string_view::npos || line[first] == '#')
			continue;
		const auto bad = [&](const std::string &why) {
			return std::invalid_argument(std::to_string(line_no) + ": " + why);
		};
		nlohmann::json value;
		try {
			value = nlohmann::json::parse(line);
		} catch (const nlohmann::json::exception &) {
			throw bad("not a line of JSON: " + quote(line));
		}
		if (!value.is_object())
			throw bad("not a JSON object: " + quote(line));
		for (const char *key : {"capture", "what", "change"})
			if (!value.contains(key) || !value[key].is_string())
				throw bad(std::string("no \"") + key + "\" text in " + quote(line));
		const std::string what = value["what"], change = value["change"];
		if ((what != "record" && what != "log") ||
		    (change != "added" && change != "removed" && (change != "changed" || what != "record")))
			throw bad("not a difference a comparison finds: \"what\":\"" + what + "\",\"change\":\"" +
				  change + "\"");
		out.push_back(
			Expected{.canonical = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
				 .text = std::string(line),
				 .capture = value["capture"],
				 .line = line_no});
	}
	return out;
}

Verdict judge(const Comparison &c, const Names &names, const std::vector<const Expected *> &expected)
{
	Verdict v;
	v.expected.assign(c.differences().size(), false);
	std::vector<bool> used(expected.size(), false);
	for (std::size_t i = 0; i < c.differences().size(); ++i) {
		if (expected.empty()) {
			++v.unexpected;
			continue;
		}
		const std::string canonical = canonical_json(difference_json(c, c.differences()[i], names));
		for (std::size_t e = 0; e < expected.size() && !v.expected[i]; ++e)
			if (!used[e] && expected[e]->canonical == canonical)
				used[e] = v.expected[i] = true;
		v.unexpected += !v.expected[i];
	}
	for (std::size_t e = 0; e < expected.size(); ++e)
		if (!used[e])
			v.missing.push_back(expected[e]);
	return v;
}

namespace {

// The log as diff -u shows it.
class LogHunks {
public:
	LogHunks(const Comparison &c, const Names &names, const std::vector<bool> &expected)
	    : c_(c), names_(names), expected_(expected)
	{
		// The log's differences follow the records'.
		std::size_t d = 0;
		while (d < c.differences().size() && c.differences()[d].what != Difference::What::kLog)
			++d;
		for (const Edit &e : c.log_edits()) {
			starts_.push_back(rows_);
			first_difference_.push_back(d);
			rows_ += e.count;
			if (e.kind != Edit::Kind::kSame)
				d += e.count;
		}
		d = first_difference_.empty() ? 0 : first_difference_.front();
		// Where each region's rows start: a stretch never runs from one
		// into the next, whose lines are not the ones after it.
		for (const std::size_t first_edit : c.log_edit_regions())
			region_rows_.push_back(first_edit < starts_.size() ? starts_[first_edit] : rows_);
		// The rows of the differences to show, in order.
		for (std::size_t i = 0; i < c.log_edits().size(); ++i) {
			const Edit &e = c.log_edits()[i];
			if (e.kind == Edit::Kind::kSame)
				continue;
			for (std::size_t k = 0; k < e.count; ++k, ++d)
				if (!expected_[d])
					shown_.push_back(starts_[i] + k);
		}
	}

	void render(std::string &out) const
	{
		std::size_t printed = 0, i = 0;
		while (i < shown_.size()) {
			const std::size_t region = region_of(shown_[i]);
			const std::size_t region_from = region_rows_[region];
			const std::size_t region_to = region + 1 < region_rows_.size() ? region_rows_[region + 1]
										       : rows_;
			std::size_t j = i;
			while (j + 1 < shown_.size() && shown_[j + 1] < region_to &&
			       shown_[j + 1] - shown_[j] <= 2 * kContext + 1)
				++j;
			const std::size_t from =
				std::max(region_from, shown_[i] >= kContext ? shown_[i] - kContext : 0);
			const std::size_t to = std::min(region_to, shown_[j] + kContext + 1);
			if (printed > 0 && printed + (to - from) > kMaxLogRowsShown) {
				out += "  ... " + count_of(shown_.size() - i, "more line") +
				       " that differ; the JSON output (--diff-json) lists every difference\n";
				return;
			}
			hunk(out, from, to, shown_[i]);
			printed += to - from;
			i = j + 1;
		}
	}

private:
	std::size_t region_of(std::size_t row) const
	{
		return static_cast<std::size_t>(std::upper_bound(region_rows_.begin(), region_rows_.end(), row) -
						region_rows_.begin()) -
		       1;
	}
	// The number of the line at index `at` of a side's log, or of the one
	// that would follow its last.
	static std::uint64_t number_at(const Side &side, std::size_t at)
	{
		if (at < side.log.size())
			return side.log[at].number;
		return side.log.empty() ? 0 : side.log.back().number + 1;
	}

	struct Row {
		Edit::Kind kind;
		std::size_t a, b;	// the line in each side's log (a for ' ' and '-', b for ' ' and '+')
		std::size_t difference; // for '-' and '+'
	};
	Row row(std::size_t r) const
	{
		const std::size_t i = static_cast<std::size_t>(std::upper_bound(starts_.begin(), starts_.end(), r) -
							       starts_.begin()) -
				      1;
		const Edit &e = c_.log_edits()[i];
		const std::size_t k = r - starts_[i];
		return Row{e.kind, e.a_at + k, e.b_at + k, first_difference_[i] + k};
	}

	void hunk(std::string &out, std::size_t from, std::size_t to, std::size_t first_shown) const
	{
		std::vector<Row> rows;
		std::size_t a_count = 0, b_count = 0;
		for (std::size_t r = from; r < to; ++r) {
			rows.push_back(row(r));
			a_count += rows.back().kind != Edit::Kind::kAdded;
			b_count += rows.back().kind != Edit::Kind::kRemoved;
		}
		const Row first = row(first_shown);
		const Side &side = first.kind == Edit::Kind::kRemoved ? c_.base() : c_.other();
		const Side::Line &line = side.log[first.kind == Edit::Kind::kRemoved ? first.a : first.b];
		const std::uint64_t base_from = number_at(c_.base(), rows.front().a);
		const std::uint64_t other_from = number_at(c_.other(), rows.front().b);
		char head[96];
		std::snprintf(head, sizeof head, "  @@ -%llu,%zu +%llu,%zu @@ ",
			      static_cast<unsigned long long>(base_from + (a_count ? 1 : 0)), a_count,
			      static_cast<unsigned long long>(other_from + (b_count ? 1 : 0)), b_count);
		out += head;
		out += printable(place_text(side.places[line.place], names_));
		out += '\n';
		for (const Row &r : rows) {
			const bool removed = r.kind == Edit::Kind::kRemoved, added = r.kind == Edit::Kind::kAdded;
			out += "  ";
			out += removed ? '-' : added ? '+' : ' ';
			const std::string_view text = added ? c_.other().log[r.b].text : c_.base().log[r.a].text;
			out += printable(unescape_log_line(text));
			if ((removed || added) && expected_[r.difference])
				out += "   (expected)";
			out += '\n';
		}
	}

	const Comparison &c_;
	const Names &names_;
	const std::vector<bool> &expected_;
	std::vector<std::size_t> starts_;	    // each edit's first row
	std::vector<std::size_t> first_difference_; // each edit's first difference
	std::size_t rows_ = 0;
	std::vector<std::size_t> region_rows_; // each region's first row
	std::vector<std::size_t> shown_;
};

std::string change_counts(std::size_t removed, std::size_t added, std::size_t changed)
{
	std::string out;
	const auto put = [&](std::size_t n, const char *what) {
		if (n == 0)
			return;
		if (!out.empty())
			out += ", ";
		out += std::to_string(n) + " " + what;
	};
	put(removed, "removed");
	put(added, "added");
	put(changed, "changed");
	return out.empty() ? "alike" : out;
}

} // namespace

std::string render_report(const Comparison &c, const Names &names, const Verdict &verdict, bool with_expect)
{
	const std::vector<Difference> &diffs = c.differences();
	std::size_t rec[3] = {}, log[2] = {};
	for (std::size_t i = 0; i < diffs.size(); ++i) {
		if (verdict.expected[i])
			continue;
		if (diffs[i].what == Difference::What::kRecord)
			++rec[static_cast<int>(diffs[i].change)];
		else
			++log[static_cast<int>(diffs[i].change)];
	}
	const std::size_t records_shown = rec[0] + rec[1] + rec[2], log_shown = log[0] + log[1];
	std::string out = printable(names.capture) + ": ";
	if (diffs.empty())
		out += "no difference";
	else
		out += count_of(diffs.size(), "difference");
	if (with_expect) {
		if (verdict.unexpected == 0 && !diffs.empty())
			out += diffs.size() == 1 ? ", as expected" : ", all as expected";
		else if (verdict.unexpected > 0 && verdict.unexpected < diffs.size())
			out += ", " + std::to_string(verdict.unexpected) + " not expected";
		else if (verdict.unexpected > 0)
			out += ", none expected";
		if (!verdict.missing.empty())
			out += "; " + std::to_string(verdict.missing.size()) + " expected did not occur";
	}
	out += "\n";

	char line[160];
	std::snprintf(line, sizeof line, "records: %s (%llu and %llu)\n", change_counts(rec[0], rec[1], rec[2]).c_str(),
		      static_cast<unsigned long long>(c.base_run().records()),
		      static_cast<unsigned long long>(c.other_run().records()));
	out += records_shown == 0 && !diffs.empty() && with_expect ? std::string("records: none unexpected\n")
								   : std::string(line);
	std::size_t listed = 0;
	for (std::size_t i = 0; i < diffs.size(); ++i) {
		const Difference &d = diffs[i];
		if (d.what != Difference::What::kRecord || verdict.expected[i])
			continue;
		if (listed++ == kMaxRecordsShown) {
			out += "  ... " + count_of(records_shown - kMaxRecordsShown, "more record") +
			       " that differ; the JSON output (--diff-json) lists every difference\n";
			break;
		}
		const bool in_base = d.base != SIZE_MAX;
		const Side &side = in_base ? c.base() : c.other();
		const Side::Line &rl = side.records[in_base ? d.base : d.other];
		const Json record = parse_record(rl.text);
		const char mark = d.change == Difference::Change::kRemoved ? '-'
				  : d.change == Difference::Change::kAdded ? '+'
									   : '~';
		out += "  ";
		out += mark;
		out += ' ' + format_device_time(record["time"].get<TimeNs>()) + "  " + printable(record_label(record)) +
		       " " + shown(record["code"]) + "  " + printable(place_text(side.places[rl.place], names)) + "\n";
		if (d.change != Difference::Change::kChanged) {
			out += "      " + printable(std::string(rl.text)) + "\n";
			continue;
		}
		for (const std::string &change : changed_fields(record, parse_record(c.other().records[d.other].text)))
			out += "      " + printable(change) + "\n";
	}

	std::snprintf(line, sizeof line, "log: %s (%llu and %llu lines)\n", change_counts(log[0], log[1], 0).c_str(),
		      static_cast<unsigned long long>(c.base_run().log_lines()),
		      static_cast<unsigned long long>(c.other_run().log_lines()));
	out += log_shown == 0 && !diffs.empty() && with_expect ? std::string("log: none unexpected\n")
							       : std::string(line);
	LogHunks(c, names, verdict.expected).render(out);

	if (!verdict.missing.empty()) {
		out += "expected, did not occur:\n";
		for (const Expected *e : verdict.missing)
			out += "  " + std::to_string(e->line) + ": " + printable(e->text) + "\n";
	}
	out += render_events(c.base_run(), c.other_run());
	return out;
}

std::string report_data(const Comparison &c, const Names &names, const Verdict &verdict, std::string_view base,
			std::string_view other, std::string_view other_marks)
{
	std::string out = "<script>QE.cmp={base:";
	json::append_string(out, base);
	out += ",against:";
	json::append_string(out, other);
	out += ",marks:[";
	bool first = true;
	for (std::string_view rest = other_marks; !rest.empty();) {
		const std::size_t end = rest.find('\n');
		std::string_view line = rest.substr(0, end);
		rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
		int kind = 0, event = 0;
		long long us = 0;
		if (!take_number(&line, &kind) || !take_prefix(&line, " ") || !take_number(&line, &us) ||
		    !take_prefix(&line, " ") || !take_number(&line, &event))
			continue;
		out += first ? "" : ",";
		out += std::to_string(kind) + ',' + std::to_string(us) + ',' + std::to_string(event);
		first = false;
	}
	// The other run's records, from its whole transcript.
	out += "],uploads:[";
	first = true;
	const std::string_view body = c.other_run().body();
	Passed passed(c.other_run());
	for (std::size_t at = 0; at < body.size();) {
		passed.at(at);
		std::size_t end = body.find('\n', at);
		if (end == std::string_view::npos)
			end = body.size();
		if (body[at] == 'R') {
			const Json record = parse_record(body.substr(at + 1, end - at - 1));
			const std::string label = record_label(record);
			out += first ? "[" : ",[";
			first = false;
			out += std::to_string(record["time"].get<long long>() / 1000) + ',';
			json::append_string(out, label);
			out += ',' + std::to_string(record_event(label)) + ',' + shown(record["code"]) + ",[";
			bool first_field = true;
			for (const auto &[name, value] : record["fields"].items()) {
				out += first_field ? "" : ",";
				first_field = false;
				json::append_string(out, name);
				out += ',';
				if (value.is_string())
					json::append_string(out, value.get<std::string>());
				else
					out += shown(value);
			}
			out += "]]";
		}
		at = end + 1;
	}
	out += "],rows:[";
	for (int n = 0; n < kEventCount; ++n) {
		const Summary::Row &row = c.other_run().rows()[static_cast<std::size_t>(n)];
		out += n ? ",[" : "[";
		out += std::to_string(n) + ',';
		json::append_string(out, event_label(n));
		out += ',' + std::to_string(row.raised) + ',' + std::to_string(row.accepted) + ',' +
		       std::to_string(row.admitted) + ',' + std::to_string(row.uploaded) + ',' +
		       (row.off ? "true" : "false") + ']';
	}
	// The differences in time order: a record's at its time, a log line's
	// at its own.
	struct Item {
		long long us;
		std::size_t index;
	};
	std::vector<Item> items;
	const std::vector<Difference> &diffs = c.differences();
	for (std::size_t i = 0; i < diffs.size(); ++i) {
		const Difference &d = diffs[i];
		const bool in_base = d.base != SIZE_MAX;
		const Side &side = in_base ? c.base() : c.other();
		const std::size_t index = in_base ? d.base : d.other;
		items.push_back({d.what == Difference::What::kRecord
					 ? side.record_times[index] / 1000
					 : log_line_us(unescape_log_line(side.log[index].text)),
				 i});
	}
	std::stable_sort(items.begin(), items.end(), [](const Item &p, const Item &q) { return p.us < q.us; });
	out += "],diffs:[";
	first = true;
	for (const Item &item : items) {
		const Difference &d = diffs[item.index];
		const bool in_base = d.base != SIZE_MAX;
		const Side &side = in_base ? c.base() : c.other();
		const std::size_t index = in_base ? d.base : d.other;
		out += first ? "[" : ",[";
		first = false;
		out += std::to_string(item.us) + ',' + (d.what == Difference::What::kRecord ? "0," : "1,") +
		       std::to_string(static_cast<int>(d.change)) + ',';
		if (d.what == Difference::What::kLog) {
			json::append_string(out, "");
			out += ',';
			json::append_string(out, place_text(place_of(side, side.log[index]), names));
			out += ',';
			json::append_string(out, unescape_log_line(side.log[index].text));
		} else {
			const Side::Line &line = side.records[index];
			const Json record = parse_record(line.text);
			json::append_string(out, record_label(record));
			out += ',';
			json::append_string(out, place_text(place_of(side, line), names));
			out += ',';
			std::string text;
			if (d.change == Difference::Change::kChanged)
				for (const std::string &change :
				     changed_fields(record, parse_record(c.other().records[d.other].text)))
					text += (text.empty() ? "" : "; ") + change;
			else
				text = std::string(line.text);
			json::append_string(out, text);
		}
		out += verdict.expected[item.index] ? ",1]" : ",0]";
	}
	out += "]};</script>";
	return out;
}

std::string render_events(const Transcript &base, const Transcript &other)
{
	std::string out = "events, base / against:\n";
	char line[200];
	std::snprintf(line, sizeof line, "  %5s  %-20s %15s %15s %15s %11s\n", "event", "label", "raised", "admitted",
		      "uploaded", "off");
	out += line;
	const auto pair = [](std::uint64_t a, std::uint64_t b) {
		return std::to_string(a) + " / " + std::to_string(b);
	};
	bool any = false;
	for (int n = 0; n < kEventCount; ++n) {
		const Summary::Row &a = base.rows()[static_cast<std::size_t>(n)];
		const Summary::Row &b = other.rows()[static_cast<std::size_t>(n)];
		if (!a.raised && !b.raised && !a.admitted && !b.admitted && !a.uploaded && !b.uploaded && !a.off &&
		    !b.off)
			continue;
		any = true;
		const bool differs = a.raised != b.raised || a.accepted != b.accepted || a.admitted != b.admitted ||
				     a.uploaded != b.uploaded || a.off != b.off;
		std::snprintf(line, sizeof line, "  %5d  %-20s %15s %15s %15s %11s%s\n", n, event_label(n),
			      pair(a.raised, b.raised).c_str(), pair(a.admitted, b.admitted).c_str(),
			      pair(a.uploaded, b.uploaded).c_str(),
			      (std::string(a.off ? "yes" : "no") + " / " + (b.off ? "yes" : "no")).c_str(),
			      differs ? "  *" : "");
		out += line;
	}
	if (base.out_of_range() || other.out_of_range()) {
		any = true;
		std::snprintf(line, sizeof line, "  %5s  %-20s %15s%s\n", "-", "out of range",
			      pair(base.out_of_range(), other.out_of_range()).c_str(),
			      base.out_of_range() != other.out_of_range() ? "  *" : "");
		out += line;
	}
	if (!any)
		out += "  (no event raised in either run)\n";
	return out;
}

} // namespace qe::sim::compare
