// SPDX-License-Identifier: GPL-2.0-only
// The summary table is counted from log lines and records alone; the lines
// after it tell what the input gave and the device time covered.
#include <sim/output/summary.h>

#include <qe_host/event_service.h>

#include <gtest/gtest.h>

namespace qe::sim {
namespace {

void feed(Summary &s, std::initializer_list<const char *> lines)
{
	for (const char *line : lines)
		s.on_log(line);
}

host::TeventRecord record(const char *category, const char *label)
{
	return host::TeventRecord{1, 909002003, {{category, std::string(label)}}};
}

TEST(Summary, IntakeRefusalsAndGateDecisions)
{
	Summary s;
	feed(s, {
			"Start. \n",
			"Receive event:2 from [Unknow].\n", // accepted
			"start. \n",
			" evt:2 Start. \n",
			"evt:2 condition: 1 0 1 1 0  \n",
			" evt:2 conds_met:1 end. \n", // times 0 -> 1 reaches max 1: off
			"Receive event:2 from [chg].\n",
			"event:2 is disabled!\n", // refused, off
			"Receive event:1 from [pd].\n",
			" evt:1 Start. \n",
			"Can not match the condition for evet:1 , disable it!\n",
			" evt:1 conds_met:0 end. \n",
			"Receive event:18 from [Unknow].\n",
			"event:18 from:Unknow error!\n",
			"Receive event:14 from [Unknow].\n",
			"dfs_info is not ready!\n", // refused, still enabled
			"Receive power supply change from [usb] \n",
			"dfs_info is not ready!\n", // the watcher's, no event
			"Receive event:7 from [Unknow].\n",
			" evt:7 Start. \n",
			"evt:7 condition: 1 0 0 100 0  \n",
			" evt:7 conds_met:0 end. \n", // refused, times unchanged: on
			"Receive event:16 from [Unknow].\n",
			" evt:16 Start. \n",
			"evt:16 condition: 1 1 0 1000 0  \n",
			" evt:16 conds_met:1 end. \n",
			"Receive event:8 from [Unknow].\n",
			" evt:8 Start. \n",
			"evt:8 condition: 1 0 1 1 0  \n",
			" evt:8 conds_met:0 end. \n", // offline: refused, stays on
		});
	s.on_record(record("chgErrInfo", "noneStandartChg"));
	s.on_record(record("chgStatInfo", "TbatHot"));
	s.on_record(record("chgErrInfo", "lpdDischargeReset")); // code shared with event 4

	EXPECT_EQ(s.row(2).raised, 2u);
	EXPECT_EQ(s.row(2).accepted, 1u);
	EXPECT_EQ(s.row(2).admitted, 1u);
	EXPECT_EQ(s.row(2).uploaded, 1u);
	EXPECT_TRUE(s.row(2).off);
	EXPECT_EQ(s.row(1).accepted, 1u);
	EXPECT_EQ(s.row(1).admitted, 0u);
	EXPECT_TRUE(s.row(1).off);
	EXPECT_EQ(s.out_of_range_raised(), 1u);
	EXPECT_EQ(s.row(14).raised, 1u);
	EXPECT_EQ(s.row(14).accepted, 0u);
	EXPECT_FALSE(s.row(14).off);
	EXPECT_FALSE(s.row(7).off);
	EXPECT_EQ(s.row(16).admitted, 1u);
	EXPECT_EQ(s.row(16).uploaded, 1u);
	EXPECT_FALSE(s.row(16).off);
	EXPECT_FALSE(s.row(8).off);
	EXPECT_EQ(s.row(13).uploaded, 1u);
	EXPECT_EQ(s.row(4).uploaded, 0u);

	// The plug-out reset switches every event on again.
	s.on_log("Start. \n");
	EXPECT_FALSE(s.row(2).off);
	EXPECT_FALSE(s.row(1).off);
	EXPECT_EQ(s.row(2).raised, 2u);
}

TEST(Summary, CountedSwitchOffAtTheLimit)
{
	Summary s;
	// Event 15 online: third counted admission reaches max_times 3.
	feed(s, {" evt:15 Start. \n", "evt:15 condition: 0 1 1 3 1  \n", " evt:15 conds_met:1 end. \n"});
	EXPECT_FALSE(s.row(15).off);
	feed(s, {" evt:15 Start. \n", "evt:15 condition: 0 1 1 3 2  \n", " evt:15 conds_met:1 end. \n"});
	EXPECT_TRUE(s.row(15).off);
	const std::string table = s.render();
	EXPECT_NE(table.find("   15  NotChgInHighTemp          0        0        2        0  yes\n"), std::string::npos)
		<< table;
}

// The lines after the table: what the input gave and the device time its
// steps covered, from the first step to the latest (a step may come at an
// earlier time than one before it; the clock does not go back).
TEST(Summary, LinesReadAndDeviceTime)
{
	Summary s;
	EXPECT_TRUE(s.render().ends_with("\nlines: 0 read, 0 replayed, 0 skipped\ndevice time: none\n")) << s.render();
	s.set_counts(ReadCounts{.lines_read = 1234, .lines_replayed = 456, .lines_skipped = 2});
	for (const TimeNs t : {kSecond, 5905'564'769'000, 3 * kSecond}) {
		Step step;
		step.time_ns = t;
		s.on_step(step);
	}
	EXPECT_TRUE(s.render().ends_with("\nlines: 1234 read, 456 replayed, 2 skipped\n"
					 "device time: 1.000000 s to 5905.564769 s (1 h 38 min 24.564769 s)\n"))
		<< s.render();
	// Lines replayed with a warning, when there are any.
	for (const auto &[warned, text] : {std::pair{1u, ", 1 with a warning\n"}, {3u, ", 3 with warnings\n"}}) {
		s.set_counts(ReadCounts{.lines_read = 9, .lines_replayed = 9, .lines_warned = warned});
		EXPECT_NE(s.render().find("\nlines: 9 read, 9 replayed, 0 skipped" + std::string(text)),
			  std::string::npos)
			<< s.render();
	}
}

// A run that uploaded nothing says in one line where its events stopped;
// one that uploaded says nothing of the kind.
TEST(Summary, NothingUploadedSaysWhy)
{
	const auto why = [](const Summary &s) {
		const std::string text = s.render();
		const std::size_t at = text.find("nothing uploaded");
		return at == std::string::npos ? std::string() : text.substr(at, text.find('\n', at) - at);
	};
	Summary none;
	feed(none, {"Start. \n", "Receive power supply change from [usb] \n"});
	EXPECT_EQ(why(none), "nothing uploaded: no event was raised");

	Summary refused;
	feed(refused, {"Start. \n", "Receive event:2 from [Unknow].\n", "event:2 is disabled!\n",
		       "Receive event:8 from [Unknow].\n", " evt:8 Start. \n", "evt:8 condition: 1 0 1 1 0  \n",
		       " evt:8 conds_met:0 end. \n"});
	EXPECT_EQ(why(refused), "nothing uploaded: 2 events raised, none admitted");

	Summary service;
	feed(service, {"Start. \n", "Receive event:16 from [Unknow].\n", " evt:16 Start. \n",
		       "evt:16 condition: 1 1 0 1000 0  \n", " evt:16 conds_met:1 end. \n"});
	EXPECT_EQ(why(service), "nothing uploaded: 1 event admitted, the event service took none");
	service.on_record(record("chgStatInfo", "TbatHot"));
	EXPECT_EQ(why(service), "");
}

// The boots: one, and one more for each reboot's load; a load or an unload
// that is no reboot (a scenario's) starts none, and a run of one boot says
// nothing of its boots.
TEST(Summary, BootsCountedFromTheReboots)
{
	const auto step = [](StepKind kind, TimeNs t, bool reboot = false) {
		Step s;
		s.kind = kind;
		s.time_ns = t;
		s.reboot = reboot;
		return s;
	};
	const struct {
		const char *what;
		std::vector<Step> steps;
		std::uint64_t boots;
		const char *last_line;
	} cases[] = {
		{"no step", {}, 1, "device time: none\n"},
		{"loads and unloads of a scenario",
		 {step(StepKind::kLoad, kSecond), step(StepKind::kUnload, 2 * kSecond),
		  step(StepKind::kLoad, 3 * kSecond)},
		 1,
		 "device time: 1.000000 s to 3.000000 s (2.000000 s)\n"},
		{"two reboots",
		 {step(StepKind::kLoad, kSecond), step(StepKind::kUnload, 5 * kSecond, true),
		  step(StepKind::kLoad, 5 * kSecond, true), step(StepKind::kChange, 6 * kSecond),
		  step(StepKind::kUnload, 9 * kSecond, true), step(StepKind::kLoad, 9 * kSecond, true)},
		 3,
		 "device time: 1.000000 s to 9.000000 s (8.000000 s)\nboots: 3\n"},
		{"a reboot's unload alone (the run stopped before its load)",
		 {step(StepKind::kLoad, kSecond), step(StepKind::kUnload, 5 * kSecond, true)},
		 1,
		 "device time: 1.000000 s to 5.000000 s (4.000000 s)\n"},
	};
	for (const auto &c : cases) {
		Summary s;
		for (const Step &st : c.steps)
			s.on_step(st);
		EXPECT_EQ(s.boots(), c.boots) << c.what;
		EXPECT_TRUE(s.render().ends_with(std::string("skipped\n") + c.last_line)) << c.what << "\n"
											  << s.render();
	}
}

TEST(Summary, DurationsAndTimes)
{
	struct Case {
		const char *what;
		TimeNs ns;
		const char *duration;
	};
	const Case cases[] = {
		{"nothing", 0, "0.000000 s"},
		{"under a second", kSecond / 4, "0.250000 s"},
		{"not whole microseconds", 1'000'000'001, "1.000000001 s"},
		{"a minute exactly", 60 * kSecond, "1 min 0.000000 s"},
		{"an hour and a second: the minutes shown", 3601 * kSecond, "1 h 0 min 1.000000 s"},
		{"days", (2 * 86400 + 5) * kSecond, "2 d 0 h 0 min 5.000000 s"},
	};
	for (const Case &c : cases)
		EXPECT_EQ(format_duration(c.ns), c.duration) << c.what;
	EXPECT_EQ(format_device_time(9'223'372'036'854'775'807), "9223372036.854775807 s");
	EXPECT_EQ(format_device_time(5905'564'769'000), "5905.564769 s");
}

} // namespace
} // namespace qe::sim
