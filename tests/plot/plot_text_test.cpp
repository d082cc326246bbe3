// SPDX-License-Identifier: GPL-2.0-only
// The picture's axis steps and labels, and its numbers: readable ticks for
// runs from milliseconds to months, coordinates that do not depend on the
// locale.
#include <sim/output/plot_text.h>

#include <gtest/gtest.h>

#include <clocale>

using qe::sim::kSecond;
using qe::sim::TimeNs;
namespace plot = qe::sim::plot;

namespace {

// Checks how times and values become tick steps, labels and coordinates. A row of the time table
// goes through the calls in the order a drawing needs them: the span gives a step, the step gives
// the ticks, and each tick is labelled with that same step. Exact times, value steps and numbers
// are checked on their own.
constexpr TimeNs kMinute = 60 * kSecond, kHour = 60 * kMinute, kDay = 24 * kHour;

TEST(PlotAxis, TimeStepsAndLabels)
{
	const struct {
		const char *what;
		TimeNs t0, t1;
		TimeNs step;
		std::vector<std::string> first_labels;
	} cases[] = {
		{"a few milliseconds", kSecond, kSecond + 9 * 1'000'000, 1'000'000, {"1s", "1.001s", "1.002s"}},
		{"half a minute", 0, 30 * kSecond, 5 * kSecond, {"0", "5s", "10s"}},
		{"an hour", 0, kHour, 5 * kMinute, {"0", "5m", "10m"}},
		{"an hour from 1 h 38 min", 98 * kMinute + 24 * kSecond, 158 * kMinute, 5 * kMinute, {"1h40m", "1h45m"}},
		{"the demo's 17.5 hours", 0, 63002 * kSecond, 2 * kHour, {"0", "2h", "4h"}},
		{"a day and a half", 0, 36 * kHour, 3 * kHour, {"0", "3h", "6h"}},
		{"a week", 0, 7 * kDay, kDay, {"0", "1d", "2d"}},
		{"a week from day 3 at noon", 3 * kDay + 12 * kHour, 10 * kDay, kDay, {"4d", "5d"}},
		{"a year", 0, 365 * kDay, 50 * kDay, {"0", "50d", "100d"}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		const TimeNs step = plot::time_tick_step(c.t1 - c.t0, 12);
		EXPECT_EQ(step, c.step);
		const std::vector<TimeNs> ticks = plot::time_ticks(c.t0, c.t1, step);
		// No row may need more than 12 intervals, and both ends can be ticks: an hour at 5 minutes
		// runs from 0 to 60, which is 13.
		EXPECT_LE(ticks.size(), 13u);
		EXPECT_GE(ticks.size(), 3u);
		// Fatal, because the loop below indexes the ticks by label.
		ASSERT_GE(ticks.size(), c.first_labels.size());
		for (std::size_t i = 0; i < c.first_labels.size(); ++i)
			EXPECT_EQ(plot::format_time(ticks[i], step), c.first_labels[i]);
	}
}

TEST(PlotAxis, ExactTimes)
{
	const struct {
		TimeNs t;
		const char *shown;
	} cases[] = {
		{0, "0"},
		{6605 * kSecond, "1h50m05s"},
		{kDay + 5 * kSecond, "1d00h00m05s"},
		{2 * kDay + 3 * kMinute, "2d00h03m"},
		{1'500'000'000, "1.5s"},
		{kHour + 1, "1h00m00.000000001s"},
	};
	for (const auto &c : cases)
		EXPECT_EQ(plot::format_time_exact(c.t), c.shown) << c.t;
}

TEST(PlotAxis, TemperatureSteps)
{
	// 65 over 10 is 6.5, taken up to 10; likewise 11 goes up to 20 and 0.4 to 0.5.
	EXPECT_EQ(plot::value_tick_step(65, 10), 10);
	EXPECT_EQ(plot::value_tick_step(110, 10), 20);
	EXPECT_EQ(plot::value_tick_step(4, 10), 0.5);
}

// Coordinates with a point whatever the locale says (a German one writes
// commas, which would break every path).
TEST(PlotAxis, NumbersIgnoreTheLocale)
{
	const char *old = std::setlocale(LC_NUMERIC, nullptr);
	// A copy, since a later setlocale call may overwrite the string this one returned.
	const std::string saved = old ? old : "C";
	const bool german = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
	std::string out;
	plot::append_number(out, 12.34, 1);
	out += ' ';
	plot::append_number(out, -0.01, 1);
	out += ' ';
	plot::append_number(out, 1200, 0);
	out += ' ';
	plot::append_number(out, 3.10, 2);
	std::setlocale(LC_NUMERIC, saved.c_str());
	// At one decimal -0.01 becomes 0 without its sign, and 3.10 at two decimals drops its trailing
	// zero.
	EXPECT_EQ(out, "12.3 0 1200 3.1") << (german ? "under de_DE" : "de_DE not installed");
}

} // namespace
