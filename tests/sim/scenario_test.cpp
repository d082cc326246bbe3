// SPDX-License-Identifier: GPL-2.0-only
// Scenario parser: times, every step kind, and the exact message of each
// kind of bad line.
#include <sim/replay/scenario.h>
#include <sim/replay/text.h>

#include <gtest/gtest.h>

#include <sstream>

namespace qe::sim {
namespace {

// Feeds scenario text held in strings through ScenarioSource and compares the steps, or the
// InputError message, with literal expectations. Valid input goes through parse_all, which drains
// the source into a vector. Bad input goes through error_of, which runs parse_all and keeps only
// the message. Both name the source "t.scn", so the expected messages begin with that name and a
// line number. Each call builds a fresh source, so clock and line count start over and no state
// passes between tests.
std::vector<Step> parse_all(const std::string &text, ScenarioParser::Mode mode = ScenarioParser::Mode::kScenario)
{
	std::istringstream in(text);
	ScenarioSource source(in, "t.scn", mode);
	std::vector<Step> steps;
	Step step;
	while (source.next(step))
		steps.push_back(step);
	return steps;
}

// The message of the first bad line, "" when every line parses.
std::string error_of(const std::string &text, ScenarioParser::Mode mode = ScenarioParser::Mode::kScenario)
{
	try {
		// The steps are dropped: only whether and how parsing throws matters here. An exception
		// other than InputError passes through and fails the calling test.
		parse_all(text, mode);
	} catch (const InputError &e) {
		return e.what();
	}
	return "";
}

TEST(ScenarioTimes, AbsoluteRelativeAndCarriedOver)
{
	// Seven lines give five steps, as the comment line and the blank one yield none. The times run
	// 1 s, then 1 s + 500 ms = 1.5 s, the same 1.5 s for the line without a time, 1 h, and 1 h +
	// 0.
	const auto steps = parse_all("# header comment\n"
				     "\n"
				     "load            # first step without a time: 1 s\n"
				     "+500ms set usb online=1\n"
				     "change usb      # same time as the previous step\n"
				     "@1h\n"
				     "+0 unload\n");
	// An assertion, not an expectation: the indexing below would run past the vector if steps were
	// missing.
	ASSERT_EQ(steps.size(), 5u);
	EXPECT_EQ(steps[0].time_ns, kSecond);
	EXPECT_EQ(steps[0].line, 3u);
	EXPECT_EQ(steps[1].time_ns, 1'500'000'000);
	EXPECT_EQ(steps[2].time_ns, 1'500'000'000);
	// A time alone on its line is a step of its own kind, and it moves the clock for the lines
	// after it.
	EXPECT_EQ(steps[3].kind, StepKind::kTime);
	EXPECT_EQ(steps[3].time_ns, 3600 * kSecond);
	EXPECT_EQ(steps[4].time_ns, 3600 * kSecond);
	EXPECT_EQ(steps[4].line, 7u);

	// A first step may give its own time, earlier than 1 s; "+" counts
	// from 0 before any step.
	EXPECT_EQ(parse_all("@0.25 load\n")[0].time_ns, 250'000'000);
	EXPECT_EQ(parse_all("+3 load\n")[0].time_ns, 3 * kSecond);
}

TEST(ScenarioSteps, EveryKindWithItsArguments)
{
	// The values sit at the edges of their ranges where they can: -2147483648 is the lowest 32-bit
	// signed integer and 18446744073709551615 the highest unsigned 64-bit one. The last line ends
	// in CR LF, and the CR must not count as an argument, since unload takes none.
	const auto steps = parse_all("load fail=psy\n"
				     "set battery temp=-15 status=not_charging capacity=none voltage_now=-2147483648\n"
				     "change primary_chg\n"
				     "remove bms\n"
				     "bm raw_soc=-7\n"
				     "bm no-gauge\n"
				     "bm none\n"
				     "charger enabled=fail\n"
				     "charger none\n"
				     "event 18446744073709551615\n"
				     "event 1 sender=pd_chip adapter_id=171 master_ok=-3\n"
				     "event 10 sender=none\n"
				     "kaev alloc=fail\n"
				     "kaev alloc=ok\n"
				     "unload\r\n");
	ASSERT_EQ(steps.size(), 15u);
	EXPECT_EQ(steps[0].kind, StepKind::kLoad);
	EXPECT_EQ(steps[0].load_fail, LoadFail::kPsy);
	EXPECT_EQ(steps[1].kind, StepKind::kSet);
	EXPECT_EQ(steps[1].supply, "battery");
	// Properties keep the order of the line. A status name becomes its number, here 3 for
	// not_charging, and "none" becomes an empty optional, distinct from a value of 0.
	const std::vector<PropValue> props = {{Prop::kTemp, -15},
					      {Prop::kStatus, 3},
					      {Prop::kCapacity, std::nullopt},
					      {Prop::kVoltageNow, INT32_MIN}};
	EXPECT_EQ(steps[1].props, props);
	EXPECT_EQ(steps[2].kind, StepKind::kChange);
	// change may name a supply without giving any property.
	EXPECT_TRUE(steps[2].props.empty());
	EXPECT_EQ(steps[3].kind, StepKind::kRemove);
	EXPECT_EQ(steps[4].bm, BmState::kWithGauge);
	EXPECT_EQ(steps[4].raw_soc, -7);
	EXPECT_EQ(steps[5].bm, BmState::kNoGauge);
	EXPECT_EQ(steps[6].bm, BmState::kAbsent);
	EXPECT_EQ(steps[7].charger, ChargerState::kFails);
	EXPECT_EQ(steps[8].charger, ChargerState::kAbsent);
	EXPECT_EQ(steps[9].event, UINT64_MAX);
	EXPECT_FALSE(steps[9].has_payload);
	EXPECT_TRUE(steps[10].has_payload);
	EXPECT_EQ(steps[10].sender, "pd_chip");
	EXPECT_EQ(steps[10].adapter_id, 171);
	EXPECT_EQ(steps[10].master_ok, -3);
	EXPECT_TRUE(steps[11].has_payload); // an option, even sender=none, passes a payload
	// parse_all passes the same Step object to every next() call, so this also shows that the
	// "pd_chip" of the step before does not linger.
	EXPECT_FALSE(steps[11].sender.has_value());
	EXPECT_TRUE(steps[12].kaev_fail_alloc);
	// Follows a step that set the flag to true in the same reused Step, so alloc=ok has to end up
	// clearing it.
	EXPECT_FALSE(steps[13].kaev_fail_alloc);
	EXPECT_EQ(steps[14].kind, StepKind::kUnload);
}

TEST(ScenarioSteps, StatusNamesInAnyCase)
{
	const auto steps = parse_all("set b status=UNKNOWN\nset b status=charging\nset b status=Discharging\n"
				     "set b status=NOT_CHARGING\nset b status=full\nset b status=7\n");
	ASSERT_EQ(steps.size(), 6u);
	for (std::size_t i = 0; i < steps.size(); ++i) {
		ASSERT_EQ(steps[i].props.size(), 1u);
		// The first five lines name the statuses in numeric order, so the index is the expected
		// value: Unknown 0 up to Full 4. The sixth line, at index 5, gives the bare number 7,
		// which is taken although no name stands for it.
		EXPECT_EQ(steps[i].props[0].value, i < 5 ? static_cast<int>(i) : 7);
	}
}

TEST(ScenarioErrors, BadLinesAndTheirMessages)
{
	struct Case {
		const char *text;
		const char *message;
	};
	// Several rows sit just past a limit: 9223372036.854775807 s is the largest signed 64-bit
	// count of nanoseconds, so +1ns overflows, and 2147483648 is one above the 32-bit maximum.
	// "@10" alone on a line already sets the clock that "@5" then falls behind. A repeated key is
	// refused even with an equal value or with other keys between, and before its value is judged:
	// the second master_ok=none is reported as a repeat, not as a bad integer.
	const Case cases[] = {
		{"fly away\n", "t.scn:1: unknown step 'fly'"},
		{"load\n\n@x\n", "t.scn:3: bad time '@x': want @T or +T, T a number with an optional fraction and unit "
				 "ns, us, ms, s, m or h"},
		{"@1.5ns\n", "t.scn:1: time '@1.5ns' is not a whole number of nanoseconds"},
		{"@0 load\n", "t.scn:1: time '@0' is not greater than 0"},
		{"+0\n", "t.scn:1: time '+0' is not greater than 0"},
		{"@10\n@5 load\n", "t.scn:2: time goes back: '@5' is 5 s, the clock is at 10 s"},
		{"@9223372036.854775807\n+1ns\n", "t.scn:2: time '+1ns' is out of range"},
		{"@99999999999h\n", "t.scn:1: time '@99999999999h' is out of range"},
		{"load fail=disk\n", "t.scn:1: bad load option 'fail=disk': want fail=alloc|thread|chain|psy"},
		{"load fail=alloc fail=psy\n", "t.scn:1: load takes at most one option: fail=alloc|thread|chain|psy"},
		{"unload now\n", "t.scn:1: unload takes no arguments"},
		{"set\n", "t.scn:1: set needs a supply name"},
		{"change temp=5\n", "t.scn:1: change needs a supply name before the properties, got 'temp=5'"},
		{"set battery temp\n", "t.scn:1: bad property 'temp': want PROP=VALUE"},
		{"set battery current_now=5\n", "t.scn:1: unknown property 'current_now': want status, online, "
						"cycle_count, voltage_now, capacity or temp"},
		{"set battery temp=2147483648\n",
		 "t.scn:1: bad value '2147483648' for temp: want a 32-bit signed integer or none"},
		{"set battery capacity=5%\n",
		 "t.scn:1: bad value '5%' for capacity: want a 32-bit signed integer or none"},
		{"set battery status=Charged\n", "t.scn:1: bad value 'Charged' for status: want Unknown, Charging, "
						 "Discharging, Not_charging, Full, a 32-bit signed integer or none"},
		{"remove\n", "t.scn:1: remove takes one supply name"},
		{"remove a b\n", "t.scn:1: remove takes one supply name"},
		{"bm gauge\n", "t.scn:1: bad bm argument 'gauge': want raw_soc=N, no-gauge or none"},
		{"bm raw_soc=x\n", "t.scn:1: bad value 'x' for raw_soc: want a 32-bit signed integer"},
		{"bm\n", "t.scn:1: bm takes one argument: raw_soc=N, no-gauge or none"},
		{"charger enabled=2\n", "t.scn:1: bad charger argument 'enabled=2': want enabled=0|1|fail or none"},
		{"event\n", "t.scn:1: event needs an event number"},
		{"event -1\n", "t.scn:1: bad event number '-1': want an unsigned 64-bit decimal"},
		{"event 18446744073709551616\n",
		 "t.scn:1: bad event number '18446744073709551616': want an unsigned 64-bit decimal"},
		{"event 1 adapter=5\n",
		 "t.scn:1: bad event option 'adapter=5': want sender=TEXT|none, adapter_id=INT or master_ok=INT"},
		{"event 1 adapter_id=0x10\n", "t.scn:1: bad value '0x10' for adapter_id: want a 32-bit signed integer"},
		{"kaev alloc=maybe\n", "t.scn:1: kaev takes one argument: alloc=fail or alloc=ok"},
		{"set battery temp=1 capacity=5 temp=2\n",
		 "t.scn:1: property temp given twice: 'temp=2' after 'temp=1'"},
		{"change usb online=1 online=1\n", "t.scn:1: property online given twice: 'online=1' after 'online=1'"},
		{"event 2 sender=a adapter_id=1 sender=b\n",
		 "t.scn:1: event option sender given twice: 'sender=b' after 'sender=a'"},
		{"event 2 master_ok=1 master_ok=none\n",
		 "t.scn:1: event option master_ok given twice: 'master_ok=none' after 'master_ok=1'"},
	};
	// The input text is added to a failure, since the message alone may not tell which row it came
	// from.
	for (const Case &c : cases)
		EXPECT_EQ(error_of(c.text), c.message) << c.text;
}

TEST(ScenarioErrors, WorldTakesOnlySetUpStepsAndNoTimes)
{
	const auto world = ScenarioParser::Mode::kWorld;
	EXPECT_EQ(error_of("set bms temp=250\nload\n", world),
		  "t.scn:2: 'load' is not allowed before a capture (only set, remove, bm, charger and kaev)");
	EXPECT_EQ(error_of("change usb online=1\n", world),
		  "t.scn:1: 'change' is not allowed before a capture (only set, remove, bm, charger and kaev)");
	EXPECT_EQ(error_of("event 2\n", world),
		  "t.scn:1: 'event' is not allowed before a capture (only set, remove, bm, charger and kaev)");
	// set itself is allowed here; the time in front of it is what gets refused.
	EXPECT_EQ(error_of("@5 set bms temp=1\n", world),
		  "t.scn:1: a time is not allowed before a capture (the capture gives the times)");
	// One line of each kind allowed in this mode. Without a time they stay at 0, not at the 1 s
	// that a scenario's first step gets.
	const auto steps =
		parse_all("set bms temp=1\nremove usb\nbm none\ncharger enabled=0\nkaev alloc=fail\n", world);
	ASSERT_EQ(steps.size(), 5u);
	for (const Step &s : steps)
		EXPECT_EQ(s.time_ns, 0); // the capture's first time decides
}

// Words as the reader splits them, whatever the line's length, its
// blanks and where a comment starts.
TEST(ScenarioText, WordsOfEveryLengthBlankAndComment)
{
	struct Blanks {
		const char *name;
		std::string between, before, after;
	};
	// "between" needs at least one blank in each row, or the words would run together; "before"
	// and "after" may be empty.
	const Blanks blanks[] = {
		{"one space", " ", "", ""},
		{"runs of spaces", "   ", "  ", "    "},
		{"tabs", "\t", "\t", "\t"},
		{"every blank", " \t\f\v\r ", "\v", "\f"},
	};
	const char *comments[] = {"", "# note", "#", "#glued", "# \x01\t control bytes in a comment"};
	for (const Blanks &b : blanks) {
		for (const char *comment : comments) {
			// Names of 1 to 70 bytes, one of them not ASCII: lines of
			// every length from a few bytes to past 64.
			for (std::size_t n = 1; n <= 70; ++n) {
				// n - 1 letters plus "y" make n bytes. When n is a multiple of 3 the two-byte
				// character makes n + 1 instead, so n = 69 gives 70 bytes, as n = 70 does.
				const std::string name = std::string(n - 1, 'b') + (n % 3 ? "y" : "\xc3\xa9");
				// True only for "#glued": the empty comment fails the first test and a lone "#"
				// the last, where comment[1] is the terminating null.
				const bool glued = comment[0] == '#' && comment[1] != ' ' && comment[1];
				// With a glued comment the trailing blanks are left out, so the line ends like
				// "temp=-5#glued". The value must still read as -5: a '#' begins a comment even in
				// the middle of a word.
				const std::string line = b.before + "+2" + b.between + "set" + b.between + name +
							 b.between + "online=1" + b.between + "temp=-" +
							 std::to_string(n) + (glued ? "" : b.after) + comment;
				const auto steps = parse_all(line + "\n");
				// The line may hold tabs and control bytes, so failures show it in printable form.
				const std::string shown = printable(line);
				ASSERT_EQ(steps.size(), 1u) << b.name << ": " << shown;
				EXPECT_EQ(steps[0].time_ns, 2 * kSecond) << shown;
				EXPECT_EQ(steps[0].kind, StepKind::kSet) << shown;
				EXPECT_EQ(steps[0].supply, name) << shown;
				// n is unsigned, so it is cast to int before the minus sign; negating it first
				// would wrap around.
				const std::vector<PropValue> props = {{Prop::kOnline, 1},
								      {Prop::kTemp, -static_cast<int>(n)}};
				EXPECT_EQ(steps[0].props, props) << shown;
			}
		}
	}
	// A line of more words than most: a time and every property.
	const auto every = parse_all("+1 set battery status=Full online=1 cycle_count=3 voltage_now=4 capacity=5 "
				     "temp=6 # nine words\n");
	ASSERT_EQ(every.size(), 1u);
	EXPECT_EQ(every[0].props.size(), 6u);
	// The last property on the line must also be the last in the vector.
	EXPECT_EQ(every[0].props.back(), (PropValue{Prop::kTemp, 6}));
	EXPECT_EQ(error_of("unload a b c d e f g h i j\n"), "t.scn:1: unload takes no arguments");
	// Only blanks and comments: no step.
	EXPECT_TRUE(parse_all(" \t\n#\n   # x\n\v\n").empty());
}

// A supply name is checked for control characters and, for set and
// change, a '=' however often it came before and whatever came between.
TEST(ScenarioErrors, SupplyNamesCheckedWhateverCameBefore)
{
	struct Case {
		const char *text;
		const char *message;
	};
	const Case cases[] = {
		{"set bat temp=1\nchange bat\nset b\x01t temp=2\n",
		 "t.scn:3: supply name 'b\\x01t' holds a control character"},
		{"set bat temp=1\nremove bat\nremove bat\x7f\n",
		 "t.scn:3: supply name 'bat\\x7f' holds a control character"},
		{"remove x=y\nset x=y temp=1\n", "t.scn:2: set needs a supply name before the properties, got 'x=y'"},
		{"set usb online=1\nchange usb=1\n",
		 "t.scn:2: change needs a supply name before the properties, got 'usb=1'"},
		{"set \x1b[2J temp=1\n", "t.scn:1: supply name '\\x1b[2J' holds a control character"},
	};
	for (const Case &c : cases)
		EXPECT_EQ(error_of(c.text), c.message) << printable(c.text);
	// The same name returns after a remove and after another supply; each step must carry its own
	// line's name, "bms" only at index 3.
	const auto steps = parse_all("set usb online=1\nremove usb\nchange usb\nset bms temp=2\nchange usb\n");
	ASSERT_EQ(steps.size(), 5u);
	for (std::size_t i = 0; i < steps.size(); ++i)
		EXPECT_EQ(steps[i].supply, i == 3 ? "bms" : "usb");
}

// A UTF-8 byte-order mark before the first line, as some editors write
// one, is no part of the first step.
TEST(ScenarioText, ByteOrderMarkAtTheStartIsIgnored)
{
	for (const auto mode : {ScenarioParser::Mode::kScenario, ScenarioParser::Mode::kWorld}) {
		const std::string text = "set battery temp=250 capacity=50\nremove usb\n";
		const auto plain = parse_all(text, mode);
		// The mark is three bytes in UTF-8. The marked text must give the same steps as the plain
		// one, in both modes.
		const auto marked = parse_all("\xEF\xBB\xBF" + text, mode);
		ASSERT_EQ(marked.size(), plain.size());
		for (std::size_t i = 0; i < plain.size(); ++i) {
			EXPECT_EQ(marked[i].kind, plain[i].kind);
			EXPECT_EQ(marked[i].supply, plain[i].supply);
			EXPECT_EQ(marked[i].props, plain[i].props);
		}
	}
	// Only at the start: elsewhere it is text like any other.
	EXPECT_EQ(error_of("load\n\xEF\xBB\xBFunload\n"), "t.scn:2: unknown step '\\xef\\xbb\\xbfunload'");
}

TEST(ScenarioErrors, LinesBeforeTheBadOneAreDelivered)
{
	std::istringstream in("load\nset usb online=1\nbogus\nunload\n");
	// Uses the source directly, because parse_all would lose the steps already read once next()
	// throws.
	ScenarioSource source(in, "t.scn");
	Step step;
	EXPECT_TRUE(source.next(step));
	EXPECT_TRUE(source.next(step));
	// The bad third line throws only when its turn comes, after both good steps were handed out.
	EXPECT_THROW(source.next(step), InputError);
}

} // namespace
} // namespace qe::sim
