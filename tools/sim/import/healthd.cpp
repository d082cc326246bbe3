// SPDX-License-Identifier: GPL-2.0-only
// The health daemon's battery lines (see healthd.h): finding them in
// a log, reading their fields, and the steps each one gives.
#include <sim/import/healthd.h>

#include <sim/replay/text.h>

#include <core/qe_dfs_vocab.h>

#include <array>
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
	// The whole degrees: digits, at most 214748364 (once above it, the
	// value stays above and stops growing).
	constexpr std::int64_t kMaxWhole = 214748364;
	std::int64_t whole = 0;
	std::size_t digits = 0;
	for (; digits < text.size() && is_digit(text[digits]); ++digits)
		if (whole <= kMaxWhole)
			whole = whole * 10 + (text[digits] - '0');
	if (digits == 0 || whole > kMaxWhole)
		return std::nullopt;
	text.remove_prefix(digits);
	std::int64_t tenths = whole * 10;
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
	step.swap(queue_[queue_head_]);
	if (++queue_head_ == queue_.size())
		queue_head_ = 0;
	--queue_size_;
	return true;
}

Step &HealthdSource::queue_slot()
{
	std::size_t at = queue_head_ + queue_size_++;
	if (at >= queue_.size())
		at -= queue_.size();
	Step &slot = queue_[at];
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

namespace {

// The fields a battery line's words are read for: l=, v=, t=, st= and cc=
// (the first one given counts) and chg= (the last one read).
enum Field { kLevel, kMv, kTemp, kSt, kCycles, kChg, kOther };

// What a byte is to a battery line's words: a blank (kSpace) between
// them, the '=' of an assignment, or any other byte of one.
enum CharClass : unsigned char { kWordChar, kBlank, kEquals };

constexpr auto kCharClass = [] {
	std::array<CharClass, 256> table{};
	for (int c = 0; c < 256; ++c)
		table[static_cast<std::size_t>(c)] = is_space(static_cast<char>(c)) ? kBlank
						     : c == '='			    ? kEquals
										    : kWordChar;
	return table;
}();

CharClass char_class(char c)
{
	return kCharClass[static_cast<unsigned char>(c)];
}

Field field_of(std::string_view key)
{
	switch (key.size()) {
	case 1:
		return key[0] == 'l' ? kLevel : key[0] == 'v' ? kMv : key[0] == 't' ? kTemp : kOther;
	case 2:
		if (key[0] == 's' && key[1] == 't')
			return kSt;
		return key[0] == 'c' && key[1] == 'c' ? kCycles : kOther;
	case 3:
		return key == "chg" ? kChg : kOther;
	default:
		return kOther;
	}
}

// The daemon's charger letters: a (AC), u (USB), w (wireless), d (dock).
constexpr std::string_view kChargerLetters = "auwd";

// The messages of a damaged or doubtful line, built apart from the path
// that reads a sound one.
[[gnu::cold, gnu::noinline]] std::string twice_text(std::string_view key, std::string_view first, std::string_view word)
{
	return "battery line gives " + std::string(key) + "= twice (" + excerpt(first) + ", then " + excerpt(word) +
	       "): the first one is replayed";
}

[[gnu::cold, gnu::noinline]] std::string bad_integer_text(std::string_view key, std::string_view value)
{
	return "bad " + std::string(key) + "=" + excerpt(value) + " in battery line: want an integer";
}

[[gnu::cold, gnu::noinline]] std::string bad_temp_text(std::string_view value)
{
	return "bad t=" + excerpt(value) + " in battery line: want degrees with one decimal, e.g. 25.3";
}

[[gnu::cold, gnu::noinline]] std::string bad_st_text(std::int32_t st)
{
	return "bad st=" + std::to_string(st) +
	       " in battery line: want 1 to 5 (unknown, charging, discharging, not charging, full)";
}

[[gnu::cold, gnu::noinline]] std::string bad_mv_text(std::int32_t mv)
{
	return "bad v=" + std::to_string(mv) + " in battery line: out of range in microvolts";
}

[[gnu::cold, gnu::noinline]] std::string unknown_letters_text(std::string_view chg)
{
	std::string unknown;
	for (const char letter : chg)
		if (kChargerLetters.find(letter) == std::string_view::npos && unknown.find(letter) == std::string::npos)
			unknown += letter;
	return "chg=" + excerpt(chg) + " holds " + (unknown.size() == 1 ? "a charger letter" : "charger letters") +
	       " the reader does not know, " + quote(unknown) + " (a, u, w or d): taken as a charger present";
}

} // namespace

const std::string &HealthdSource::name_supply(Supply which)
{
	static const char *const kNames[] = {QE_DFS_PSY_PRIMARY_CHG, QE_DFS_PSY_USB, QE_DFS_PSY_BATTERY};
	names_[which] = map_.apply(kNames[which]);
	named_[which] = true;
	return names_[which];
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
	// The words, split at runs of blanks where they lie; one without '='
	// is vendor text.
	const char *p = body.data();
	const char *const end = p + body.size();
	while (p != end) {
		if (char_class(*p) == kBlank) {
			++p;
			continue;
		}
		const char *const word_at = p;
		while (p != end && char_class(*p) == kWordChar)
			++p;
		if (p == end || char_class(*p) == kBlank)
			continue; // no '='
		const char *const eq = p;
		while (p != end && char_class(*p) != kBlank)
			++p;
		const std::string_view word(word_at, static_cast<std::size_t>(p - word_at));
		const std::string_view key(word_at, static_cast<std::size_t>(eq - word_at));
		const std::string_view value(eq + 1, static_cast<std::size_t>(p - eq - 1));
		const Field field = field_of(key);
		if (field == kOther)
			continue;
		if (field == kChg) {
			chg = value;
			break; // vendor fields after chg= are not read
		}
		// A field given twice: the first one counts, the second is told.
		std::string_view &first = first_of[field];
		if (first.data()) {
			notes.push_back(twice_text(key, first, word));
			continue;
		}
		first = word;
		// The integer fields; l=, v=, st= and cc= that do not read damage the line.
		if (field == kTemp) {
			temp = parse_tenths(value);
			if (!temp)
				return damaged(at, bad_temp_text(value));
			continue;
		}
		std::optional<std::int32_t> &integer = field == kLevel ? level
						       : field == kMv  ? mv
						       : field == kSt  ? st
								       : cycles;
		integer = parse_s32(value);
		if (!integer)
			return damaged(at, bad_integer_text(key, value));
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
		return damaged(at, bad_st_text(*st));
	if (*mv > 2147483 || *mv < -2147483)
		return damaged(at, bad_mv_text(*mv));
	for (const char letter : *chg)
		if (kChargerLetters.find(letter) == std::string_view::npos) {
			notes.push_back(unknown_letters_text(*chg));
			break;
		}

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
	primary.supply = supply(kPrimary);
	primary.props.push_back({Prop::kOnline, present ? 1 : 0});
	primary.props.push_back({Prop::kStatus, present ? status : 2});

	if (present != charger_present_) {
		charger_present_ = present;
		Step &usb = queue_slot();
		usb.kind = StepKind::kChange;
		usb.line = at;
		usb.time_ns = t;
		usb.supply = supply(kUsb);
		usb.props.push_back({Prop::kOnline, present ? 1 : 0});
	}

	Step &battery = queue_slot();
	battery.kind = StepKind::kChange;
	battery.line = at;
	battery.time_ns = t;
	battery.supply = supply(kBattery);
	battery.props.push_back({Prop::kCapacity, *level});
	battery.props.push_back({Prop::kVoltageNow, *mv * 1000});
	battery.props.push_back({Prop::kTemp, *temp});
	battery.props.push_back({Prop::kStatus, status});
	battery.props.push_back({Prop::kCycleCount, cycles});
	++replayed_;
}

} // namespace qe::sim
