// SPDX-License-Identifier: GPL-2.0-only
// Cost of the module's paths on the host platform in deterministic mode,
// each beside its floor: the same visible work (the same log lines
// formatted and written, the same record) done the shortest way.  The log
// and the records go where the simulator sends them with --log and
// --records (formatted lines written to a file, here /dev/null).  After the
// runs, a table gives each path over its floor.
//
//   qe_bench_module [--benchmark_filter=...] [--benchmark_repetitions=N]
#include <benchmark/benchmark.h>

#include <qe_host/event_service.h>
#include <qe_host/log.h>
#include <qe_host/platform.h>
#include <qe_host/power_supply.h>
#include <qe_host/world.h>

#include <platform/kernel.h>

#include "core/qe_dfs_chain.h"
#include "core/qe_dfs_info.h"
#include "core/qe_dfs_worker.h"
#include "module/qe_smart_chg.h"
#include "report/qe_dfs_cond.h"
#include "report/qe_dfs_upload.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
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

// The simulator's outputs: each log line formatted and written, each record
// written as JSON, to a file.
class Outputs {
public:
	Outputs() : file_(std::fopen("/dev/null", "w"))
	{
		log_ = qe::host::add_log_sink(
			[this](const qe::host::LogRecord &record) { write(qe::host::format_log_line(record, false)); });
		records_ = qe::host::tevent_subscribe(
			[this](const qe::host::TeventRecord &record) { write(qe::host::tevent_to_json(record)); });
	}
	~Outputs()
	{
		qe::host::remove_log_sink(log_);
		qe::host::tevent_unsubscribe(records_);
		std::fclose(file_);
	}
	Outputs(const Outputs &) = delete;
	Outputs &operator=(const Outputs &) = delete;

private:
	void write(const std::string &line)
	{
		std::fwrite(line.data(), 1, line.size(), file_);
		std::fputc('\n', file_);
	}

	FILE *file_;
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
	}
	~Phone() { cleanup_module(); }
	Phone(const Phone &) = delete;
	Phone &operator=(const Phone &) = delete;

private:
	qe::host::Session session_;
	Outputs outputs_;
};

// An event's road: intake, wake-up of the sleeping worker, its pass, gate,
// composer, upload and record, until the worker sleeps again.
void BM_EventToRecord(benchmark::State &state)
{
	Phone phone;
	for (auto _ : state) {
		dfs_evt_conds[kHotRow].times = 0; // keep the hot event from switching off
		benchmark::DoNotOptimize(qe_dfs_chain_notify(nullptr, QE_DFS_EVT_TBAT_HOT, nullptr));
	}
}
QE_BENCHMARK(BM_EventToRecord);

// Its floor: the same intake and the same pass, the pass called on the
// caller's thread (a request already outstanding, so the intake wakes no
// one).  The same log lines and the same record.
void BM_EventToRecordFloor(benchmark::State &state)
{
	Phone phone;
	for (auto _ : state) {
		dfs_evt_conds[kHotRow].times = 0;
		atomic_set(&dfs_info->wake_req, 1);
		benchmark::DoNotOptimize(qe_dfs_chain_notify(nullptr, QE_DFS_EVT_TBAT_HOT, nullptr));
		atomic_set(&dfs_info->wake_req, 0);
		qe_dfs_work_report_event(dfs_info);
	}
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

// What that intake cannot avoid: its log line, one mutex lock and unlock,
// one bit set, one compare-and-exchange.
void BM_IntakeFloor(benchmark::State &state)
{
	Phone phone;
	std::mutex lock;
	unsigned long pending = 0;
	atomic_t wake_req = {1};
	for (auto _ : state) {
		_printk(KERN_INFO "Receive event:%lu from [%s].\n", static_cast<unsigned long>(QE_DFS_EVT_TBAT_HOT),
			"Unknow");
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

// Its floor: its two log lines.
void BM_IntakeDisabledFloor(benchmark::State &state)
{
	Phone phone;
	for (auto _ : state) {
		_printk(KERN_INFO "Receive event:%lu from [%s].\n", static_cast<unsigned long>(QE_DFS_EVT_TBAT_HOT),
			"Unknow");
		_printk(KERN_INFO "event:%lu is disabled!\n", static_cast<unsigned long>(QE_DFS_EVT_TBAT_HOT));
	}
}
QE_BENCHMARK(BM_IntakeDisabledFloor);

// One upload of a five-field report: parse, record, write; counted per field.
void BM_Upload(benchmark::State &state)
{
	qe::host::Session session;
	Outputs outputs;
	for (auto _ : state)
		kaevent_upload(kHotCode, kHotText);
	state.SetItemsProcessed(state.iterations() * kHotFields);
}
QE_BENCHMARK(BM_Upload);

// Its floor: the same fifteen log lines, three per field.
void BM_UploadFloor(benchmark::State &state)
{
	qe::host::Session session;
	Outputs outputs;
	static constexpr const char *kFields[kHotFields][2] = {
		{"chgStatInfo", "TbatHot"}, {"tbat", "565"}, {"tbatMax", "57"}, {"isCharging", "1"}, {"tboard", "320"},
	};
	for (auto _ : state) {
		for (const auto &field : kFields) {
			_printk(KERN_ERR "[CHG_DFX] key:%s\n", field[0]);
			_printk(KERN_ERR "[CHG_DFX] value:%s\n", field[1]);
			_printk(KERN_INFO "code:%d key:%s value:%s \n", kHotCode, field[0], field[1]);
		}
	}
	state.SetItemsProcessed(state.iterations() * kHotFields);
}
QE_BENCHMARK(BM_UploadFloor);

// A battery change that raises nothing: the notification, the watcher's
// reads and checks, its two log lines.
void BM_QuietBatteryChange(benchmark::State &state)
{
	Phone phone;
	qe::host::psy_changed("battery"); // the first reading raises the cycle event
	for (auto _ : state)
		qe::host::psy_changed("battery");
}
QE_BENCHMARK(BM_QuietBatteryChange);

// Its floor: the same two log lines.
void BM_QuietBatteryChangeFloor(benchmark::State &state)
{
	Phone phone;
	for (auto _ : state) {
		_printk(KERN_INFO "Receive power supply change from [%s] \n", "battery");
		_printk(KERN_INFO "pre_cycle:%d cycle:%d \n", 299, 299);
	}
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

constexpr Pair kPairs[] = {
	{"event's road (worker asleep -> record)", "BM_EventToRecord", "BM_EventToRecordFloor", 1, 3.0},
	{"intake, enabled, wake already requested", "BM_IntakeRequested", "BM_IntakeFloor", 1, 3.0},
	{"intake, disabled event", "BM_IntakeDisabled", "BM_IntakeDisabledFloor", 1, 3.0},
	{"upload, per field", "BM_Upload", "BM_UploadFloor", kHotFields, 0},
	{"watcher, quiet battery change", "BM_QuietBatteryChange", "BM_QuietBatteryChangeFloor", 1, 1.5},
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

int main(int argc, char **argv)
{
	benchmark::Initialize(&argc, argv);
	if (benchmark::ReportUnrecognizedArguments(argc, argv))
		return 2;
	RatioReporter reporter(isatty(STDOUT_FILENO) ? benchmark::ConsoleReporter::OO_ColorTabular
						     : benchmark::ConsoleReporter::OO_Tabular);
	benchmark::RunSpecifiedBenchmarks(&reporter);
	reporter.print_ratios();
	benchmark::Shutdown();
	return 0;
}
