// SPDX-License-Identifier: GPL-2.0-only
// The health daemon's battery lines (see healthd.h): finding them in
// a log, reading their fields, and the steps each one gives.
#include <sim/import/healthd.h>

#include <sim/replay/text.h>

#include <core/qe_dfs_vocab.h>

#include <algorithm>
#include <vector>

namespace qe::sim {

namespace {

bool battery_word_at(std::string_view rest)
{
	return rest.starts_with("battery") && (rest.size() == 7 || rest[7] == ' ' || rest[7] == '\t');
}

} // namespace

std::size_t find_healthd_battery(std::string_view line)
{
	std::size_t pos = 0;
	while ((pos = line.find("healthd", pos)) != std::string_view::npos) {
		std::size_t i = pos + 7;
		pos = i;
		while (i < line.size() && line[i] == ' ')
			++i;
		// logcat -v time and -v brief: "W/healthd(  324): battery"
		if (i < line.size() && line[i] == '(') {
			std::size_t j = i + 1;
			while (j < line.size() && (line[j] == ' ' || is_digit(line[j])))
				++j;
			if (j >= line.size() || line[j] != ')')
				continue;
			i = j + 1;
		}
		if (i >= line.size() || line[i] != ':')
			continue;
		++i;
		while (i < line.size() && line[i] == ' ')
			++i;
		if (battery_word_at(line.substr(i)))
			return i + 7;
	}
	return std::string_view::npos;
}

namespace {

// "%s%d.%d" as the daemon prints a temperature: sign, whole degrees, one
// decimal (which may be left out); in tenths of a degree.
std::optional<std::int32_t> parse_tenths(std::string_view text)
{
	const bool negative = text.starts_with('-');
	if (negative)
		text.remove_prefix(1);
	const auto whole = take_unsigned(&text, 214748364);
	if (!whole)
		return std::nullopt;
	std::int64_t tenths = static_cast<std::int64_t>(*whole) * 10;
	if (text.size() == 2 && text[0] == '.' && is_digit(text[1])) {
		tenths += text[1] - '0';
		text = {};
	}
	if (!text.empty())
		return std::nullopt;
	if (negative)
		tenths = -tenths;
	if (tenths > 2147483647LL || tenths < -2147483648LL)
		return std::nullopt;
	return static_cast<std::int32_t>(tenths);
}

} // namespace

HealthdSource::HealthdSource(std::istream &in, std::string name, SupplyMap map, Diagnostics &diag)
    : input_(in, std::move(name)), map_(std::move(map)), diag_(diag)
{
	input_.on_overlong([this](std::size_t line, const std::string &why) { damaged(line, why); });
}

bool HealthdSource::next(Step &step)
{
	while (queue_size_ == 0) {
		if (!input_.pull()) {
			if (!ended_) {
				ended_ = true;
				end();
			}
			return false;
		}
		take_line(input_.line());
	}
	// The slot takes the caller's old step, and its storage, in return.
	std::swap(step, queue_[queue_head_]);
	queue_head_ = (queue_head_ + 1) % queue_.size();
	--queue_size_;
	return true;
}

Step &HealthdSource::queue_slot()
{
	Step &slot = queue_[(queue_head_ + queue_size_++) % queue_.size()];
	slot.reset();
	return slot;
}

void HealthdSource::end()
{
	if (!any_battery_line_)
		input_.fail_nothing(
			"no battery line of the health daemon (\"healthd: battery l=...\") in the file (for a "
			"udevadm monitor capture, uevent dump or uevent={...} map use --udev, and --map OLD=NEW "
			"to rename its supplies)",
			"no battery line of the health daemon");
	if (replayed_ == 0 && !any_none_)
		input_.fail_nothing("nothing to replay: every battery line of the health daemon was damaged (" +
					    count_of(skipped_, "line") + " skipped)",
				    "every battery line damaged");
	warn_supplies(map_, diag_, input_.name());
}

void HealthdSource::damaged(std::size_t line, const std::string &why)
{
	diag_.skip_line(input_.name(), line, why);
	++skipped_;
}

void HealthdSource::warn(std::size_t line, const std::string &what)
{
	diag_.warn_at(input_.name(), line, what);
	if (line != last_warned_) {
		last_warned_ = line;
		++warned_;
	}
}

void HealthdSource::take_line(std::string_view line)
{
	if (shows_leap_day(line))
		clock_.note_leap_day();
	if (long_.take(line, input_.line_no()))
		return;
	const std::size_t body_at = find_healthd_battery(line);
	if (body_at != std::string_view::npos) {
		take_battery(line.substr(body_at), line.substr(0, body_at), line, false);
		return;
	}
	// logcat -v long: the tag in the header, "battery l=..." below it.
	if (long_.in_message() && long_.tag() == "healthd") {
		const std::string_view text = trim(line);
		if (battery_word_at(text))
			take_battery(text.substr(7), {}, text, true);
	}
}

void HealthdSource::take_battery(std::string_view body_text, std::string_view prefix, std::string_view line,
				 bool in_long)
{
	any_battery_line_ = true;
	const std::string_view body = trim(body_text);
	if (body == "none" || body.starts_with("none ")) {
		any_none_ = true;
		return; // no battery: nothing to replay
	}

	const std::size_t at = input_.line_no();
	std::optional<std::int32_t> level, mv, temp, st, cycles;
	std::optional<std::string_view> chg;
	std::string_view first_of[5];	// l, v, t, st, cc as first given
	std::vector<std::string> notes; // warnings, told once the line reads
	split_words(body, &words_);
	for (const std::string_view word : words_) {
		std::string_view key, value;
		if (!split_assignment(word, key, value))
			continue; // vendor text
		// A field given twice: the first one counts, the second is told.
		static constexpr std::string_view kRead[] = {"l", "v", "t", "st", "cc"};
		const auto known = std::find(std::begin(kRead), std::end(kRead), key);
		if (known != std::end(kRead)) {
			std::string_view &first = first_of[known - std::begin(kRead)];
			if (first.data()) {
				notes.push_back("battery line gives " + std::string(key) + "= twice (" +
						excerpt(first) + ", then " + excerpt(word) +
						"): the first one is replayed");
				continue;
			}
			first = word;
		}
		// The integer fields; l=, v=, st= and cc= that do not read damage the line.
		std::optional<std::int32_t> *integer = nullptr;
		if (key == "l")
			integer = &level;
		else if (key == "v")
			integer = &mv;
		else if (key == "st")
			integer = &st;
		else if (key == "cc")
			integer = &cycles;
		if (integer) {
			*integer = parse_s32(value);
			if (!*integer)
				return damaged(at, "bad " + std::string(key) + "=" + excerpt(value) +
							   " in battery line: want an integer");
		} else if (key == "t") {
			temp = parse_tenths(value);
			if (!temp)
				return damaged(at,
					       "bad t=" + excerpt(value) +
						       " in battery line: want degrees with one decimal, e.g. 25.3");
		} else if (key == "chg") {
			chg = value;
			break; // vendor fields after chg= are not read
		}
	}
	if (!level)
		return damaged(at, "battery line without l=");
	if (!mv)
		return damaged(at, "battery line without v=");
	if (!temp)
		return damaged(at, "battery line without t=");
	if (!st)
		return damaged(at, "battery line without st=");
	if (!chg)
		return damaged(at, "battery line without chg=");
	if (*st < 1 || *st > 5)
		return damaged(at,
			       "bad st=" + std::to_string(*st) +
				       " in battery line: want 1 to 5 (unknown, charging, discharging, not charging, "
				       "full)");
	if (*mv > 2147483 || *mv < -2147483)
		return damaged(at, "bad v=" + std::to_string(*mv) + " in battery line: out of range in microvolts");
	// The daemon's letters: a (AC), u (USB), w (wireless), d (dock).
	std::string unknown;
	for (const char letter : *chg)
		if (std::string_view("auwd").find(letter) == std::string_view::npos &&
		    unknown.find(letter) == std::string::npos)
			unknown += letter;
	if (!unknown.empty())
		notes.push_back("chg=" + excerpt(*chg) + " holds " +
				(unknown.size() == 1 ? "a charger letter" : "charger letters") +
				" the reader does not know, " + quote(unknown) +
				" (a, u, w or d): taken as a charger present");

	std::string bad;
	const LineTimes times = in_long ? long_.times(&bad) : line_times(prefix, line, &bad);
	if (!bad.empty())
		return damaged(in_long ? long_.header_line() : at, bad);

	// Read whole: now the line's steps.
	std::string back;
	const TimeNs t = clock_.on_line(times, &back);
	if (!back.empty())
		notes.push_back(back);
	for (const std::string &note : notes)
		warn(at, note);
	const std::int32_t status = *st - 1; // Android's numbering starts at 1
	const bool present = !chg->empty();

	Step &primary = queue_slot();
	primary.kind = StepKind::kSet;
	primary.line = at;
	primary.time_ns = t;
	primary.supply = map_.apply(QE_DFS_PSY_PRIMARY_CHG);
	primary.props = {{Prop::kOnline, present ? 1 : 0}, {Prop::kStatus, present ? status : 2}};

	if (present != charger_present_) {
		charger_present_ = present;
		Step &usb = queue_slot();
		usb.kind = StepKind::kChange;
		usb.line = at;
		usb.time_ns = t;
		usb.supply = map_.apply(QE_DFS_PSY_USB);
		usb.props = {{Prop::kOnline, present ? 1 : 0}};
	}

	Step &battery = queue_slot();
	battery.kind = StepKind::kChange;
	battery.line = at;
	battery.time_ns = t;
	battery.supply = map_.apply(QE_DFS_PSY_BATTERY);
	battery.props = {{Prop::kCapacity, *level},
			 {Prop::kVoltageNow, *mv * 1000},
			 {Prop::kTemp, *temp},
			 {Prop::kStatus, status},
			 {Prop::kCycleCount, cycles}};
	++replayed_;
}

} // namespace qe::sim
