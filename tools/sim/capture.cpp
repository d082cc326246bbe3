/*
 * Turns text captured on a real device into simulator steps, handed out one at a time by next().
 * UdevSource reads its stream once to find out which of three formats it holds, rewinds it, and
 * then gathers lines into blocks that finish() turns into change steps. HealthdSource turns a
 * battery line into two or three steps and queues them. Supply names pass through SupplyMap on the
 * way, and step times do not go back: LineClock sees to it for log lines and block_time() for udev
 * blocks. Input that cannot be used throws InputError with the source's name and a line number.
 */
#include <qe_sim/capture.h>

#include <cctype>
#include <limits>

namespace qe::sim {

namespace {

// Carriage return is among the blanks, so a capture with CR LF line ends reads like any other.
constexpr std::string_view kSpace = " \t\r\f\v";

// The result is a view into the argument's text and is valid just as long as that text is. A blank
// string gives an empty view.
std::string_view trim(std::string_view s) {
	const std::size_t b = s.find_first_not_of(kSpace);
	if (b == std::string_view::npos)
		return {};
	const std::size_t e = s.find_last_not_of(kSpace);
	return s.substr(b, e - b + 1);
}

std::string quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

constexpr TimeNs kMaxTime = std::numeric_limits<TimeNs>::max();

// "5905.564769" (digits, optionally a fraction) as nanoseconds.
std::optional<TimeNs> parse_seconds(std::string_view text) {
	// Wants at least one digit before the point and nothing after the number, so ".5" and "5s" are
	// refused. For "5905.564769", whole is 5905 and frac is 564769 with six digits; three more
	// zeros make it 564769000, and the result is 5905564769000.
	std::size_t i = 0;
	TimeNs whole = 0;
	while (i < text.size() && is_digit(text[i])) {
		whole = whole * 10 + (text[i] - '0');
		// Tested after each digit, so a long run of digits is refused before the next
		// multiplication by ten can overflow.
		if (whole > kMaxTime / kSecond)
			return std::nullopt;
		++i;
	}
	if (i == 0)
		return std::nullopt;
	TimeNs frac = 0;
	int digits = 0;
	if (i < text.size() && text[i] == '.') {
		++i;
		while (i < text.size() && is_digit(text[i])) {
			// Digits after the ninth are read but dropped, so a finer fraction is cut off, not
			// rounded.
			if (digits < 9) {
				frac = frac * 10 + (text[i] - '0');
				++digits;
			}
			++i;
		}
	}
	if (i != text.size())
		return std::nullopt;
	for (; digits < 9; ++digits)
		frac *= 10;
	// The loop's test looked at whole seconds alone. Near the limit the fraction can still push
	// the sum over, and the test is arranged so that it cannot overflow itself.
	if (whole > (kMaxTime - frac) / kSecond)
		return std::nullopt; // past the clock's range
	return whole * kSecond + frac;
}

std::string last_path_part(std::string_view path) {
	// Trailing slashes go first, so "/devices/x/ACAD/" gives "ACAD" as well. A path made of
	// slashes gives an empty string.
	while (!path.empty() && path.back() == '/')
		path.remove_suffix(1);
	const std::size_t slash = path.rfind('/');
	return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

struct UdevHeader {
	bool kernel = false;
	TimeNs stamp = 0;
	std::string devpath;
	std::string subsystem; // empty when the header names none
};

// "KERNEL[5905.564769] change   /devices/.../ACAD (power_supply)" or
// "UDEV  [...] ...".  Stray punctuation before the tag is tolerated.
std::optional<UdevHeader> parse_udev_header(std::string_view line) {
	std::size_t i = 0;
	// The cast matters: a negative char passed to ispunct is undefined behaviour, and captures may
	// hold bytes above 127.
	while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || std::ispunct(static_cast<unsigned char>(line[i]))))
		++i;
	line.remove_prefix(i);
	UdevHeader h;
	if (line.starts_with("KERNEL")) {
		h.kernel = true;
		line.remove_prefix(6);
	} else if (line.starts_with("UDEV")) {
		line.remove_prefix(4);
	} else {
		return std::nullopt;
	}
	// The bracket must follow the tag with nothing but spaces between. That keeps out the legend
	// udevadm monitor prints at its start, where a dash follows UDEV and KERNEL.
	const std::size_t open = line.find_first_not_of(' ');
	if (open == std::string_view::npos || line[open] != '[')
		return std::nullopt;
	const std::size_t close = line.find(']', open);
	if (close == std::string_view::npos)
		return std::nullopt;
	const auto stamp = parse_seconds(trim(line.substr(open + 1, close - open - 1)));
	if (!stamp)
		return std::nullopt;
	h.stamp = *stamp;
	std::string_view rest = trim(line.substr(close + 1));
	// action, device path, "(subsystem)"
	const std::size_t a_end = rest.find_first_of(kSpace);
	// The action word has to be there but is not kept: whatever it says, the block becomes a
	// change step.
	if (a_end == std::string_view::npos)
		return std::nullopt;
	rest = trim(rest.substr(a_end));
	const std::size_t p_end = rest.find_first_of(kSpace);
	h.devpath = std::string(rest.substr(0, p_end));
	if (p_end != std::string_view::npos) {
		const std::string_view sub = trim(rest.substr(p_end));
		// Without a closing "(...)" part the subsystem stays empty, and finish() goes by the
		// block's SUBSYSTEM property.
		if (sub.size() >= 2 && sub.front() == '(' && sub.back() == ')')
			h.subsystem = std::string(sub.substr(1, sub.size() - 2));
	}
	return h;
}

struct KnownKey {
	std::string_view key;
	Prop prop;
};

// The uevent keys that become step properties. Names must match in full; take_property() passes
// over other keys, apart from the three it handles by itself.
constexpr KnownKey kUeventKeys[] = {
	{"POWER_SUPPLY_STATUS", Prop::kStatus},           {"POWER_SUPPLY_ONLINE", Prop::kOnline},
	{"POWER_SUPPLY_CYCLE_COUNT", Prop::kCycleCount},  {"POWER_SUPPLY_VOLTAGE_NOW", Prop::kVoltageNow},
	{"POWER_SUPPLY_CAPACITY", Prop::kCapacity},       {"POWER_SUPPLY_TEMP", Prop::kTemp},
};

// Splits at the first '=', so the value may be empty or hold further '=' signs. The key may
// contain just letters, digits and underscores, which keeps ordinary text with an '=' in it from
// passing as a property.
bool split_key_value(std::string_view line, std::string_view &key, std::string_view &value) {
	const std::size_t eq = line.find('=');
	if (eq == std::string_view::npos || eq == 0)
		return false;
	key = line.substr(0, eq);
	for (char c : key)
		if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_'))
			return false;
	value = line.substr(eq + 1);
	return true;
}

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
	// Counts years from March, so the leap day falls at the end of a year and needs no special
	// case. For 1970-01-01, y becomes 1969, era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 +
	// 135080 - 719468 is 0.
	y -= m <= 2;
	const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
	const unsigned yoe = static_cast<unsigned>(y - era * 400);
	// The month shift makes March 0 and February 11.
	const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
	const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
	return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Reads exactly n digits at s[*i].
bool take_digits(std::string_view s, std::size_t *i, std::size_t n, unsigned *out) {
	// On failure neither the position nor the result is touched, so a caller can try another form
	// at the same place.
	if (*i + n > s.size())
		return false;
	unsigned v = 0;
	for (std::size_t k = 0; k < n; ++k) {
		if (!is_digit(s[*i + k]))
			return false;
		v = v * 10 + static_cast<unsigned>(s[*i + k] - '0');
	}
	*i += n;
	*out = v;
	return true;
}

bool take_char(std::string_view s, std::size_t *i, char c) {
	if (*i < s.size() && s[*i] == c) {
		++*i;
		return true;
	}
	return false;
}

} // namespace

bool SupplyMap::add(std::string_view rename) {
	// Takes FROM=TO with one '=', both sides filled and no blanks. Anything else gives false and
	// leaves the map as it was.
	const std::size_t eq = rename.find('=');
	if (eq == std::string_view::npos || eq == 0 || eq + 1 == rename.size() ||
	    rename.find('=', eq + 1) != std::string_view::npos ||
	    rename.find_first_of(kSpace) != std::string_view::npos)
		return false;
	renames_.emplace_back(std::string(rename.substr(0, eq)), std::string(rename.substr(eq + 1)));
	return true;
}

const std::string &SupplyMap::apply(const std::string &name) const {
	// The first rename that matches wins and its result is not renamed again: with a=b and b=c,
	// "a" gives "b". The reference returned may be the argument itself, so it must not outlive it.
	for (const auto &[from, to] : renames_)
		if (from == name)
			return to;
	return name;
}

namespace {

// now moved on by the wall clock's step from prev to wall (none when it goes
// back); a step past the clock's range stops it at its end.
TimeNs advance(TimeNs now, TimeNs prev, TimeNs wall) {
	if (wall <= prev)
		return now;
	TimeNs gap, t;
	if (__builtin_sub_overflow(wall, prev, &gap) || __builtin_add_overflow(now, gap, &t))
		return kMaxTime;
	return t;
}

} // namespace

TimeNs LineClock::on_line(std::optional<TimeNs> kernel_ns, std::optional<TimeNs> wall_ns) {
	// A kernel time wins. Without one, the clock moves by the wall clock's step since the last
	// line that had a wall time. With neither, it stands still, or starts at the default. For
	// example, a line at kernel time 100 s and wall time 12:00:00, followed by one with just
	// 12:00:05, gives 105 s.
	TimeNs t;
	// A kernel time of 0 counts as no time at all and does not bring in the wall clock: a started
	// clock stays where it is.
	if (kernel_ns && *kernel_ns > 0)
		t = *kernel_ns;
	else if (!kernel_ns && wall_ns && prev_wall_ && started_)
		t = advance(now_, *prev_wall_, *wall_ns);
	else
		t = started_ ? now_ : kDefaultFirstTime;
	// Remembered whichever branch was taken, and also when the wall clock was set back. The next
	// step is then measured from the new setting, so the clock loses just the one gap.
	if (wall_ns)
		prev_wall_ = wall_ns;
	// Kernel times can be lower than the one before, for instance after a restart. Steps must stay
	// in time order, so the earlier time is held.
	if (started_ && t < now_)
		t = now_;
	started_ = true;
	now_ = t;
	return t;
}

std::optional<TimeNs> find_kernel_timestamp(std::string_view text) {
	std::size_t pos = 0;
	while ((pos = text.find('[', pos)) != std::string_view::npos) {
		const std::size_t close = text.find(']', pos);
		// No closing bracket after this point means none for a later opening bracket either, so
		// the search can end.
		if (close == std::string_view::npos)
			return std::nullopt;
		const std::string_view inside = trim(text.substr(pos + 1, close - pos - 1));
		// The point is required so that a bracketed whole number, such as a process id, is not
		// taken for a time. Padding inside the brackets was trimmed, so "[    5.125000]" reads as
		// 5.125 s.
		if (inside.find('.') != std::string_view::npos)
			if (auto t = parse_seconds(inside))
				return t;
		// Moves on by one character and not past the closing bracket, so that in "[[5.125]" the
		// inner bracket gets its turn.
		pos += 1;
	}
	return std::nullopt;
}

std::optional<TimeNs> find_wall_clock(std::string_view line) {
	std::size_t i = 0;
	// Without a year in the line, 1970 stands in. LineClock uses just the difference between two
	// lines, so the year itself does not matter; across New Year the time seems to go back and
	// adds nothing.
	unsigned year = 1970, month, day, hour, minute, second;
	// "YYYY-MM-DD " or "MM-DD "
	{
		// Tries the form with a year on a position of its own. With "03-14 ..." the four digits
		// fail at the dash, and i is still 0 for the short form.
		std::size_t j = 0;
		unsigned y;
		if (take_digits(line, &j, 4, &y) && take_char(line, &j, '-')) {
			year = y;
			i = j;
		}
	}
	if (!take_digits(line, &i, 2, &month) || !take_char(line, &i, '-') || !take_digits(line, &i, 2, &day) ||
	    !take_char(line, &i, ' ') || !take_digits(line, &i, 2, &hour) || !take_char(line, &i, ':') ||
	    !take_digits(line, &i, 2, &minute) || !take_char(line, &i, ':') || !take_digits(line, &i, 2, &second))
		return std::nullopt;
	// Second 60 is let through for leap seconds.
	if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)
		return std::nullopt;
	TimeNs frac = 0;
	if (take_char(line, &i, '.')) {
		int digits = 0;
		while (i < line.size() && is_digit(line[i])) {
			if (digits < 9) {
				frac = frac * 10 + (line[i] - '0');
				++digits;
			}
			++i;
		}
		// A point must be followed by a digit. Shorter fractions are padded below to nine digits,
		// so ".123" counts as 123000000 ns.
		if (digits == 0)
			return std::nullopt;
		for (; digits < 9; ++digits)
			frac *= 10;
	}
	const std::int64_t days = days_from_civil(year, month, day);
	const std::int64_t seconds = ((days * 24 + hour) * 60 + minute) * 60 + second;
	// Four-digit years reach much further than a 64-bit count of nanoseconds, about 292 years
	// either side of 1970, so the product is made in 128 bits and checked before it is narrowed.
	const __int128 ns = static_cast<__int128>(seconds) * kSecond + frac;
	if (ns > kMaxTime || ns < std::numeric_limits<TimeNs>::min())
		return std::nullopt; // too far from 1970 to count in nanoseconds
	return static_cast<TimeNs>(ns);
}

// --- udev --------------------------------------------------------------

UdevSource::UdevSource(std::istream &in, std::string name, SupplyMap map)
	: in_(in), name_(std::move(name)), map_(std::move(map)) {
	// Runs while the object is built, so an unknown format or a stream that cannot be rewound
	// throws from the constructor and not from the first next().
	scan();
}

void UdevSource::fail(const std::string &what) const { throw InputError(name_, line_no_, what); }

void UdevSource::scan() {
	bool any_kernel = false, any_udev = false, any_map = false, any_name = false;
	std::string line;
	std::size_t n = 0;
	while (read_line(in_, line, n)) {
		// Counts lines in a local variable, so that line_no_ still starts from the beginning in
		// the second pass. It is copied to line_no_ just before a failure is reported.
		if (auto h = parse_udev_header(line)) {
			(h->kernel ? any_kernel : any_udev) = true;
		} else if (line.find("uevent={") != std::string::npos) {
			any_map = true;
		} else if (trim(line).starts_with("POWER_SUPPLY_NAME=")) {
			any_name = true;
		}
	}
	if (in_.bad()) {
		line_no_ = n;
		fail("read error");
	}
	// The order of these tests matters. A monitor capture also holds POWER_SUPPLY_NAME= lines
	// within its blocks, so its headers must decide before the dump format is considered.
	if (any_kernel || any_udev) {
		format_ = Format::kMonitor;
		// A capture may show one event twice, as the kernel sent it and as udev passed it on. One
		// side is replayed so that the event does not happen twice, the kernel's when it is there.
		replay_kernel_ = any_kernel;
	} else if (any_map) {
		format_ = Format::kMap;
	} else if (any_name) {
		format_ = Format::kDump;
	} else {
		line_no_ = n;
		fail("not a udevadm monitor capture, uevent dump or uevent={...} map: no KERNEL[...] or UDEV [...] "
		     "header, POWER_SUPPLY_NAME= line or uevent={ map found");
	}
	// Reading to the end left the stream in a failed state, and seekg() would do nothing until
	// that is cleared.
	in_.clear();
	in_.seekg(0);
	if (!in_)
		fail("cannot read the capture a second time (not a regular file)");
}

TimeNs UdevSource::block_time(std::optional<TimeNs> stamp) {
	TimeNs t;
	// The first block sets the start time, where a missing or zero stamp gives the default. Later
	// blocks move the time forward or leave it, so a stamp lower than the last one repeats the
	// last time.
	if (first_block_)
		t = stamp && *stamp > 0 ? *stamp : kDefaultFirstTime;
	else
		t = stamp && *stamp > now_ ? *stamp : now_;
	first_block_ = false;
	now_ = t;
	return t;
}

bool UdevSource::take_property(std::string_view key, std::string_view value, Block &block) {
	if (key == "SUBSYSTEM") {
		block.subsystem = std::string(value);
		return true;
	}
	if (key == "DEVPATH") {
		block.devpath = std::string(value);
		return true;
	}
	if (key == "POWER_SUPPLY_NAME") {
		block.supply = std::string(value);
		return true;
	}
	for (const auto &k : kUeventKeys) {
		if (key != k.key)
			continue;
		// A number is tried first, and for the status also its name, so "1" and "Charging" are
		// both read. A value that is neither stops the replay.
		std::optional<std::int32_t> v = parse_s32(trim(value));
		if (!v && k.prop == Prop::kStatus)
			v = status_from_name(trim(value));
		if (!v) {
			if (k.prop == Prop::kStatus)
				fail("bad value " + quoted(value) + " for " + std::string(key) +
				     ": want Unknown, Charging, Discharging, Not charging, Full or an integer");
			fail("bad value " + quoted(value) + " for " + std::string(key) + ": want a 32-bit signed integer");
		}
		// Kept in the order read; a key that comes twice in a block is entered twice.
		block.props.push_back(PropValue{k.prop, v});
		return true;
	}
	return false;
}

bool UdevSource::finish(Block &block, Step &step) {
	// The block is closed whatever the outcome, so calling again at the end of the input gives
	// false and not the same step twice. False means there is no step, which is normal for a block
	// of another subsystem.
	const bool was_open = block.open;
	block.open = false;
	if (!was_open || !block.wanted)
		return false;
	// The subsystem in the header comes before the SUBSYSTEM property, which is used when the
	// header names none.
	const std::string &subsystem = !block.header_subsystem.empty() ? block.header_subsystem : block.subsystem;
	if (subsystem != "power_supply")
		return false;
	// Without POWER_SUPPLY_NAME the last part of the device path serves as the name, such as
	// "ACAD" from "/devices/x/ACAD".
	std::string supply = !block.supply.empty() ? block.supply : last_path_part(block.devpath);
	if (supply.empty()) {
		// Names the line where the block began. fail() would give the line reached by now, which
		// lies past the block.
		throw InputError(name_, block.line, "power_supply block without POWER_SUPPLY_NAME or device path");
	}
	step = Step{};
	step.kind = StepKind::kChange;
	step.line = block.line;
	step.time_ns = block.time_ns;
	step.supply = map_.apply(supply);
	// Takes the properties out of the block, so the block must be started afresh before it is
	// filled again.
	step.props = std::move(block.props);
	return true;
}

bool UdevSource::next(Step &step) {
	switch (format_) {
	case Format::kMonitor:
		return next_monitor(step);
	case Format::kDump:
		return next_dump(step);
	case Format::kMap:
		return next_map(step);
	}
	return false;
}

// The next line into buffer_, or the one pushed back; false at the end.
bool UdevSource::pull_line() {
	// The line is still in buffer_ and line_no_ still fits it, so a flag is enough to hand it out
	// a second time.
	if (have_pushback_) {
		have_pushback_ = false;
		return true;
	}
	if (read_line(in_, buffer_, line_no_))
		return true;
	if (in_.bad())
		fail("read error");
	return false;
}

bool UdevSource::next_monitor(Step &step) {
	while (true) {
		// The last block may end with the capture, without a blank line after it.
		if (!pull_line())
			return finish(block_, step);
		if (auto h = parse_udev_header(buffer_)) {
			if (block_.open) {
				// No blank line came between the two blocks. The open one is finished first, and
				// the same header is then read again with no block open, which starts the new one.
				have_pushback_ = true; // this header opens the next block
				if (finish(block_, step))
					return true;
				continue;
			}
			block_ = Block{};
			block_.open = true;
			// Blocks of other subsystems, and of the side not replayed, are
			// read past without looking at their properties.
			block_.wanted = h->kernel == replay_kernel_ && (h->subsystem.empty() || h->subsystem == "power_supply");
			block_.line = line_no_;
			block_.header_subsystem = h->subsystem;
			block_.devpath = h->devpath;
			// Just the blocks being replayed move the time. Otherwise a block passed over could
			// take the place of the first one and set the start.
			if (block_.wanted)
				block_.time_ns = block_time(h->stamp);
			continue;
		}
		const std::string_view line = trim(buffer_);
		if (line.empty()) {
			if (finish(block_, step))
				return true;
			continue;
		}
		std::string_view key, value;
		// Properties of blocks not wanted are not parsed, so a bad value in one of them does not
		// stop the replay.
		if (block_.open && block_.wanted && split_key_value(line, key, value))
			take_property(key, value, block_);
	}
}

bool UdevSource::next_dump(Step &step) {
	while (true) {
		if (!pull_line())
			return finish(block_, step);
		const std::string_view line = trim(buffer_);
		std::string_view key, value;
		if (!split_key_value(line, key, value)) {
			// Text around a pasted dump; a blank line ends a supply.
			if (line.empty() && finish(block_, step))
				return true;
			continue;
		}
		if (key == "POWER_SUPPLY_NAME") {
			// Supplies may follow each other without a blank line. As with monitor headers, the
			// name line is read twice: once to close the old supply and once to open the new.
			if (block_.open) {
				have_pushback_ = true;
				if (finish(block_, step))
					return true;
				continue;
			}
			block_ = Block{};
			block_.open = true;
			block_.wanted = true;
			block_.line = line_no_;
			// A dump gives no header, so the subsystem is filled in here; finish() would drop the
			// block without it.
			block_.header_subsystem = "power_supply";
			block_.supply = std::string(value);
			// A dump carries no times, so its supplies share the default start time.
			block_.time_ns = block_time(std::nullopt);
			continue;
		}
		if (!key.starts_with("POWER_SUPPLY_"))
			continue;
		// A property that comes before the first name, or after the blank line that ended a
		// supply, belongs to no supply and is refused rather than guessed at.
		if (!block_.open)
			fail(std::string(key) + " outside a supply: each supply of a uevent dump starts with POWER_SUPPLY_NAME=");
		take_property(key, value, block_);
	}
}

bool UdevSource::next_map(Step &step) {
	// Here one line holds a whole event, so the block is local and nothing is carried to the next
	// call but the clock.
	while (read_line(in_, buffer_, line_no_)) {
		const std::string_view line = buffer_;
		const std::size_t open = line.find("uevent={");
		if (open == std::string_view::npos)
			continue;
		const std::size_t close = line.find('}', open);
		if (close == std::string_view::npos)
			fail("uevent={ map without its closing '}'");
		Block block;
		block.open = true;
		block.wanted = true;
		block.line = line_no_;
		// The 8 is the length of "uevent={". The entries run up to the first '}' and are split at
		// commas, so a value can hold neither character. Empty entries, as after a trailing comma,
		// are skipped.
		std::string_view entries = line.substr(open + 8, close - open - 8);
		while (!entries.empty()) {
			const std::size_t comma = entries.find(',');
			const std::string_view entry = trim(entries.substr(0, comma));
			entries = comma == std::string_view::npos ? std::string_view{} : entries.substr(comma + 1);
			if (entry.empty())
				continue;
			std::string_view key, value;
			if (!split_key_value(entry, key, value))
				fail("bad uevent map entry " + quoted(entry) + ": want KEY=VALUE");
			take_property(key, value, block);
		}
		// Many such maps may leave the subsystem out, and they are taken as power supply events.
		// One that names another subsystem gives no step, though its time still moves the clock.
		if (block.subsystem.empty())
			block.subsystem = "power_supply";
		// The kernel time is looked for before the map alone, so brackets within a value are not
		// mistaken for one.
		const std::string_view prefix = line.substr(0, open);
		block.time_ns = clock_.on_line(find_kernel_timestamp(prefix), find_wall_clock(line));
		if (finish(block, step))
			return true;
	}
	if (in_.bad())
		fail("read error");
	return false;
}

// --- healthd -------------------------------------------------------------

std::size_t find_healthd_battery(std::string_view line) {
	// Gives the position just after the word "battery", or npos. Both "healthd: battery l=..." and
	// "healthd : battery l=..." are found; in the first, at the start of a line, the result is 16.
	std::size_t pos = 0;
	while ((pos = line.find("healthd", pos)) != std::string_view::npos) {
		std::size_t i = pos + 7;
		// Moves on before the checks, so when this "healthd" is not followed by a colon and
		// "battery", the search continues with a later one on the line.
		pos = i;
		while (i < line.size() && line[i] == ' ')
			++i;
		if (i >= line.size() || line[i] != ':')
			continue;
		++i;
		while (i < line.size() && line[i] == ' ')
			++i;
		const std::string_view rest = line.substr(i);
		if (rest.starts_with("battery") && (rest.size() == 7 || rest[7] == ' ' || rest[7] == '\t'))
			return i + 7;
	}
	return std::string_view::npos;
}

HealthdSource::HealthdSource(std::istream &in, std::string name, SupplyMap map)
	: in_(in), name_(std::move(name)), map_(std::move(map)) {}

void HealthdSource::fail(const std::string &what) const { throw InputError(name_, line_no_, what); }

bool HealthdSource::next(Step &step) {
	// Lines that are not battery reports queue nothing, so reading goes on until a step is there
	// or the input ends.
	while (queue_.empty()) {
		if (!read_line(in_, buffer_, line_no_)) {
			if (in_.bad())
				fail("read error");
			return false;
		}
		take_line(buffer_);
	}
	step = std::move(queue_.front());
	queue_.pop_front();
	return true;
}

// Reads and checks the whole line before anything is queued, so a bad line throws without leaving
// some of its steps behind.
void HealthdSource::take_line(std::string_view line) {
	const std::size_t body_at = find_healthd_battery(line);
	if (body_at == std::string_view::npos)
		return;
	const std::string_view body = trim(line.substr(body_at));
	if (body == "none" || body.starts_with("none "))
		return; // no battery: nothing to replay

	std::optional<std::int32_t> level, mv, temp, st, cycles;
	std::optional<std::string_view> chg;
	std::size_t pos = 0;
	// Ends at chg=, the last field looked at. Text after it is not read, and a required field
	// placed there counts as missing.
	while (!chg) {
		pos = body.find_first_not_of(kSpace, pos);
		if (pos == std::string_view::npos)
			break;
		std::size_t end = body.find_first_of(kSpace, pos);
		if (end == std::string_view::npos)
			end = body.size();
		const std::string_view word = body.substr(pos, end - pos);
		pos = end;
		const std::size_t eq = word.find('=');
		if (eq == std::string_view::npos)
			continue; // vendor text
		const std::string_view key = word.substr(0, eq), value = word.substr(eq + 1);
		auto number = [&](std::optional<std::int32_t> &slot) {
			slot = parse_s32(value);
			if (!slot)
				fail("bad " + std::string(key) + "=" + std::string(value) + " in battery line: want an integer");
		};
		if (key == "l") {
			number(level);
		} else if (key == "v") {
			number(mv);
		} else if (key == "st") {
			number(st);
		} else if (key == "cc") {
			number(cycles);
		} else if (key == "t") {
			// "%s%d.%d": sign, whole degrees, one decimal
			std::string_view v = value;
			// The sign is taken off first because a whole part of 0 cannot carry it: "-0.5" gives
			// 0 and 5, then -5 tenths. "25.3" gives 253.
			const bool negative = v.starts_with("-");
			if (negative)
				v.remove_prefix(1);
			const std::size_t dot = v.find('.');
			std::optional<std::int32_t> whole = parse_s32(v.substr(0, dot));
			// Without a point the tenths are 0, so "25" reads as 250.
			std::optional<std::int32_t> tenth = dot == std::string_view::npos ? std::optional<std::int32_t>(0)
			                                                                   : parse_s32(v.substr(dot + 1));
			if (v.empty() || v[0] == '+' || v[0] == '-' || !whole || !tenth || *tenth < 0 || *tenth > 9 ||
			    (dot != std::string_view::npos && v.size() - dot - 1 != 1) || *whole > 214748364)
				fail("bad t=" + std::string(value) + " in battery line: want degrees with one decimal, e.g. 25.3");
			const std::int32_t tenths = *whole * 10 + *tenth;
			temp = negative ? -tenths : tenths;
		} else if (key == "chg") {
			chg = value;
		}
	}
	// These fields are required. The cycle count is not: when cc= is absent, the battery step
	// carries that property without a value.
	if (!level)
		fail("battery line without l=");
	if (!mv)
		fail("battery line without v=");
	if (!temp)
		fail("battery line without t=");
	if (!st)
		fail("battery line without st=");
	if (!chg)
		fail("battery line without chg=");
	if (*st < 1 || *st > 5)
		fail("bad st=" + std::to_string(*st) + " in battery line: want 1 to 5 (unknown, charging, discharging, not charging, full)");
	// The value is multiplied by 1000 further down. 2147483 becomes 2147483000, which still fits
	// in 32 bits, while the next whole number would not.
	if (*mv > 2147483 || *mv < -2147483)
		fail("bad v=" + std::to_string(*mv) + " in battery line: out of range in microvolts");

	const std::int32_t status = *st - 1; // Android's numbering starts at 1
	// An empty chg= means no charger is connected.
	const bool present = !chg->empty();
	// The kernel time is looked for in the text before the battery report. The steps made from
	// this line share one time, so their order is the order in the queue.
	const TimeNs t = clock_.on_line(find_kernel_timestamp(line.substr(0, body_at)), find_wall_clock(line));

	Step primary;
	primary.kind = StepKind::kSet;
	primary.line = line_no_;
	primary.time_ns = t;
	primary.supply = map_.apply("primary_chg");
	// With no charger the status is 2 whatever st= says, which is discharging (st=3) once the
	// numbering is shifted by one.
	primary.props = {{Prop::kOnline, present ? 1 : 0}, {Prop::kStatus, present ? status : 2}};
	queue_.push_back(std::move(primary));

	// The usb supply gets a step just when the charger came or went since the last report. Reports
	// that repeat the same state give two steps, not three.
	if (present != charger_present_) {
		charger_present_ = present;
		Step usb;
		usb.kind = StepKind::kChange;
		usb.line = line_no_;
		usb.time_ns = t;
		usb.supply = map_.apply("usb");
		usb.props = {{Prop::kOnline, present ? 1 : 0}};
		queue_.push_back(std::move(usb));
	}

	// Queued last, so the charger's new state is in place by the time the battery's change is
	// replayed.
	Step battery;
	battery.kind = StepKind::kChange;
	battery.line = line_no_;
	battery.time_ns = t;
	battery.supply = map_.apply("battery");
	battery.props = {{Prop::kCapacity, *level},
	                 {Prop::kVoltageNow, *mv * 1000},
	                 {Prop::kTemp, *temp},
	                 {Prop::kStatus, status},
	                 {Prop::kCycleCount, cycles}};
	queue_.push_back(std::move(battery));
}

} // namespace qe::sim
