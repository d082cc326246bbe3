// SPDX-License-Identifier: GPL-2.0-only
// Warnings that come again and again: which are of one kind, the first few
// of each told, the rest counted and told once, and every one still seen by
// --strict and the counts.
#include <sim/replay/diagnostics.h>
#include <sim/replay/step.h>
#include <sim/replay/text.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qe::sim {
namespace {

// Two warnings' texts, after their "FILE:LINE: ", and whether they are of
// one kind; the kind of the first, where the case names it.
struct KindCase {
	const char *a;
	const char *b;
	bool alike;
	const char *kind = nullptr;
};

const KindCase kKindCases[] = {
	// The values quoted, with a long one's "(N more bytes)".
	{"skipped: bad udev header timestamp '-5.0': want seconds, e.g. 5905.564769",
	 "skipped: bad udev header timestamp 'x]y': want seconds, e.g. 5905.564769", true,
	 "skipped: bad udev header timestamp '\u2026': want seconds, e.g. #"},
	{"skipped: bad value 'ab' for POWER_SUPPLY_TEMP: want an integer",
	 "skipped: bad value 'aaaaaaaa...' (130 more bytes) for POWER_SUPPLY_TEMP: want an integer", true},
	{"skipped: bad value 'ab' for POWER_SUPPLY_TEMP: want an integer",
	 "skipped: bad value 'ab' for POWER_SUPPLY_ONLINE: want an integer", false},
	// An apostrophe in the text is no quote: what follows it is kept.
	{"skipped: date and time '2024-13-01 00:00:00' is past the clock's range (1677-09-21 to 2262-04-11)",
	 "skipped: date and time '99-99' is past the clock's range (1677-09-21 to 2262-04-11)", true,
	 "skipped: date and time '\u2026' is past the clock's range (#-#-# to #-#-#)"},
	// A key's value, to the next blank, whatever it holds.
	{"skipped: bad st=8 in battery line: want 1 to 5", "skipped: bad st=-12 in battery line: want 1 to 5", true,
	 "skipped: bad st=\u2026 in battery line: want # to #"},
	{"skipped: bad t=2x.5 in battery line", "skipped: bad t=\\x1b[0m in battery line", true},
	{"warning: battery line gives l= twice (l=50, then l=60): the first one is replayed",
	 "warning: battery line gives l= twice (l=7, then l=-1): the first one is replayed", true,
	 "warning: battery line gives l= twice (l=\u2026, then l=\u2026): the first one is replayed"},
	{"skipped: bad st=8 in battery line", "skipped: bad v=8 in battery line", false},
	{"skipped: battery line without l=", "skipped: battery line without v=", false,
	 "skipped: battery line without l="},
	// Numbers elsewhere: times and counts.
	{"warning: kernel time goes back from 12.5 s to 3.000001 s: a new boot",
	 "warning: kernel time goes back from 100 s to 0.5 s: a new boot", true,
	 "warning: kernel time goes back from # s to # s: a new boot"},
	{"warning: /dev/kmsg record 5 is not in the capture: 1 line lost",
	 "warning: /dev/kmsg records 5 to 9 are not in the capture: 5 lines lost", false},
	// What the message says of itself tells kinds apart.
	{"skipped: bad st=8 in battery line", "warning: bad st=8 in battery line", false},
};

TEST(WarningKind, AlikeOnceTheValuesAreOut)
{
	for (const KindCase &c : kKindCases) {
		EXPECT_EQ(warning_kind(c.a) == warning_kind(c.b), c.alike) << c.a << "\n" << c.b;
		if (c.kind) {
			EXPECT_EQ(warning_kind(c.a), c.kind) << c.a;
		}
	}
}

struct Told {
	std::vector<std::string> lines;
	Diagnostics diag;
	explicit Told(Strictness strictness = Strictness::kLenient)
	    : diag(
		      strictness, [this](const std::string &line) { lines.push_back(line); }, kToldPerKind)
	{
	}
};

// Of each kind from each input, five are told; the rest are counted and
// told once each kind, from the first held back, with the lines they span.
TEST(Diagnostics, FirstFiveOfAKindToldTheRestCountedAndToldOnce)
{
	Told t;
	for (std::size_t line = 1; line <= 12; ++line) {
		t.diag.skip_line("a.txt", line, "bad st=" + std::to_string(line) + " in battery line");
		if (line == 4)
			t.diag.skip_line("a.txt", line, "battery line without v=");
	}
	for (std::size_t line = 1; line <= 6; ++line)
		t.diag.skip_line("b.txt", line, "bad st=9 in battery line"); // another input
	for (int i = 0; i < 7; ++i)
		t.diag.warn_at("a.txt", 20, "wall clock goes back " + std::to_string(i) + " s (the clock set?)");
	for (int i = 0; i < 8; ++i)
		t.diag.warn("a.txt: " + count_of(i + 2, "battery line") + " give a voltage no battery gives");

	std::vector<std::string> want;
	for (int line = 1; line <= 5; ++line) {
		want.push_back("a.txt:" + std::to_string(line) + ": skipped: bad st=" + std::to_string(line) +
			       " in battery line");
		if (line == 4)
			want.push_back("a.txt:4: skipped: battery line without v=");
	}
	for (int line = 1; line <= 5; ++line)
		want.push_back("b.txt:" + std::to_string(line) + ": skipped: bad st=9 in battery line");
	for (int i = 0; i < 5; ++i)
		want.push_back("a.txt:20: warning: wall clock goes back " + std::to_string(i) + " s (the clock set?)");
	for (int i = 0; i < 5; ++i)
		want.push_back("qe-smart-chg-sim: warning: a.txt: " + std::to_string(i + 2) +
			       " battery lines give a voltage no battery gives");
	EXPECT_EQ(t.lines, want);

	t.lines.clear();
	t.diag.tell_repeats();
	EXPECT_EQ(t.lines,
		  (std::vector<std::string>{
			  "a.txt: and 7 more like it, lines 6 to 12: skipped: bad st=6 in battery line",
			  "b.txt: and 1 more like it, line 6: skipped: bad st=9 in battery line",
			  "a.txt: and 2 more like it, line 20: warning: wall clock goes back 5 s (the clock set?)",
			  "qe-smart-chg-sim: and 3 more like it: warning: a.txt: 7 battery lines give a voltage no "
			  "battery gives",
		  }));

	// Told once: what comes after is held back and told anew.
	t.lines.clear();
	t.diag.tell_repeats();
	EXPECT_TRUE(t.lines.empty());
	t.diag.skip_line("a.txt", 30, "bad st=30 in battery line");
	t.diag.tell_repeats();
	EXPECT_EQ(t.lines, std::vector<std::string>{"a.txt: and 1 more like it, line 30: skipped: bad st=30 in battery "
						    "line"});

	// Every one counted, with the first of its kind.
	const std::vector<WarningKind> &kinds = t.diag.kinds();
	ASSERT_EQ(kinds.size(), 5u);
	const struct {
		const char *file;
		const char *first;
		std::size_t first_line;
		std::uint64_t count;
	} want_kinds[] = {
		{"a.txt", "a.txt:1: skipped: bad st=1 in battery line", 1, 13},
		{"a.txt", "a.txt:4: skipped: battery line without v=", 4, 1},
		{"b.txt", "b.txt:1: skipped: bad st=9 in battery line", 1, 6},
		{"a.txt", "a.txt:20: warning: wall clock goes back 0 s (the clock set?)", 20, 7},
		{"", "qe-smart-chg-sim: warning: a.txt: 2 battery lines give a voltage no battery gives", 0, 8},
	};
	for (std::size_t i = 0; i < kinds.size(); ++i) {
		EXPECT_EQ(kinds[i].file, want_kinds[i].file) << i;
		EXPECT_EQ(kinds[i].first, want_kinds[i].first) << i;
		EXPECT_EQ(kinds[i].first_line, want_kinds[i].first_line) << i;
		EXPECT_EQ(kinds[i].count, want_kinds[i].count) << i;
		EXPECT_EQ(kinds[i].told, std::min<std::uint64_t>(kinds[i].count, kToldPerKind)) << i;
	}
	EXPECT_EQ(kinds[0].kind, "skipped: bad st=\u2026 in battery line");
}

// --strict stops at the first damaged line however many warnings of other
// kinds were held back before it, and those are still counted.
TEST(Diagnostics, StrictStopsAtTheFirstDamagedLine)
{
	Told t(Strictness::kStrict);
	for (std::size_t line = 1; line <= 9; ++line)
		t.diag.warn_at("a.txt", line, "kernel time goes back from 9 s to 1 s: a new boot");
	try {
		t.diag.skip_line("a.txt", 10, "bad st=8 in battery line");
		ADD_FAILURE() << "no error";
	} catch (const InputError &e) {
		EXPECT_EQ(std::string(e.what()), "a.txt:10: bad st=8 in battery line");
	}
	EXPECT_EQ(t.lines.size(), kToldPerKind);
	ASSERT_EQ(t.diag.kinds().size(), 1u);
	EXPECT_EQ(t.diag.kinds()[0].count, 9u);
}

// Without a limit (the importers' own tests, the fuzzer) every warning is
// told at once and nothing is held back.
TEST(Diagnostics, WithoutALimitEveryWarningIsTold)
{
	std::vector<std::string> lines;
	Diagnostics diag(Strictness::kLenient, [&](const std::string &line) { lines.push_back(line); });
	for (std::size_t line = 1; line <= 20; ++line)
		diag.skip_line("a.txt", line, "bad st=8 in battery line");
	diag.tell_repeats();
	EXPECT_EQ(lines.size(), 20u);
	EXPECT_EQ(lines.back(), "a.txt:20: skipped: bad st=8 in battery line");
	EXPECT_EQ(diag.kinds().at(0).count, 20u);
}

} // namespace
} // namespace qe::sim
