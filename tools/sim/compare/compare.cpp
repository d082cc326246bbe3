// SPDX-License-Identifier: GPL-2.0-only
// Two builds' runs of one input compared (see compare.h).
#include <sim/compare/compare.h>

#include <sim/output/summary.h>
#include <sim/replay/text.h>

#include <nlohmann/json.hpp>

#include <algorithm>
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

std::size_t count_tagged(std::string_view text, char tag)
{
	std::size_t n = 0;
	for (std::size_t at = 0; at < text.size(); at = line_after(text, at))
		n += text[at] == tag;
	return n;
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

// The lines of text[from, to) into `side`, each given the place of the
// step after it (found past `to` when need be; the end when none).
void read_side(std::string_view text, std::size_t from, std::size_t to, Side &side)
{
	std::size_t unplaced_log = 0, unplaced_records = 0;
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
		if (line.empty())
			throw damaged(line);
		const std::string_view rest = line.substr(1);
		switch (line[0]) {
		case 'L':
			side.log.push_back({rest, kUnplaced});
			side.log_keys.push_back(hash(rest));
			break;
		case 'R':
			side.records.push_back({rest, kUnplaced});
			side.record_times.push_back(0);
			side.record_keys.push_back(record_key(rest, &side.record_times.back()));
			break;
		case 'S': {
			const auto step = read_step(rest);
			if (!step)
				throw damaged(line);
			place_all(*step);
			break;
		}
		default:
			throw damaged(line);
		}
	}
	if (unplaced_log == side.log.size() && unplaced_records == side.records.size())
		return;
	for (std::size_t at = to; at < text.size(); at = line_after(text, at)) {
		if (text[at] != 'S')
			continue;
		const std::size_t end = text.find('\n', at);
		const auto step = read_step(text.substr(at + 1, end - at - 1));
		if (!step)
			throw damaged(text.substr(at, end - at));
		place_all(*step);
		return;
	}
	place_all(Place{});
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
	const std::size_t prefix = common_prefix(a, b);
	if (prefix == a.size() && prefix == b.size())
		return;
	// From the line that holds the first difference, less the context.
	std::size_t start = prefix == 0 ? 0 : a.rfind('\n', prefix - 1);
	start = start == std::string_view::npos || prefix == 0 ? 0 : start + 1;
	for (std::size_t context = 0; start > 0 && context < kContext;) {
		start = line_before(a, start);
		context += a[start] == 'L';
	}
	// To the line after the one that holds the last difference (found in
	// the common end, which starts alike on both sides), and the context.
	const std::size_t suffix = common_suffix(a, b, std::min(a.size(), b.size()) - start);
	std::size_t a_end = a.size();
	if (suffix > 0) {
		a_end = line_after(a, a.size() - suffix);
		for (std::size_t context = 0; a_end < a.size() && context < kContext; a_end = line_after(a, a_end))
			context += a[a_end] == 'L';
	}
	const std::size_t b_end = b.size() - (a.size() - a_end);
	base_.log_first = other_.log_first = count_tagged(a.substr(0, start), 'L');
	read_side(a, start, a_end, base_);
	read_side(b, start, b_end, other_);
	compare_records();
	compare_log();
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
	for (const Edit &e : align(base_.record_keys, other_.record_keys)) {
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
	// Lines kept as equal by their keys are checked by their text: two
	// lines whose keys alone agree are one removed and one added.
	for (const Edit &e : align(base_.log_keys, other_.log_keys)) {
		if (e.kind != Edit::Kind::kSame) {
			log_edits_.push_back(e);
			continue;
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
	for (const Edit &e : log_edits_)
		for (std::size_t k = 0; k < e.count && e.kind != Edit::Kind::kSame; ++k)
			differences_.push_back(e.kind == Edit::Kind::kRemoved
						       ? Difference{Difference::What::kLog,
								    Difference::Change::kRemoved, e.a_at + k, SIZE_MAX}
						       : Difference{Difference::What::kLog, Difference::Change::kAdded,
								    SIZE_MAX, e.b_at + k});
}

std::string difference_json(const Comparison &c, const Difference &d, const Names &names)
{
	Json j;
	j["capture"] = names.capture;
	j["what"] = d.what == Difference::What::kRecord ? "record" : "log";
	j["change"] = d.change == Difference::Change::kRemoved ? "removed"
		      : d.change == Difference::Change::kAdded ? "added"
							       : "changed";
	const bool in_base = d.base != SIZE_MAX;
	const Side &side = in_base ? c.base() : c.other();
	const std::size_t index = in_base ? d.base : d.other;
	if (d.what == Difference::What::kLog) {
		const Side::Line &line = side.log[index];
		j["at"] = place_text(place_of(side, line), names);
		j["line"] = unescape_log_line(line.text);
		return shown(j);
	}
	const Side::Line &line = side.records[index];
	const Json record = parse_record(line.text);
	j["time"] = record["time"];
	j["code"] = record["code"];
	j["at"] = place_text(place_of(side, line), names);
	if (d.change == Difference::Change::kChanged)
		field_changes(record, parse_record(c.other().records[d.other].text), j);
	else
		j["record"] = record;
	return shown(j);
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
			std::size_t j = i;
			while (j + 1 < shown_.size() && shown_[j + 1] - shown_[j] <= 2 * kContext + 1)
				++j;
			const std::size_t from = shown_[i] >= kContext ? shown_[i] - kContext : 0;
			const std::size_t to = std::min(rows_, shown_[j] + kContext + 1);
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
		const std::size_t base_from = c_.base().log_first + rows.front().a;
		const std::size_t other_from = c_.other().log_first + rows.front().b;
		char head[96];
		std::snprintf(head, sizeof head, "  @@ -%zu,%zu +%zu,%zu @@ ", base_from + (a_count ? 1 : 0), a_count,
			      other_from + (b_count ? 1 : 0), b_count);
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
		Json changes;
		field_changes(record, parse_record(c.other().records[d.other].text), changes);
		if (changes.contains("fields"))
			for (const auto &[name, values] : changes["fields"].items())
				out += "      " + printable(name) + ": " +
				       (values.contains("base") ? printable(shown(values["base"])) : "(none)") +
				       " -> " +
				       (values.contains("against") ? printable(shown(values["against"])) : "(none)") +
				       "\n";
		if (changes.contains("order"))
			out += "      field order: " + printable(shown(changes["order"]["base"])) + " -> " +
			       printable(shown(changes["order"]["against"])) + "\n";
		if (changes.contains("records"))
			out += "      " + printable(shown(changes["records"]["base"])) + "\n      -> " +
			       printable(shown(changes["records"]["against"])) + "\n";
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
