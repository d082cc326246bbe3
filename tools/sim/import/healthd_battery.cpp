// SPDX-License-Identifier: GPL-2.0-only
// The health daemon's battery line read (see healthd.h): its words into a
// reading, its time, and the lines without one held until it is known
// whether the capture has times.
#include <sim/import/healthd.h>

#include <sim/import/digits.h>
#include <sim/replay/text.h>

#include <qe_dfs_vocab.h>

#include <array>
#include <bit>
#include <cstring>
#include <vector>

namespace qe::sim {

namespace {

constexpr const char *kNoTimeText = "battery line carries no time the reader can read";
constexpr const char *kNoTimeAmongTimedText = "battery line carries no time, unlike the battery lines before it";
constexpr const char *kTimelessText =
	"battery lines without a time (logcat -v brief or -v tag, dmesg -t): each replays at 1 s, so no "
	"rate-limited event can fire";

// Whether the text before the daemon's tag is that of a format that prints
// no time at all: nothing (dmesg -t), a kernel log level ("<12>"), or a
// logcat priority ("W/": -v brief, -v tag).
bool prints_no_time(std::string_view before)
{
	if (before.starts_with('<')) {
		std::string_view level = before.substr(1);
		if (!take_digit_run(&level).empty() && take_prefix(&level, ">"))
			before = level;
	}
	return before.empty() || (before.size() == 2 && before[1] == '/' && is_logcat_priority(before[0]));
}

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

// The fields a battery line's words are read for: l=, v=, t=, st=, cc= and
// c= (the first one given counts) and chg= (the last one read).
enum Field { kLevel, kMv, kTemp, kSt, kCycles, kCurrent, kChg, kOther };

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
		return key[0] == 'l'   ? kLevel
		       : key[0] == 'v' ? kMv
		       : key[0] == 't' ? kTemp
		       : key[0] == 'c' ? kCurrent
				       : kOther;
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
	std::string_view digits = value;
	if (digits.starts_with('-') || digits.starts_with('+'))
		digits.remove_prefix(1);
	if (!take_digit_run(&digits).empty() && digits.empty())
		return "bad " + std::string(key) + "=" + excerpt(value) +
		       " in battery line: out of range (-2147483648 to 2147483647)";
	return "bad " + std::string(key) + "=" + excerpt(value) + " in battery line: want an integer";
}

// A c= that does not read: the current is for the report only, so the
// line still replays.
[[gnu::cold, gnu::noinline]] std::string bad_current_text(std::string_view value)
{
	return bad_integer_text("c", value) + "; the current is not drawn, the line is replayed";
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

// Where the word at p ends: the first of kSpace at or after p, or end.
// Eight bytes at a time where eight are left (never past end: the cases
// of OnePassReadsOnlyWhatTheGeneralReadingReadsTheSame end their vendor
// words at the window's bounds, from buffers of their exact length): a
// mark on each byte below '!', of which the lowest is exact (a borrow
// reaches a byte only from a marked one below it), then that byte checked
// for a blank.  Any other byte below '!' belongs to the word and the scan
// goes on past it; were it taken for a blank, the one-pass reading would
// split a word the general reading keeps whole.
const char *word_end(const char *p, const char *end)
{
	while (end - p >= 8) {
		std::uint64_t word;
		std::memcpy(&word, p, sizeof word);
		if constexpr (std::endian::native != std::endian::little)
			word = __builtin_bswap64(word);
		const std::uint64_t marks = (word - 0x2121212121212121ULL) & ~word & 0x8080808080808080ULL;
		if (!marks) {
			p += 8;
			continue;
		}
		p += __builtin_ctzll(marks) / 8;
		if (is_space(*p))
			return p;
		++p;
	}
	while (p != end && !is_space(*p))
		++p;
	return p;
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

std::string read_battery_fields(std::string_view body, BatteryFields *out, std::vector<std::string> *notes)
{
	std::string_view first_of[6]; // l, v, t, st, cc, c as first given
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
			out->chg = value;
			break; // vendor fields after chg= are not read
		}
		// A field given twice: the first one counts, the second is told.
		std::string_view &first = first_of[field];
		if (first.data()) {
			notes->push_back(twice_text(key, first, word));
			continue;
		}
		first = word;
		// The integer fields; l=, v=, st= and cc= that do not read damage the line.
		if (field == kTemp) {
			out->temp_dC = parse_tenths(value);
			if (!out->temp_dC)
				return bad_temp_text(value);
			continue;
		}
		if (field == kCurrent) {
			out->ua = parse_s32(value);
			if (!out->ua)
				notes->push_back(bad_current_text(value));
			continue;
		}
		std::optional<std::int32_t> &integer = field == kLevel ? out->level
						       : field == kMv  ? out->mv
						       : field == kSt  ? out->st
								       : out->cycles;
		integer = parse_s32(value);
		if (!integer)
			return bad_integer_text(key, value);
	}
	out->level_at = first_of[kLevel].data();
	if (!out->level)
		return "battery line without l=";
	if (!out->mv)
		return "battery line without v=";
	if (!out->temp_dC)
		return "battery line without t=";
	if (!out->st)
		return "battery line without st=";
	if (!out->chg)
		return "battery line without chg=";
	return {};
}

bool read_sound_battery_fields(std::string_view body, BatteryFields *out)
{
	// One pass over the bytes, each field's value read where it lies.
	// This relies on the rule stated in healthd.h: it takes a body only
	// where read_battery_fields gives the same fields and says nothing,
	// and leaves every other to it (a duplicate; a value with any byte a
	// plain number does not have; one of more than 9 digits, which need
	// not fit 32 bits).  Were it to take one more, that line would replay
	// without its warning, or with a value the general reading refuses:
	// the table of bodies in capture_damage_test.cpp and fuzz_importers
	// compare the two.
	constexpr unsigned kNeeded = 1u << kLevel | 1u << kMv | 1u << kTemp | 1u << kSt;
	unsigned seen = 0;
	std::int32_t values[6];
	const char *p = body.data();
	const char *const end = p + body.size();
	for (;;) {
		while (p != end && is_space(*p))
			++p;
		// The shortest word read, "chg=", is 4 bytes: a body whose last
		// word is shorter has no chg= after its fields.
		if (end - p < 4)
			return false;
		// The keys read are l, v, t, c, st, cc and chg: told by the '='
		// after 1, 2 or 3 bytes.  Any other word (one without '=' too)
		// is vendor text, read past.
		Field field = kOther;
		if (p[1] == '=') {
			field = p[0] == 'l'   ? kLevel
				: p[0] == 'v' ? kMv
				: p[0] == 't' ? kTemp
				: p[0] == 'c' ? kCurrent
					      : kOther;
			p += field == kOther ? 0 : 2;
		} else if (p[2] == '=' && p[1] != '=') {
			field = p[0] == 's' && p[1] == 't' ? kSt : p[0] == 'c' && p[1] == 'c' ? kCycles : kOther;
			p += field == kOther ? 0 : 3;
		} else if (p[3] == '=' && p[0] == 'c' && p[1] == 'h' && p[2] == 'g') {
			p += 4;
			const char *const value_at = p;
			while (p != end && !is_space(*p))
				++p;
			if ((seen & kNeeded) != kNeeded)
				return false;
			out->level = values[kLevel];
			out->mv = values[kMv];
			out->temp_dC = values[kTemp];
			out->st = values[kSt];
			if (seen & 1u << kCycles)
				out->cycles = values[kCycles];
			if (seen & 1u << kCurrent)
				out->ua = values[kCurrent];
			out->chg = std::string_view(value_at, static_cast<std::size_t>(p - value_at));
			return true;
		}
		if (field == kOther) {
			p = word_end(p, end);
			continue;
		}
		if (seen & 1u << field)
			return false; // given twice: told by the general reading
		seen |= 1u << field;
		if (field == kLevel)
			out->level_at = p - 2;
		// An optional sign ('-' only for t=), then 1 to 9 digits: at most
		// 999999999, no overflow.
		const bool negative = p != end && *p == '-';
		if (p != end && (negative || (*p == '+' && field != kTemp)))
			++p;
		std::uint64_t value = 0;
		unsigned digits = 0;
		if (end - p >= 8) {
			digits = eight_digits(p, &value);
			p += digits;
			if (digits == 8 && p != end && is_digit(*p)) {
				value = value * 10 + static_cast<unsigned>(*p++ - '0');
				++digits;
			}
		} else {
			for (; p != end && is_digit(*p); ++p, ++digits)
				value = value * 10 + static_cast<unsigned>(*p - '0');
		}
		if (digits == 0)
			return false; // a 10th digit is a trailing byte, below
		if (field == kTemp) {
			value *= 10;
			if (p != end && *p == '.') {
				if (end - p < 2 || !is_digit(p[1]))
					return false;
				value += static_cast<unsigned>(p[1] - '0');
				p += 2;
			}
			if (value > 2147483647) // -2147483648 too: read by the general reading
				return false;
		}
		if (p != end && !is_space(*p))
			return false; // trailing bytes: the general reading says what they are
		if (p != end)
			++p; // the blank just checked
		const auto v = static_cast<std::int64_t>(value);
		values[field] = static_cast<std::int32_t>(negative ? -v : v);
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
	std::vector<std::string> notes; // warnings, told once the line reads
	BatteryFields fields;
	if (!read_sound_battery_fields(body, &fields)) [[unlikely]] {
		fields = BatteryFields{};
		const std::string why = read_battery_fields(body, &fields, &notes);
		if (!why.empty())
			return damaged(at, why);
	}
	const std::int32_t st = *fields.st, mv = *fields.mv;
	const std::string_view chg = *fields.chg;
	if (st < 1 || st > 5)
		return damaged(at, bad_st_text(st));
	if (mv > 2147483 || mv < -2147483)
		return damaged(at, bad_mv_text(mv));
	for (const char letter : chg)
		if (kChargerLetters.find(letter) == std::string_view::npos) {
			notes.push_back(unknown_letters_text(chg));
			break;
		}

	std::string bad;
	const LineTimes times = in_long ? long_.times(&bad) : line_times(prefix, line, &bad);
	if (!bad.empty())
		return damaged(in_long ? long_.header_line() : at, bad);
	if (!times.kernel_ns && !times.wall) [[unlikely]] {
		const std::size_t tag_at = line.rfind("healthd", prefix.size());
		if (!prints_no_time(line.substr(0, tag_at == std::string_view::npos ? 0 : tag_at)))
			return untimed(at);
		if (any_timed_ || report_)
			return damaged(at, kNoTimeAmongTimedText);
		if (!timeless_told_) {
			timeless_told_ = true;
			notes.push_back(kTimelessText);
		}
	} else if (!any_timed_) [[unlikely]] {
		any_timed_ = true;
		skip_untimed();
	}

	// Read whole: now the line's steps.
	const BatteryReading reading{.level = *fields.level,
				     .mv = mv,
				     .temp_dC = *fields.temp_dC,
				     .st = st,
				     .cycles = fields.cycles,
				     .charger = !chg.empty(),
				     .ua = fields.ua};
	if (report_) {
		const char *const from = fields.level_at;
		report_->add({.reading = reading,
			      .text = std::string(from, static_cast<std::size_t>(chg.data() + chg.size() - from)),
			      .times = times,
			      .line = at,
			      .section = report_->sections().size() - 1,
			      .notes = std::move(notes)});
		return;
	}
	std::string back;
	bool new_boot = false;
	const TimeNs t = clock_.on_line(times, &back, &new_boot);
	if (!back.empty())
		notes.push_back(back);
	odd_.check(reading, at, &notes);
	for (const std::string &note : notes)
		warn(at, note);
	emit(reading, t, at, new_boot);
}

void HealthdSource::untimed(std::size_t line)
{
	if (any_timed_ || replayed_ > 0)
		return damaged(line, kNoTimeText);
	untimed_.push_back(line);
}

void HealthdSource::skip_untimed()
{
	std::vector<std::size_t> held;
	held.swap(untimed_);
	for (const std::size_t line : held)
		damaged(line, kNoTimeText);
}

} // namespace qe::sim
