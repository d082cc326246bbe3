// SPDX-License-Identifier: GPL-2.0-only
// --report: the page's data read back from what the writer streamed, fed
// directly and by a run of the module; the tool's option, its refusals and
// the index of many captures.  The page itself runs in a browser in
// tests/browser.
#include "module_run.h"

#include <sim/import/capture_clock.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <optional>

namespace fs = std::filesystem;
using nlohmann::json;
using qe::host::TeventRecord;
using qe::sim::kSecond;
using qe::sim::Prop;
using qe::sim::PropValue;
using qe::sim::ReportWriter;
using qe::sim::Step;
using qe::sim::StepKind;
using qe::sim::TimeNs;
using qe::test::Scratch;
using qe::test::slurp;

namespace {

// The page taken apart: the text of every <script>, and the data calls
// D("k",[...]) of them as parsed JSON arrays by kind.
struct Page {
	std::vector<std::string> scripts;
	std::map<char, std::vector<json>> data;
	json end; // QE.end
};

// The end of the JSON value that starts at `from` (an array), strings and
// their escapes skipped.
std::size_t value_end(const std::string &s, std::size_t from)
{
	int depth = 0;
	bool in_string = false;
	for (std::size_t i = from; i < s.size(); ++i) {
		const char c = s[i];
		if (in_string) {
			if (c == '\\')
				++i;
			else if (c == '"')
				in_string = false;
		} else if (c == '"') {
			in_string = true;
		} else if (c == '[' || c == '{') {
			++depth;
		} else if ((c == ']' || c == '}') && --depth == 0) {
			return i + 1;
		}
	}
	return std::string::npos;
}

Page parse_page(const std::string &html)
{
	Page p;
	for (std::size_t at = 0; (at = html.find("<script>", at)) != std::string::npos;) {
		const std::size_t end = html.find("</script>", at);
		if (end == std::string::npos) {
			ADD_FAILURE() << "a <script> without its end";
			break;
		}
		p.scripts.push_back(html.substr(at + 8, end - at - 8));
		at = end;
	}
	for (const std::string &s : p.scripts) {
		if (s.starts_with("D(\"")) {
			for (std::size_t at = 0; at < s.size();) {
				EXPECT_EQ(s.compare(at, 3, "D(\""), 0) << s.substr(at, 40);
				const char kind = s[at + 3];
				const std::size_t from = at + 6, to = value_end(s, from);
				if (to == std::string::npos || s.compare(to, 2, ");") != 0) {
					ADD_FAILURE() << "a data call cut short: " << s.substr(at, 60);
					break;
				}
				p.data[kind].push_back(json::parse(s.substr(from, to - from)));
				at = to + 2;
			}
		} else if (s.starts_with("QE.end=")) {
			p.end = json::parse(s.substr(7, s.rfind(';') - 7));
		}
	}
	return p;
}

std::vector<json> all(const Page &p, char kind)
{
	std::vector<json> out;
	for (const json &a : p.data.count(kind) ? p.data.at(kind) : std::vector<json>{})
		for (const json &v : a)
			out.push_back(v);
	return out;
}

// A battery track's readings, read back as the page reads them: its pieces'
// bytes one raw deflate stream that ends with the last, each piece's bytes
// once inflated a block of three columns of zigzag varints, the differences
// of time (us), value and line.
struct Reading {
	long long us, value, line;
	bool operator==(const Reading &) const = default;
};

std::string from_base64(const std::string &text)
{
	static const std::string kDigits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
	std::string out;
	unsigned bits = 0, have = 0;
	for (const char c : text) {
		if (c == '=')
			break;
		const std::size_t d = kDigits.find(c);
		EXPECT_NE(d, std::string::npos) << "not base64: " << c;
		bits = bits << 6 | static_cast<unsigned>(d);
		if ((have += 6) >= 8) {
			have -= 8;
			out += static_cast<char>(bits >> have & 0xFF);
		}
	}
	return out;
}

std::vector<Reading> track(const Page &p, char kind)
{
	std::vector<Reading> out;
	const std::vector<json> pieces = all(p, kind);
	if (pieces.empty())
		return out;
	EXPECT_EQ(pieces.size() % 3, 0u);
	std::string deflated;
	for (std::size_t i = 0; i + 2 < pieces.size(); i += 3)
		deflated += from_base64(pieces[i + 2].get<std::string>());
	std::string bytes(1 << 16, '\0');
	z_stream z{};
	EXPECT_EQ(inflateInit2(&z, -15), Z_OK);
	z.next_in = reinterpret_cast<Bytef *>(deflated.data());
	z.avail_in = static_cast<uInt>(deflated.size());
	int ret = Z_OK;
	while (ret == Z_OK) {
		if (z.total_out == bytes.size())
			bytes.resize(bytes.size() * 2);
		z.next_out = reinterpret_cast<Bytef *>(bytes.data() + z.total_out);
		z.avail_out = static_cast<uInt>(bytes.size() - z.total_out);
		ret = inflate(&z, Z_NO_FLUSH);
	}
	EXPECT_EQ(ret, Z_STREAM_END) << "the track's stream ends with its last piece";
	EXPECT_EQ(z.avail_in, 0u) << "nothing after the stream's end";
	bytes.resize(z.total_out);
	inflateEnd(&z);
	std::size_t at = 0;
	const auto next = [&] {
		unsigned long long u = 0;
		for (int shift = 0; at < bytes.size(); shift += 7) {
			const auto b = static_cast<unsigned char>(bytes[at++]);
			u |= static_cast<unsigned long long>(b & 0x7F) << shift;
			if (!(b & 0x80))
				return static_cast<long long>(u >> 1) ^ -static_cast<long long>(u & 1);
		}
		ADD_FAILURE() << "a varint cut short";
		return 0LL;
	};
	Reading r{0, 0, 0};
	for (std::size_t i = 0; i + 2 < pieces.size(); i += 3) {
		const std::size_t count = pieces[i], end = at + pieces[i + 1].get<std::size_t>();
		const std::size_t first = out.size();
		for (std::size_t j = 0; j < count; ++j)
			out.push_back({r.us += next(), 0, 0});
		for (std::size_t j = 0; j < count; ++j)
			out[first + j].value = r.value += next();
		for (std::size_t j = 0; j < count; ++j)
			out[first + j].line = r.line += next();
		EXPECT_EQ(at, end) << "a piece's count of bytes inflated";
		at = end;
	}
	EXPECT_EQ(at, bytes.size());
	return out;
}

// The page's marks of events raised, counted per event, are the summary's.
void expect_raised_as_summarised(const Page &p, const qe::sim::Summary &summary)
{
	std::map<int, std::uint64_t> raised;
	const std::vector<json> m = all(p, 'm');
	for (std::size_t i = 0; i + 2 < m.size(); i += 3)
		if (m[i] == 0)
			++raised[m[i + 2]];
	for (int n = 0; n < qe::sim::kEventCount; ++n)
		EXPECT_EQ(raised[n], summary.row(n).raised) << n;
}

Step battery(StepKind kind, TimeNs t, std::size_t line, std::vector<PropValue> props = {})
{
	Step s;
	s.kind = kind;
	s.time_ns = t;
	s.line = line;
	s.supply = "battery";
	s.props = std::move(props);
	return s;
}

// Three hundred thousand readings, gaps, records and warnings: the file
// grows while they come (nothing waits for the end), every <script> stays
// within a chunk's size, and the data read back is what was fed, with no
// input text able to end a script early.
TEST(ReportWriter, DataIsStreamedInBoundedChunksAndReadsBack)
{
	Scratch dir;
	qe::sim::Output out;
	out.open((dir / "r.html").string(), -1, "report", "");
	constexpr int kReadings = 300'000;
	const std::string hostile = "</script><script>alert(1)</script>\xff";
	std::vector<std::tuple<long long, int, long long>> fed; // us, temp_dC, line
	std::vector<std::size_t> gaps;
	off_t size_midway = 0;
	std::uint64_t noise = 1;
	{
		ReportWriter w(out, "r", "cap.txt", "");
		for (int i = 0; i < kReadings; ++i) {
			// Irregular times and values, as a capture's, that deflate does
			// not fold into a few bytes; times not whole microseconds apart.
			noise = noise * 6'364'136'223'846'793'005ULL + 1'442'695'040'888'963'407ULL;
			const TimeNs t =
				kSecond + static_cast<TimeNs>(i) * 1'000'500 + static_cast<TimeNs>(noise >> 45);
			const std::size_t line = 3 + static_cast<std::size_t>(i) * 2;
			if (i % 100'000 == 50'000) {
				w.on_step(battery(StepKind::kRemove, t - 1000, line - 1));
				gaps.push_back(fed.size());
			}
			const int temp_dC = 50 + static_cast<int>(noise >> 20 & 511) - 200;
			w.on_step(battery(StepKind::kChange, t, line, {{Prop::kTemp, temp_dC}}));
			fed.emplace_back(t / 1000, temp_dC, static_cast<long long>(line));
			if (i % 50'000 == 0) {
				w.on_record(TeventRecord{t, 909009001, {{"chgStatInfo", hostile}, {"tbat", temp_dC}}});
				w.on_warning("cap.txt:" + std::to_string(line) + ": skipped: " + hostile);
			}
			if (i == kReadings / 2) {
				struct stat st;
				ASSERT_EQ(stat((dir / "r.html").c_str(), &st), 0);
				size_midway = st.st_size;
			}
		}
		qe::sim::Summary summary;
		w.finish(summary, 0);
	}
	ASSERT_TRUE(out.close());
	const std::string html = slurp(dir / "r.html");
	EXPECT_GT(size_midway, static_cast<off_t>(html.size() / 3)) << "written as the run goes";
	EXPECT_TRUE(html.ends_with("</html>\n"));

	const Page p = parse_page(html);
	for (const std::string &s : p.scripts) {
		if (s.starts_with("D(\"")) {
			EXPECT_LE(s.size(), ReportWriter::kChunkBytes + 1024);
		}
		EXPECT_EQ(s.find("</"), std::string::npos) << s.substr(0, 80);
	}
	const std::vector<Reading> t = track(p, 't');
	ASSERT_EQ(t.size(), fed.size());
	for (std::size_t i = 0; i < fed.size(); ++i)
		ASSERT_EQ(std::tuple(t[i].us, static_cast<int>(t[i].value), t[i].line), fed[i]) << "reading " << i;
	EXPECT_GT(all(p, 't').size(), 3u * 10) << "in blocks, not one";
	std::vector<std::size_t> read_gaps;
	for (const json &g : all(p, 'g'))
		read_gaps.push_back(g);
	EXPECT_EQ(read_gaps, gaps);
	const std::vector<json> records = all(p, 'r');
	ASSERT_EQ(records.size(), 6u);
	const std::string replaced = "</script><script>alert(1)</script>\ufffd";
	EXPECT_EQ(records[0][3], replaced);
	EXPECT_EQ(records[0][6], json::array({"chgStatInfo", replaced, "tbat", std::get<1>(fed[0])}));
	EXPECT_EQ(records[1][0], std::get<0>(fed[50'000]));
	const std::vector<json> warnings = all(p, 'w');
	ASSERT_EQ(warnings.size(), 6u);
	EXPECT_EQ(warnings[0], "cap.txt:3: skipped: " + replaced);
	EXPECT_EQ(p.end["readings"], kReadings);
}

// The capacity's, voltage's and current's tracks hold each reading that
// differs from the one before and the last of each run of equal ones (at a
// change, a gap or the end), values and times delta-coded, so their curves
// are drawn as from every reading; the temperature's keeps every one.  The
// current comes from the step apart from its properties.
TEST(ReportWriter, BatteryTracksKeepWhatTheirCurvesShow)
{
	Scratch dir;
	qe::sim::Output out;
	out.open((dir / "r.html").string(), -1, "report", "");
	struct Fed {
		int s;
		std::optional<int> capacity; // nullopt: the battery removed
		std::optional<int> ua;
	};
	const Fed fed[] = {{1, 50, -100}, {2, 50, -100},	 {3, 50, -200},
			   {4, 49, -200}, {5, 49, std::nullopt}, {6, std::nullopt, std::nullopt},
			   {7, 49, -200}, {8, 49, -200},	 {9, 49, -200}};
	{
		ReportWriter w(out, "r", "cap.txt", "");
		for (const Fed &f : fed) {
			const TimeNs t = f.s * kSecond;
			const std::size_t line = static_cast<std::size_t>(f.s) * 10;
			Step step = f.capacity ? battery(StepKind::kChange, t, line,
							 {{Prop::kCapacity, *f.capacity}, {Prop::kTemp, 300}})
					       : battery(StepKind::kRemove, t, line);
			if (f.ua)
				step.current_ua = *f.ua;
			w.on_step(step);
		}
		qe::sim::Summary summary;
		const qe::sim::WallAnchor wall{.at_zero = 1'799'999'999'999'999'999, .has_year = true, .utc = true};
		w.finish(summary, 0, &wall);
	}
	ASSERT_TRUE(out.close());
	const Page p = parse_page(slurp(dir / "r.html"));
	// (second, value, line) of each reading a track holds, read back.
	const auto points = [&](char kind) {
		std::vector<std::tuple<long long, long long, long long>> read;
		for (const Reading &r : track(p, kind))
			read.emplace_back(r.us / 1'000'000, r.value, r.line);
		return read;
	};
	using P = std::vector<std::tuple<long long, long long, long long>>;
	EXPECT_EQ(points('k'), (P{{1, 50, 10}, {3, 50, 30}, {4, 49, 40}, {5, 49, 50}, {7, 49, 70}, {9, 49, 90}}));
	EXPECT_EQ(all(p, 'K'), std::vector<json>{4});
	// The current: a change without one (5 s) is no reading of it; the
	// removal ends its run.
	EXPECT_EQ(points('i'),
		  (P{{1, -100, 10}, {2, -100, 20}, {3, -200, 30}, {4, -200, 40}, {7, -200, 70}, {9, -200, 90}}));
	EXPECT_EQ(all(p, 'I'), std::vector<json>{4});
	EXPECT_TRUE(all(p, 'v').empty());
	EXPECT_EQ(track(p, 't').size(), 8u) << "every temperature reading";
	EXPECT_EQ(p.end["wall"],
		  (json{{"zeroUs", 1'799'999'999'999'999}, {"year", true}, {"leap", false}, {"utc", true}}));
}

// What a track's coding must carry whole, on a track that keeps every
// reading and on one that thins: differences that are negative or past 32
// bits (in value, time and line), a time that goes back, and gaps.
TEST(ReportWriter, TrackCodingCarriesEveryDifference)
{
	constexpr TimeNs kDay = 86'400 * kSecond;
	constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
	constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
	struct Fed {
		TimeNs t;
		std::size_t line;
		std::optional<std::int32_t> value; // nullopt: none, a gap
	};
	const struct Case {
		const char *what;
		std::vector<Fed> fed;
	} cases[] = {
		{"values at both ends of 32 bits",
		 {{kSecond, 1, kMax}, {2 * kSecond, 2, kMin}, {3 * kSecond, 3, -1}, {4 * kSecond, 4, kMax}}},
		{"times days and a century apart, then back",
		 {{kSecond, 1, 5}, {40 * kDay, 2, 6}, {36'525 * kDay + 1000, 3, 7}, {2 * kSecond, 4, 8}}},
		{"lines far apart", {{kSecond, 1, 1}, {2 * kSecond, 2'000'000'000, 2}, {3 * kSecond, 5, 3}}},
		{"gaps",
		 {{kSecond, 1, 1},
		  {2 * kSecond, 2, std::nullopt},
		  {3 * kSecond, 3, 2},
		  {4 * kSecond, 4, std::nullopt},
		  {5 * kSecond, 5, std::nullopt},
		  {6 * kSecond, 6, 3}}},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		Scratch dir;
		qe::sim::Output out;
		out.open((dir / "r.html").string(), -1, "report", "");
		std::vector<Reading> fed;
		std::vector<json> gaps;
		{
			ReportWriter w(out, "r", "cap.txt", "");
			for (const Fed &f : c.fed) {
				w.on_step(battery(StepKind::kChange, f.t, f.line,
						  {{Prop::kTemp, f.value}, {Prop::kVoltageNow, f.value}}));
				if (!f.value && !fed.empty() && (gaps.empty() || gaps.back() != fed.size()))
					gaps.push_back(fed.size());
				if (f.value)
					fed.push_back({f.t / 1000, *f.value, static_cast<long long>(f.line)});
			}
			qe::sim::Summary summary;
			w.finish(summary, 0);
		}
		ASSERT_TRUE(out.close());
		const Page p = parse_page(slurp(dir / "r.html"));
		EXPECT_EQ(track(p, 't'), fed);
		EXPECT_EQ(track(p, 'v'), fed);
		EXPECT_EQ(all(p, 'g'), gaps);
		EXPECT_EQ(all(p, 'V'), gaps);
	}
}

// A run of the module: the page's summary is the run's, its records the
// ones written, its charger periods and status spans those of the
// scenario, its marks the summary's counts.
TEST(ReportRun, TheModulesRunAsThePageHoldsIt)
{
	const qe::test::ModuleRun run = qe::test::replay(qe::test::kHotScenario, "hot.scn");
	const Page p = parse_page(run.report);
	ASSERT_TRUE(p.end.is_object());
	for (int n = 0; n < qe::sim::kEventCount; ++n) {
		const auto &row = run.summary.row(n);
		EXPECT_EQ(p.end["rows"][n], json::array({n, qe::sim::event_label(n), row.raised, row.accepted,
							 row.admitted, row.uploaded, row.off}));
	}
	const std::vector<json> records = all(p, 'r');
	ASSERT_EQ(records.size(), run.records.size());
	for (std::size_t i = 0; i < records.size(); ++i) {
		const TeventRecord &r = run.records[i];
		EXPECT_EQ(records[i][0], r.time_ns / 1000);
		EXPECT_EQ(records[i][1], qe::sim::format_device_time(r.time_ns));
		EXPECT_EQ(records[i][2], r.code);
		json fields = json::array();
		for (const auto &f : r.fields) {
			fields.push_back(f.name);
			std::visit([&](const auto &v) { fields.push_back(v); }, f.value);
		}
		EXPECT_EQ(records[i][6], fields);
	}
	// usb and primary_chg online from 1200 s to 5400 s; the battery
	// Discharging to 1800 s, Charging to 7200 s (the last time).
	const double s = 1e6;
	EXPECT_EQ(all(p, 'o'), (std::vector<json>{1200 * s, 5400 * s}));
	EXPECT_EQ(all(p, 's'), (std::vector<json>{1 * s, 1800 * s, 2, 1800 * s, 7200 * s, 1}));
	// The watcher's thresholds, each band's edges half a step outside it.
	const std::size_t bands = run.report.find("bands:");
	ASSERT_NE(bands, std::string::npos);
	const json b = json::parse(run.report.substr(bands + 6, value_end(run.report, bands + 6) - bands - 6));
	EXPECT_EQ(b,
		  json::parse(R"([[null,-0.5,"cold < 0 \u00b0C"],[0.5,99.5,"low 0.1\u20139.9 \u00b0C"],)"
			      R"([450.5,559.5,"high 45.1\u201355.9 \u00b0C"],[559.5,null,"hot \u2265 56 \u00b0C"]])"));
	expect_raised_as_summarised(p, run.summary);
}

// A capture's reboots: a datum each, the new boot's time and first line,
// and the summary's boots among the page's notes; a load or an unload that
// is no reboot is none.
TEST(ReportWriter, RebootsAreDataWithTheirLines)
{
	const auto module_step = [](StepKind kind, TimeNs t, std::size_t line, bool reboot) {
		Step s;
		s.kind = kind;
		s.time_ns = t;
		s.line = line;
		s.reboot = reboot;
		return s;
	};
	const auto write = [&](bool reboots) {
		Scratch dir;
		qe::sim::Output out;
		out.open((dir / "r.html").string(), -1, "report", "");
		qe::sim::Summary summary;
		{
			ReportWriter w(out, "r", "cap.txt", "");
			std::vector<Step> steps = {module_step(StepKind::kLoad, 10 * kSecond, 1, false),
						   battery(StepKind::kChange, 10 * kSecond, 1, {{Prop::kTemp, 300}}),
						   module_step(StepKind::kUnload, 20 * kSecond, 4, false),
						   module_step(StepKind::kLoad, 20 * kSecond, 4, false)};
			if (reboots)
				for (const auto &[t, line] : {std::pair{30 * kSecond, 7}, {60 * kSecond, 15}})
					for (const StepKind kind : {StepKind::kUnload, StepKind::kLoad})
						steps.push_back(module_step(kind, t, line, true));
			steps.push_back(battery(StepKind::kChange, 90 * kSecond, 20, {{Prop::kTemp, 310}}));
			for (const Step &step : steps) {
				w.on_step(step);
				summary.on_step(step);
			}
			w.finish(summary, 0);
		}
		EXPECT_TRUE(out.close());
		return parse_page(slurp(dir / "r.html"));
	};
	const Page plain = write(false);
	EXPECT_TRUE(all(plain, 'b').empty());
	EXPECT_EQ(plain.end["notes"].size(), 2u) << plain.end["notes"];

	const Page p = write(true);
	EXPECT_EQ(all(p, 'b'), (std::vector<json>{30e6, 7, 60e6, 15}));
	ASSERT_EQ(p.end["notes"].size(), 3u);
	EXPECT_EQ(p.end["notes"][2], "boots: 3");
	EXPECT_EQ(track(p, 't').size(), 2u) << "the readings around the reboots kept";
}

// A reboot through the module: the fresh module's own lines leave the
// page's marks the summary's counts, and the reboots are where they were
// replayed.
TEST(ReportRun, RebootsReplayedThroughTheModule)
{
	const qe::test::ModuleRun run = qe::test::replay(qe::test::kHotScenario, "hot.scn", {11, 12});
	EXPECT_EQ(run.summary.boots(), 3u);
	const Page p = parse_page(run.report);
	EXPECT_EQ(all(p, 'b'), (std::vector<json>{1800e6, 11, 3600e6, 12}));
	expect_raised_as_summarised(p, run.summary);
	EXPECT_EQ(all(p, 'r').size(), run.records.size());
	EXPECT_EQ(p.end["notes"].back(), "boots: 3");
}

struct ToolRun {
	int status;
	std::string err;
};

ToolRun tool(const Scratch &dir, const std::vector<std::string> &args)
{
	const int status = qe::test::run_to_files(QE_SIM_BINARY, args, "/dev/null", (dir / "stdout").string(),
						  (dir / "stderr").string(), dir.path());
	return {status, slurp(dir / "stderr")};
}

// Both options as outputs: refused, before anything is written, where they
// would be an input, another output or standard output twice.
TEST(ReportTool, RefusedBeforeAnythingIsWritten)
{
	const struct {
		std::vector<std::string> args;
		const char *said;
	} cases[] = {
		{{"--report", "-"}, "--report - needs --log FILE"},
		{{"--log", "a.log", "--report", "-", "--trace", "-"}, "--report - and --trace - cannot both be"},
		{{"--log", "a.log", "--records", "-", "--trace", "-"}, "--records - and --trace - cannot both be"},
		{{"--report", "in.scn", "in.scn"}, "--report 'in.scn' is the same file as the scenario"},
		{{"--log", "a.log", "--trace", "a.log", "in.scn"}, "--trace 'a.log' is the same file as --log"},
		{{"--report", "a.html", "--trace", "a.html", "in.scn"},
		 "--trace 'a.html' is the same file as --report"},
		{{"--report", ""}, "--report needs a file name"},
		{{"--trace", "a", "--trace", "b"}, "--trace given twice"},
		{{"--healthd", "caps", "--report", "all.html"}, "--report 'all.html' needs {name}"},
		{{"--healthd", "caps", "--trace", "caps/one.txt"}, "needs {name}"},
		{{"--healthd", "caps", "--report", "out/{name}.html", "--log", "out/{name}.html"}, "are one file"},
		{{"--healthd", "caps/one.txt", "indexes/index.txt", "--report", "indexes/{name}.html"},
		 "--report of 'indexes/index.txt' would be 'indexes/index.html', the index of the reports"},
		{{"--healthd", "caps/one.txt", "indexes/index.html", "--report", "indexes/{name}.rep.html"},
		 "the index of --report 'indexes/index.html' is the same file as the capture 'indexes/index.html'"},
	};
	for (const auto &c : cases) {
		Scratch dir;
		ASSERT_TRUE(dir.ok());
		std::ofstream(dir / "in.scn") << "load\n";
		std::ofstream(dir / "a.log") << "kept\n";
		fs::create_directories(dir / "caps");
		fs::create_directories(dir / "out");
		fs::create_directories(dir / "indexes");
		const std::string battery = "[ 5.000000] healthd: battery l=50 v=3900 t=25.0 h=2 st=2 chg=u\n";
		std::ofstream(dir / "caps/one.txt") << battery;
		std::ofstream(dir / "caps/two.txt") << battery;
		std::ofstream(dir / "caps/index.txt") << battery;
		std::ofstream(dir / "indexes/index.txt") << battery;
		std::ofstream(dir / "indexes/index.html") << battery;
		const ToolRun r = tool(dir, c.args);
		SCOPED_TRACE(r.err);
		EXPECT_EQ(r.status, 2);
		EXPECT_NE(r.err.find(c.said), std::string::npos);
		EXPECT_EQ(slurp(dir / "a.log"), "kept\n");
		EXPECT_EQ(slurp(dir / "in.scn"), "load\n");
		EXPECT_TRUE(fs::is_empty(dir / "out"));
		EXPECT_FALSE(fs::exists(dir / "a.html"));
		EXPECT_EQ(slurp(dir / "indexes/index.html"), battery);
		EXPECT_FALSE(fs::exists(dir / "indexes/index.rep.html"));
	}
}

// A device is no file that two outputs would overwrite: any may share it.
TEST(ReportTool, OutputsMayShareADevice)
{
	Scratch dir;
	ASSERT_TRUE(dir.ok());
	std::ofstream(dir / "in.scn") << "load\n";
	const ToolRun r = tool(dir, {"--log", "/dev/null", "--records", "/dev/null", "--report", "/dev/null", "--trace",
				     "/dev/null", "in.scn"});
	EXPECT_EQ(r.status, 0) << r.err;
}

// Many captures: a report each and the index beside them, one row per
// capture linking its report, names that need it percent-coded.
TEST(ReportTool, IndexBesideTheReportsLinksEach)
{
	Scratch dir;
	ASSERT_TRUE(dir.ok());
	fs::create_directories(dir / "caps");
	fs::create_directories(dir / "out");
	const std::string battery = "[ 5.000000] healthd: battery l=50 v=3900 t=25.0 h=2 st=2 chg=u\n";
	for (const char *name : {"a.txt", "b c.txt", "d&e#1.txt"})
		std::ofstream(dir / "caps" / name) << battery;
	const ToolRun r = tool(dir, {"--healthd", "caps", "--report", "out/{name}.html", "--trace", "out/{name}.json"});
	ASSERT_EQ(r.status, 0) << r.err;
	const std::string index = slurp(dir / "out/index.html");
	for (const char *link : {"href=\"a.html\">a.txt</a>", "href=\"b%20c.html\">b c.txt</a>",
				 "href=\"d%26e%231.html\">d&amp;e#1.txt</a>"})
		EXPECT_NE(index.find(link), std::string::npos) << link << "\n" << index;
	// The total row: a line read and replayed of each.
	EXPECT_NE(index.find("<th>total</th><td class=\"num\">3</td><td class=\"num\">3</td><td class=\"num\">0</td>"),
		  std::string::npos)
		<< index;
	for (const char *file : {"a", "b c", "d&e#1"}) {
		EXPECT_TRUE(slurp(dir / "out" / (std::string(file) + ".html")).ends_with("</html>\n")) << file;
		EXPECT_TRUE(fs::exists(dir / "out" / (std::string(file) + ".json"))) << file;
	}
}

} // namespace
