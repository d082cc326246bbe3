// Cost of the module's paths on the host platform in deterministic mode:
// one event from the intake to its record, one upload, one battery change.
#include <benchmark/benchmark.h>

#include <qe_host/platform.h>
#include <qe_host/power_supply.h>
#include <qe_host/world.h>

#include "core/qe_dfs_chain.h"
#include "core/qe_dfs_worker.h"
#include "module/qe_smart_chg.h"
#include "monitor/qe_dfs_psy.h"
#include "report/qe_dfs_cond.h"
#include "report/qe_dfs_upload.h"

namespace {

// A loaded module on a phone with the charger plugged in.
class Phone {
public:
	Phone() : session_(qe::host::Options{.mode = qe::host::SchedMode::kDeterministic})
	{
		qe::host::world_set_up();
		init_module();
	}
	~Phone() { cleanup_module(); }

private:
	qe::host::Session session_;
};

// Intake, wake-up, gate, composer and upload of one hot event.
void BM_EventToRecord(benchmark::State &state)
{
	Phone phone;
	for (auto _ : state) {
		dfs_evt_conds[6].times = 0; // keep the hot event from switching off
		benchmark::DoNotOptimize(qe_dfs_chain_notify(nullptr, QE_DFS_EVT_TBAT_HOT, nullptr));
	}
}
BENCHMARK(BM_EventToRecord);

void BM_Upload(benchmark::State &state)
{
	qe::host::Session session;
	for (auto _ : state)
		kaevent_upload(909009001, "chgStatInfo:TbatHot,tbat:565,tbatMax:57,isCharging:1,tboard:320");
}
BENCHMARK(BM_Upload);

// A battery change that raises nothing: the watcher's reads and checks.
void BM_QuietBatteryChange(benchmark::State &state)
{
	Phone phone;
	qe::host::psy_changed("battery");
	for (auto _ : state)
		qe::host::psy_changed("battery");
}
BENCHMARK(BM_QuietBatteryChange);

} // namespace

BENCHMARK_MAIN();
