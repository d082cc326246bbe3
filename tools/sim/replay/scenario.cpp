// SPDX-License-Identifier: GPL-2.0-only
// Scenario files (see scenario.h): times, and every step's words read into a
// step, with the message each bad line gets.
#include <sim/replay/scenario.h>

#include <sim/replay/text.h>

#include <limits>

namespace qe::sim {

// Turns scenario text into steps, one line at a time. ScenarioSource pulls a line and hands it
// with its number to the parser, which splits it into words, takes off a leading time, and lets
// the first remaining word decide which fields of the step are filled. The parser carries a clock
// from line to line, so lines must be given in input order: relative, missing and backward times
// are all judged against the step before. A line that breaks a rule ends in an InputError naming
// the file and that line.
std::string_view provenance_of(std::string_view line)
{
	const std::size_t hash = line.find('#');
	// The mark must sit at the line's first '#': "load # x # from a:1" gives an empty result,
	// since "from" stands inside an ordinary comment there.
	if (hash == std::string_view::npos || !line.substr(hash).starts_with(kProvenanceMark))
		return {};
	std::string_view from = line.substr(hash + kProvenanceMark.size());
	while (!from.empty() && is_space(from.back()))
		from.remove_suffix(1);
	return from;
}

ScenarioParser::ScenarioParser(std::string file, Mode mode) : file_(std::move(file)), mode_(mode) {}

void ScenarioParser::fail(const std::string &what) const
{
	throw InputError(file_, line_, what);
}

// '@' counts from time 0 and '+' from the clock: with the clock at 3 s, "@5s" gives 5 s and "+5s"
// gives 8 s. The clock itself is left alone; parse moves it once the whole line has been read.
TimeNs ScenarioParser::parse_time(std::string_view token)
{
	DurationFault why = DurationFault::kSyntax;
	// In a world the token is not read at all, and the empty result leads to bad_time, which
	// checks the mode before it looks at the reason.
	const auto duration = mode_ == Mode::kWorld ? std::nullopt : read_duration(token.substr(1), &why);
	if (!duration)
		bad_time(token, why);
	TimeNs t;
	if (token[0] == '@') {
		t = *duration;
	} else {
		// Tested by subtraction, because the sum itself could overflow; the clock is never
		// negative, so the subtraction cannot.
		if (*duration > std::numeric_limits<TimeNs>::max() - now_)
			bad_time(token, DurationFault::kOutOfRange);
		t = now_ + *duration;
	}
	// A time equal to the clock passes, so several steps may share one moment. On a first step
	// "+0s" is refused, as the clock still stands at 0.
	if (t <= 0 || t < now_)
		bad_time(token, t);
	return t;
}

void ScenarioParser::bad_time(std::string_view token, DurationFault why) const
{
	if (mode_ == Mode::kWorld)
		fail("a time is not allowed before a capture (the capture gives the times)");
	if (why == DurationFault::kFraction)
		fail("time " + quote(token) + " is not a whole number of nanoseconds");
	if (why == DurationFault::kOutOfRange)
		fail("time " + quote(token) + " is out of range");
	fail("bad time " + quote(token) +
	     ": want @T or +T, T a number with an optional fraction and unit ns, us, ms, s, m or h");
}

void ScenarioParser::bad_time(std::string_view token, TimeNs t) const
{
	if (t <= 0)
		fail("time " + quote(token) + " is not greater than 0");
	fail("time goes back: " + quote(token) + " is " + format_seconds(t) + ", the clock is at " +
	     format_seconds(now_));
}

bool ScenarioParser::parse(std::string_view line, std::size_t line_no, Step &step)
{
	// Stored before anything can throw, since fail takes the line number from here.
	line_ = line_no;
	std::span<const std::string_view> words = split(line);
	if (words.empty())
		return false;

	// A blank or comment line has returned by now and leaves the caller's step untouched. From
	// here each field is at its default, and parse_body relies on that for whatever a line does
	// not mention.
	step.reset();
	step.line = line_no;
	std::optional<TimeNs> time;
	if (words[0][0] == '@' || words[0][0] == '+') {
		time = parse_time(words[0]);
		words = words.subspan(1);
	}
	// A time with nothing after it is a step of its own that only moves the clock.
	if (words.empty()) {
		step.kind = StepKind::kTime;
	} else {
		parse_body(words, step);
	}
	if (mode_ == Mode::kWorld) {
		step.time_ns = 0; // before the capture's first time, whatever it is
		return true;
	}
	// Without a time a step happens at the clock, or at 1 s if it is the first: "load", "+2s
	// unload", "remove x" run at 1 s, 3 s and 3 s. A first step with "+500ms" counts from 0 and
	// runs at 0.5 s.
	step.time_ns = time ? *time : (seen_step_ ? now_ : kDefaultFirstTime);
	now_ = step.time_ns;
	seen_step_ = true;
	return true;
}

std::span<const std::string_view> ScenarioParser::split(std::string_view line)
{
	// The words before a '#', into the fixed array while they fit; a line
	// of more words is split again into the vector.
	const char *p = line.data();
	const char *const end = p + line.size();
	std::size_t n = 0;
	for (;;) {
		while (p != end && is_space(*p))
			++p;
		if (p == end || *p == '#')
			return {few_.data(), n};
		const char *word = p;
		// A '#' ends a word even without a space before it, so "load#x" reads as "load".
		while (p != end && !is_space(*p) && *p != '#')
			++p;
		// Reached with a full array only when a ninth word turns up, so a line of exactly eight
		// still fits.
		if (n == few_.size())
			return split_long(line);
		few_[n++] = std::string_view(word, static_cast<std::size_t>(p - word));
	}
}

std::span<const std::string_view> ScenarioParser::split_long(std::string_view line)
{
	split_words(line.substr(0, line.find('#')), &words_);
	return words_;
}

void ScenarioParser::take_supply(std::string_view verb, std::string_view word, Step &step)
{
	if (has_control_char(word))
		fail("supply name " + quote(word) + " holds a control character");
	// Catches a forgotten name: "set status=Full" would otherwise take "status=Full" as the
	// supply. The remove step passes an empty verb and so may name a supply with '=' in it.
	if (!verb.empty() && word.find('=') != std::string_view::npos)
		fail(std::string(verb) + " needs a supply name before the properties, got " + quote(word));
	step.supply.assign(word);
}

void ScenarioParser::parse_body(std::span<const std::string_view> words, Step &step)
{
	const std::string_view verb = words[0];
	const std::size_t nargs = words.size() - 1;

	// A real step that has no place before a capture gets a different message from a misspelt one.
	if (mode_ == Mode::kWorld && verb != "set" && verb != "remove" && verb != "bm" && verb != "charger" &&
	    verb != "kaev") {
		if (verb == "load" || verb == "unload" || verb == "change" || verb == "event")
			fail(quote(verb) + " is not allowed before a capture (only set, remove, bm, charger and kaev)");
		fail("unknown step " + quote(verb));
	}

	if (verb == "load") {
		step.kind = StepKind::kLoad;
		if (nargs > 1)
			fail("load takes at most one option: fail=alloc|thread|chain|psy");
		if (nargs == 1) {
			const std::string_view arg = words[1];
			if (arg == "fail=alloc")
				step.load_fail = LoadFail::kAlloc;
			else if (arg == "fail=thread")
				step.load_fail = LoadFail::kThread;
			else if (arg == "fail=chain")
				step.load_fail = LoadFail::kChain;
			else if (arg == "fail=psy")
				step.load_fail = LoadFail::kPsy;
			else
				fail("bad load option " + quote(arg) + ": want fail=alloc|thread|chain|psy");
		}
		return;
	}
	if (verb == "unload") {
		step.kind = StepKind::kUnload;
		if (nargs != 0)
			fail("unload takes no arguments");
		return;
	}
	if (verb == "set" || verb == "change") {
		step.kind = verb == "set" ? StepKind::kSet : StepKind::kChange;
		// A name alone is enough; the step then carries no properties.
		if (nargs == 0)
			fail(std::string(verb) + " needs a supply name");
		take_supply(verb, words[1], step);
		for (std::size_t i = 2; i < words.size(); ++i) {
			std::string_view key, value;
			if (!split_assignment(words[i], key, value))
				fail("bad property " + quote(words[i]) + ": want PROP=VALUE");
			const auto prop = prop_from_sysfs_name(key);
			if (!prop)
				fail("unknown property " + quote(key) + ": want " + prop_name_list());
			// The comparison includes the '=', so only the same whole key matches. A repeat is
			// refused even when both values agree.
			for (std::size_t j = 2; j < i; ++j)
				if (words[j].substr(0, key.size() + 1) == words[i].substr(0, key.size() + 1))
					fail("property " + std::string(key) + " given twice: " + quote(words[i]) +
					     " after " + quote(words[j]));
			PropValue pv{*prop, std::nullopt};
			// The word none keeps the property in the list without a value, which differs from
			// leaving it out of the line.
			if (value != "none") {
				// A number is tried first and a name only for status, so "status=4" and
				// "status=Full" both give 4.
				pv.value = parse_s32(value);
				if (!pv.value && *prop == Prop::kStatus)
					pv.value = status_from_name(value);
				if (!pv.value) {
					if (*prop == Prop::kStatus)
						fail("bad value " + quote(value) +
						     " for status: want Unknown, Charging, Discharging, Not_charging, "
						     "Full, a 32-bit signed integer or none");
					fail("bad value " + quote(value) + " for " + std::string(key) +
					     ": want a 32-bit signed integer or none");
				}
			}
			step.props.push_back(pv);
		}
		return;
	}
	if (verb == "remove") {
		step.kind = StepKind::kRemove;
		if (nargs != 1)
			fail("remove takes one supply name");
		take_supply({}, words[1], step);
		return;
	}
	if (verb == "bm") {
		step.kind = StepKind::kBm;
		if (nargs != 1)
			fail("bm takes one argument: raw_soc=N, no-gauge or none");
		const std::string_view arg = words[1];
		std::string_view key, value;
		if (arg == "no-gauge") {
			step.bm = BmState::kNoGauge;
		} else if (arg == "none") {
			step.bm = BmState::kAbsent;
		} else if (split_assignment(arg, key, value) && key == "raw_soc") {
			const auto n = parse_s32(value);
			if (!n)
				fail("bad value " + quote(value) + " for raw_soc: want a 32-bit signed integer");
			step.bm = BmState::kWithGauge;
			step.raw_soc = *n;
		} else {
			fail("bad bm argument " + quote(arg) + ": want raw_soc=N, no-gauge or none");
		}
		return;
	}
	if (verb == "charger") {
		step.kind = StepKind::kCharger;
		if (nargs != 1)
			fail("charger takes one argument: enabled=0|1|fail or none");
		const std::string_view arg = words[1];
		if (arg == "enabled=1")
			step.charger = ChargerState::kEnabled;
		else if (arg == "enabled=0")
			step.charger = ChargerState::kDisabled;
		else if (arg == "enabled=fail")
			step.charger = ChargerState::kFails;
		else if (arg == "none")
			step.charger = ChargerState::kAbsent;
		else
			fail("bad charger argument " + quote(arg) + ": want enabled=0|1|fail or none");
		return;
	}
	if (verb == "event") {
		step.kind = StepKind::kEvent;
		if (nargs == 0)
			fail("event needs an event number");
		const auto n = parse_u64(words[1]);
		if (!n)
			fail("bad event number " + quote(words[1]) + ": want an unsigned 64-bit decimal");
		step.event = *n;
		for (std::size_t i = 2; i < words.size(); ++i) {
			std::string_view key, value;
			if (!split_assignment(words[i], key, value) ||
			    (key != "sender" && key != "adapter_id" && key != "master_ok"))
				fail("bad event option " + quote(words[i]) +
				     ": want sender=TEXT|none, adapter_id=INT or master_ok=INT");
			for (std::size_t j = 2; j < i; ++j)
				if (words[j].substr(0, key.size() + 1) == words[i].substr(0, key.size() + 1))
					fail("event option " + std::string(key) + " given twice: " + quote(words[i]) +
					     " after " + quote(words[j]));
			// One option is enough to give the event a payload, with the others at their defaults:
			// "event 3 adapter_id=5" has a null sender and master_ok 0, while "event 3" has no
			// payload.
			step.has_payload = true;
			if (key == "sender") {
				// Not the same as giving no options: "event 3 sender=none" still has a payload,
				// whose sender is null.
				if (value == "none")
					step.sender.reset();
				else if (has_control_char(value))
					fail("sender " + quote(value) +
					     " holds a control character (the module reads it up to a NUL)");
				else
					step.sender = std::string(value);
				continue;
			}
			const auto v = parse_s32(value);
			if (!v)
				fail("bad value " + quote(value) + " for " + std::string(key) +
				     ": want a 32-bit signed integer");
			(key == "adapter_id" ? step.adapter_id : step.master_ok) = *v;
		}
		return;
	}
	if (verb == "kaev") {
		step.kind = StepKind::kKaev;
		if (nargs == 1 && words[1] == "alloc=fail")
			step.kaev_fail_alloc = true;
		else if (nargs == 1 && words[1] == "alloc=ok")
			step.kaev_fail_alloc = false;
		else
			fail("kaev takes one argument: alloc=fail or alloc=ok");
		return;
	}
	// Only a scenario gets this far; a world's unknown words were refused at the top.
	fail("unknown step " + quote(verb));
}

// The input takes a copy of the name and the parser then takes the string itself; input_ is
// declared first and so is initialised before the move.
ScenarioSource::ScenarioSource(std::istream &in, std::string name, ScenarioParser::Mode mode)
    : input_(in, name), parser_(std::move(name), mode)
{
}

bool ScenarioSource::next(Step &step)
{
	// Lines without a step are passed over here. The count rises only after a successful parse, so
	// a line that throws is not counted as replayed.
	while (input_.pull())
		if (parser_.parse(input_.line(), input_.line_no(), step)) {
			++replayed_;
			return true;
		}
	return false;
}

} // namespace qe::sim
