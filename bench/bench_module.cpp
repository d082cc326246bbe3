// SPDX-License-Identifier: GPL-2.0-only
// Cost of the module's paths on the host platform in deterministic mode,
// each beside its floor: the least work that writes the same log text and
// the same record (the lines written directly, the properties and the
// state read and compared), checked byte for byte before anything is
// timed.  The log and the records go where the simulator sends them with
// --log and --records (appended to one buffer, written out in large blocks,
// here to /dev/null).  After the runs, a table gives each path over its
// floor.
//
//   qe_bench_module [--benchmark_filter=...] [--benchmark_repetitions=N]
#include <benchmark/benchmark.h>

#include <qe_host/clock.h>
#include <qe_host/event_service.h>
#include <qe_host/log.h>
#include <qe_host/platform.h>
#include <qe_host/power_supply.h>
#include <qe_host/world.h>

#include <platform/kernel.h>

#include "core/qe_dfs_chain.h"
#include "core/qe_dfs_info.h"
#include <qe_dfs_vocab.h>
#include "core/qe_dfs_worker.h"
#include "module/qe_smart_chg.h"
#include "monitor/qe_dfs_psy.h"
#include "report/qe_dfs_cond.h"
#include "report/qe_dfs_upload.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace {

// Each benchmark also reports the least time per iteration of its
// repetitions ("min"): on a machine whose other load comes and goes, the
// run the least disturbed, path and floor alike.
double least(const std::vector<double> &v)
{
	return v.empty() ? 0 : *std::min_element(v.begin(), v.end());
}
#define QE_BENCHMARK(fn) BENCHMARK(fn)->ComputeStatistics("min", least)

constexpr int kHotRow = 6; // dfs_evt_conds row of TbatHot
constexpr const char kHotText[] = "chgStatInfo:TbatHot,tbat:565,tbatMax:57,isCharging:1,tboard:320";
constexpr int kHotFields = 5;
constexpr int kHotCode = 909009001;

// The simulator's outputs: each log line appended to one buffer, each
// record as JSON after it, the buffer written out in large blocks (here to
// /dev/null), as the simulator's --log and --records do.  The floors append
// their lines to the same buffer directly.  While kept() is on, nothing is
// written out, so main() can compare a path's bytes with its floor's.
class Outputs {
public:
	static constexpr size_t kBlock = 1 << 20;

	Outputs() : fd_(::open("/dev/null", O_WRONLY | O_CLOEXEC))
	{
		buf_.reserve(kBlock + 4096);
		current_ = this;
		log_ = qe::host::add_log_sink([this](const qe::host::LogRecord &record) {
			qe::host::append_log_line(buf_, record, false);
			buf_ += '\n';
			done();
		});
		records_ = qe::host::tevent_subscribe([this](const qe::host::TeventRecord &record) {
			buf_ += qe::host::tevent_to_json(record);
			buf_ += '\n';
			done();
		});
		const auto ns = static_cast<unsigned long long>(qe::host::clock_now_ns());
		stamp_len_ = static_cast<size_t>(std::snprintf(stamp_, sizeof stamp_, "[%5llu.%06llu] ",
							       ns / 1'000'000'000ULL, ns % 1'000'000'000ULL / 1000));
	}
	~Outputs()
	{
		qe::host::remove_log_sink(log_);
		qe::host::tevent_unsubscribe(records_);
		flush();
		::close(fd_);
		current_ = nullptr;
	}
	Outputs(const Outputs &) = delete;
	Outputs &operator=(const Outputs &) = delete;

	// The outputs of the benchmark that runs now.
	static Outputs &current() { return *current_; }

	// A floor's log line: the stamp and the text, its line end included.
	void line(std::string_view text)
	{
		buf_.append(stamp_, stamp_len_);
		buf_ += text;
		done();
	}
	// Pieces of one line: begin(), then text appended with put().
	void begin() { buf_.append(stamp_, stamp_len_); }
	void put(std::string_view text) { buf_ += text; }
	void put(long v)
	{
		char tmp[24];
		buf_.append(tmp, static_cast<size_t>(std::to_chars(tmp, tmp + sizeof tmp, v).ptr - tmp));
	}
	void end(std::string_view text)
	{
		buf_ += text;
		done();
	}
	// A line of an event's number between two texts.
	void event_line(std::string_view before, long n, std::string_view after)
	{
		begin();
		put(before);
		put(n);
		end(after);
	}

	// Keeping: the bytes stay in the buffer until take().
	void keep() { keep_ = true; }
	std::string take()
	{
		keep_ = false;
		std::string out;
		out.swap(buf_);
		buf_.reserve(kBlock + 4096);
		return out;
	}

private:
	void done()
	{
		if (buf_.size() >= kBlock && !keep_)
			flush();
	}
	void flush()
	{
		if (!buf_.empty() && ::write(fd_, buf_.data(), buf_.size()) < 0)
			std::perror("/dev/null");
		buf_.clear();
	}

	static inline Outputs *current_ = nullptr;
	int fd_;
	std::string buf_;
	char stamp_[48] = "";
	size_t stamp_len_ = 0;
	bool keep_ = false;
	int log_ = 0;
	int records_ = 0;
};

// A loaded module on a phone with the charger plugged in, its worker asleep.
class Phone {
public:
	Phone() : session_(qe::host::Options{.mode = qe::host::SchedMode::kDeterministic})
	{
		qe::host::world_set_up();
		init_module();
		outputs_.emplace();
	}
	~Phone()
	{
		outputs_.reset();
		cleanup_module();
	}
	Phone(const Phone &) = delete;
	Phone &operator=(const Phone &) = delete;

private:
	qe::host::Session session_;
	std::optional<Outputs> outputs_;
};

// The upload's fifteen lines of one field and its member of the record,
// written directly.
void upload_field(Outputs &out, std::string &record, const char *key, std::string_view value, bool number)
{
	out.begin();
	out.put("[CHG_DFX] key:");
	out.put(key);
	out.end("\n");
	out.begin();
	out.put("[CHG_DFX] value:");
	out.put(value);
	out.end("\n");
	out.begin();
	out.put("code:");
	out.put(long{kHotCode});
	out.put(" key:");
	out.put(key);
	out.put(" value:");
	out.put(value);
	out.end(" \n");
	record += record.back() == '{' ? "\"" : ",\"";
	record += key;
	record += "\":";
	if (number) {
		record += value;
	} else {
		record += '"';
		record += value;
		record += '"';
	}
}

// A hot event's record up to its first field: its time now and its code.
void start_hot_record(std::string &record)
{
	record.assign("{\"time\":");
	char tmp[24];
	record.append(tmp,
		      static_cast<size_t>(std::to_chars(tmp, tmp + sizeof tmp, qe::host::clock_now_ns()).ptr - tmp));
	record += ",\"code\":";
	record.append(tmp, static_cast<size_t>(std::to_chars(tmp, tmp + sizeof tmp, kHotCode).ptr - tmp));
	record += ",\"fields\":{";
}

// The hot event's report, its upload and its record, from the captured
// measurements: what the composer and the upload write, directly.
void hot_report(Outputs &out, std::string &record)
{
	const dfx_report_text &text = qe_dfx_chg_report_text[QE_DFS_EVT_TBAT_HOT];
	out.begin();
	out.put(QE_DFS_LOG_REPORT_PREFIX);
	out.put(text.label);
	out.end("\n");
	start_hot_record(record);
	char tmp[24];
	upload_field(out, record, text.category, text.label, false);
	const auto num = [&](const char *key, long v) {
		const size_t n = static_cast<size_t>(std::to_chars(tmp, tmp + sizeof tmp, v).ptr - tmp);
		upload_field(out, record, key, std::string_view(tmp, n), true);
	};
	num("tbat", READ_ONCE(dfx_data.tbat));
	num("tbatMax", READ_ONCE(dfx_data.tbat_max) / 10);
	num("isCharging", READ_ONCE(dfx_data.is_charging));
	num("tboard", READ_ONCE(dfx_data.tboard));
	record += "}}\n";
	out.put(record);
}

// An event's road: intake, wake-up of the sleeping worker, its pass, gate,
// composer, upload and record, until the worker sleeps again.
void event_to_record()
{
	dfs_evt_conds[kHotRow].times = 0; // keep the hot event from switching off
	benchmark::DoNotOptimize(qe_dfs_chain_notify(nullptr, QE_DFS_EVT_TBAT_HOT, nullptr));
}
void BM_EventToRecord(benchmark::State &state)
{
	Phone phone;
	for (auto _ : state)
		event_to_record();
}
QE_BENCHMARK(BM_EventToRecord);

// Its floor: the least work for the same log text and the same record: the
// lines written directly, the gate's row read and counted, the measurements
// read, no wake-up, no lock, no parsing of the report's text.
void event_to_record_floor()
{
	static std::string record;
	Outputs &out = Outputs::current();
	dfs_evt_cond &cond = dfs_evt_conds[kHotRow];
	cond.times = 0;
	out.event_line(QE_DFS_LOG_RECEIVE_PREFIX, long{QE_DFS_EVT_TBAT_HOT},
		       QE_DFS_LOG_RECEIVE_FROM QE_DFS_UNKNOWN_SENDER QE_DFS_LOG_RECEIVE_END);
	out.line(QE_DFS_LOG_PASS_START);
	out.event_line(QE_DFS_LOG_DECIDE_PREFIX, long{QE_DFS_EVT_TBAT_HOT}, QE_DFS_LOG_DECIDE_START_END);
	out.begin();
	out.put(QE_DFS_LOG_CONDITION_PREFIX);
	out.put(long{QE_DFS_EVT_TBAT_HOT});
	out.put(QE_DFS_LOG_CONDITION_MID);
	for (long v : {long{cond.first}, long{cond.first_always}, long{cond.online_only}, long{cond.max_times},
		       long{cond.times}}) {
		out.put(v);
		out.put(" ");
	}
	out.end(" \n");
	cond.times++;
	out.begin();
	out.put(QE_DFS_LOG_DECIDE_PREFIX);
	out.put(long{QE_DFS_EVT_TBAT_HOT});
	out.put(QE_DFS_LOG_MET_MID "1");
	out.end(QE_DFS_LOG_MET_END);
	hot_report(out, record);
}
void BM_EventToRecordFloor(benchmark::State &state)
{
	Phone phone;
	dfs_evt_conds[kHotRow].first = 0; // as after the path's first report
	for (auto _ : state)
		event_to_record_floor();
}
QE_BENCHMARK(BM_EventToRecordFloor);

// Intake of an enabled event while a pass is already requested: it is
// marked, and no one is woken.
void BM_IntakeRequested(benchmark::State &state)
{
	Phone phone;
	atomic_set(&dfs_info->wake_req, 1);
	for (auto _ : state)
		benchmark::DoNotOptimize(qe_dfs_chain_notify(nullptr, QE_DFS_EVT_TBAT_HOT, nullptr));
	atomic_set(&dfs_info->wake_req, 0);
}
QE_BENCHMARK(BM_IntakeRequested);

// What that intake cannot avoid: its log line written directly, one mutex
// lock and unlock, one bit set, one compare-and-exchange.
void BM_IntakeFloor(benchmark::State &state)
{
	Phone phone;
	Outputs &out = Outputs::current();
	std::mutex lock;
	unsigned long pending = 0;
	atomic_t wake_req = {1};
	for (auto _ : state) {
		out.event_line(QE_DFS_LOG_RECEIVE_PREFIX, long{QE_DFS_EVT_TBAT_HOT},
			       QE_DFS_LOG_RECEIVE_FROM QE_DFS_UNKNOWN_SENDER QE_DFS_LOG_RECEIVE_END);
		lock.lock();
		set_bit(QE_DFS_EVT_TBAT_HOT, &pending);
		lock.unlock();
		benchmark::DoNotOptimize(atomic_cmpxchg(&wake_req, 0, 1));
	}
}
QE_BENCHMARK(BM_IntakeFloor);

// Intake of a disabled event: refused with a second line.
void BM_IntakeDisabled(benchmark::State &state)
{
	Phone phone;
	clear_bit(QE_DFS_EVT_TBAT_HOT, dfs_info->evt_enabled);
	for (auto _ : state)
		benchmark::DoNotOptimize(qe_dfs_chain_notify(nullptr, QE_DFS_EVT_TBAT_HOT, nullptr));
}
QE_BENCHMARK(BM_IntakeDisabled);

// Its floor: its two log lines, written directly, and the enabled bit read.
void intake_disabled_floor()
{
	Outputs &out = Outputs::current();
	out.event_line(QE_DFS_LOG_RECEIVE_PREFIX, long{QE_DFS_EVT_TBAT_HOT},
		       QE_DFS_LOG_RECEIVE_FROM QE_DFS_UNKNOWN_SENDER QE_DFS_LOG_RECEIVE_END);
	if (!test_bit(QE_DFS_EVT_TBAT_HOT, dfs_info->evt_enabled))
		out.event_line(QE_DFS_LOG_EVENT_PREFIX, long{QE_DFS_EVT_TBAT_HOT}, QE_DFS_LOG_DISABLED_END);
}
void BM_IntakeDisabledFloor(benchmark::State &state)
{
	Phone phone;
	clear_bit(QE_DFS_EVT_TBAT_HOT, dfs_info->evt_enabled);
	for (auto _ : state)
		intake_disabled_floor();
}
QE_BENCHMARK(BM_IntakeDisabledFloor);

// One upload of a five-field report: parse, record, write; counted per field.
void upload()
{
	kaevent_upload(kHotCode, kHotText);
}
void BM_Upload(benchmark::State &state)
{
	qe::host::Session session;
	Outputs outputs;
	for (auto _ : state)
		upload();
	state.SetItemsProcessed(state.iterations() * kHotFields);
}
QE_BENCHMARK(BM_Upload);

// Its floor: the same fifteen log lines, three per field, and the same
// record, written directly from fields already apart.
void upload_floor()
{
	static std::string record;
	static constexpr const char *kFields[kHotFields][2] = {
		{"chgStatInfo", "TbatHot"}, {"tbat", "565"}, {"tbatMax", "57"}, {"isCharging", "1"}, {"tboard", "320"},
	};
	Outputs &out = Outputs::current();
	start_hot_record(record);
	for (const auto &field : kFields)
		upload_field(out, record, field[0], field[1], &field != &kFields[0]);
	record += "}}\n";
	out.put(record);
}
void BM_UploadFloor(benchmark::State &state)
{
	qe::host::Session session;
	Outputs outputs;
	for (auto _ : state)
		upload_floor();
	state.SetItemsProcessed(state.iterations() * kHotFields);
}
QE_BENCHMARK(BM_UploadFloor);

// A battery change that raises nothing: the notification, the watcher's
// reads and checks, its two log lines.
void quiet_battery_change()
{
	qe::host::psy_changed("battery");
}
void BM_QuietBatteryChange(benchmark::State &state)
{
	Phone phone;
	qe::host::psy_changed("battery"); // the first reading raises the cycle event
	for (auto _ : state)
		quiet_battery_change();
}
QE_BENCHMARK(BM_QuietBatteryChange);

// Its floor: the same two log lines written directly, the cycle count read
// from the battery and compared.
[[gnu::noinline]] void quiet_battery_change_floor(power_supply *battery)
{
	Outputs &out = Outputs::current();
	union power_supply_propval val;
	out.line("Receive power supply change from [battery] \n");
	if (power_supply_get_property(battery, POWER_SUPPLY_PROP_CYCLE_COUNT, &val) == 0) {
		out.begin();
		out.put("pre_cycle:");
		out.put(long{dfs_psy_state.pre_cycle});
		out.put(" cycle:");
		out.put(long{val.intval});
		out.end(" \n");
		benchmark::DoNotOptimize(val.intval != dfs_psy_state.pre_cycle);
	}
}
void BM_QuietBatteryChangeFloor(benchmark::State &state)
{
	Phone phone;
	qe::host::psy_changed("battery"); // as the path: pre_cycle is the battery's
	power_supply *battery = power_supply_get_by_name("battery");
	for (auto _ : state)
		quiet_battery_change_floor(battery);
	power_supply_put(battery);
}
QE_BENCHMARK(BM_QuietBatteryChangeFloor);

// A path, its floor, how many items one iteration carries, and the ratio
// it must stay within (0: reported only).
struct Pair {
	const char *what;
	const char *path;
	const char *floor;
	int items;
	double goal;
};

// The floors write the same log text and records directly, so each ratio
// is the whole cost of the path, the host's log included: reported, the log
// path's own goal (bench/instructions.sh) carries them.
constexpr Pair kPairs[] = {
	{"event's road (worker asleep -> record)", "BM_EventToRecord", "BM_EventToRecordFloor", 1, 0},
	{"intake, enabled, wake already requested", "BM_IntakeRequested", "BM_IntakeFloor", 1, 0},
	{"intake, disabled event", "BM_IntakeDisabled", "BM_IntakeDisabledFloor", 1, 0},
	{"upload, per field", "BM_Upload", "BM_UploadFloor", kHotFields, 0},
	{"watcher, quiet battery change", "BM_QuietBatteryChange", "BM_QuietBatteryChangeFloor", 1, 0},
};

// The console report as usual, and each benchmark's wall time per
// iteration kept for the table of ratios: the least over repetitions, or
// the median of the runs when no aggregate came.
class RatioReporter : public benchmark::ConsoleReporter {
public:
	explicit RatioReporter(OutputOptions options) : ConsoleReporter(options) {}

	void ReportRuns(const std::vector<Run> &runs) override
	{
		ConsoleReporter::ReportRuns(runs);
		for (const Run &run : runs) {
			if (run.error_occurred)
				continue;
			const double ns = run.GetAdjustedRealTime() * to_ns(run.time_unit);
			if (run.run_type == Run::RT_Iteration)
				times_[run.run_name.function_name].push_back(ns);
			else if (run.aggregate_name == "min")
				least_[run.run_name.function_name] = ns;
		}
	}

	void print_ratios() const
	{
		std::printf("\n%-42s %12s %12s %8s %8s\n", "path", "time", "floor", "ratio", "goal");
		for (const Pair &pair : kPairs) {
			const double path = time(pair.path) / pair.items;
			const double floor = time(pair.floor) / pair.items;
			if (path <= 0 || floor <= 0)
				continue;
			char goal[32] = "-";
			if (pair.goal > 0)
				std::snprintf(goal, sizeof goal, "<= %.3gx", pair.goal);
			std::printf("%-42s %9.0f ns %9.0f ns %7.2fx %8s%s\n", pair.what, path, floor, path / floor,
				    goal, pair.goal > 0 && path / floor > pair.goal ? "  (not met)" : "");
		}
	}

private:
	static double to_ns(benchmark::TimeUnit unit)
	{
		switch (unit) {
		case benchmark::kSecond:
			return 1e9;
		case benchmark::kMillisecond:
			return 1e6;
		case benchmark::kMicrosecond:
			return 1e3;
		default:
			return 1;
		}
	}

	double time(const std::string &name) const
	{
		if (auto m = least_.find(name); m != least_.end())
			return m->second;
		auto it = times_.find(name);
		if (it == times_.end() || it->second.empty())
			return 0;
		std::vector<double> v = it->second;
		std::sort(v.begin(), v.end());
		return v[v.size() / 2];
	}

	std::map<std::string, std::vector<double>> times_;
	std::map<std::string, double> least_;
};

} // namespace

// Whether one call of the path and one of its floor write the same bytes,
// after a first call of the path (a first report, a first reading).
template <typename Path, typename Floor> bool same_bytes(const char *what, Path path, Floor floor)
{
	Outputs &out = Outputs::current();
	path();
	out.take();
	out.keep();
	path();
	const std::string a = out.take();
	out.keep();
	floor();
	const std::string b = out.take();
	if (a == b && !a.empty()) {
		std::printf("byte check, %s: %zu bytes alike\n", what, a.size());
		return true;
	}
	std::fprintf(stderr, "qe_bench_module: %s: the floor writes other bytes than the path\npath:\n%sfloor:\n%s",
		     what, a.c_str(), b.c_str());
	return false;
}

// Each floor against its path, before anything is timed: a floor that
// writes other bytes bounds nothing.
bool check_floors()
{
	bool ok;
	{
		Phone phone;
		ok = same_bytes("event's road", event_to_record, event_to_record_floor);
		clear_bit(QE_DFS_EVT_TBAT_HOT, dfs_info->evt_enabled);
		ok = same_bytes(
			     "intake, disabled",
			     [] {
				     benchmark::DoNotOptimize(
					     qe_dfs_chain_notify(nullptr, QE_DFS_EVT_TBAT_HOT, nullptr));
			     },
			     intake_disabled_floor) &&
		     ok;
	}
	{
		Phone phone;
		power_supply *battery = power_supply_get_by_name("battery");
		ok = same_bytes("quiet battery change", quiet_battery_change,
				[battery] { quiet_battery_change_floor(battery); }) &&
		     ok;
		power_supply_put(battery);
	}
	{
		qe::host::Session session;
		Outputs outputs;
		ok = same_bytes("upload", upload, upload_floor) && ok;
	}
	return ok;
}

int main(int argc, char **argv)
{
	benchmark::Initialize(&argc, argv);
	if (benchmark::ReportUnrecognizedArguments(argc, argv))
		return 2;
	if (!check_floors())
		return 1;
	RatioReporter reporter(isatty(STDOUT_FILENO) ? benchmark::ConsoleReporter::OO_ColorTabular
						     : benchmark::ConsoleReporter::OO_Tabular);
	benchmark::RunSpecifiedBenchmarks(&reporter);
	reporter.print_ratios();
	benchmark::Shutdown();
	return 0;
}
