// SPDX-License-Identifier: GPL-2.0-only
// The simulator's runner (see runner.h): each step carried out on the
// host platform's services, the module loaded and unloaded through the loader.
#include <sim/replay/runner.h>

#include <qe_host/battery.h>
#include <qe_host/chain.h>
#include <qe_host/charger.h>
#include <qe_host/clock.h>
#include <qe_host/event_service.h>
#include <qe_host/fault.h>
#include <qe_host/loader.h>
#include <qe_host/memory.h>
#include <qe_host/power_supply.h>
#include <qe_host/sched.h>
#include <qe_host/world.h>

#include <qe_dfs_vocab.h>

namespace qe::sim {

namespace {

constexpr const char *kChargerDevice = QE_DFS_PSY_PRIMARY_CHG;

// Before the first step: no supply (each appears with the first step that
// sets it), the battery's driver data with a gauge reading 0, the charger
// device enabled.
constexpr host::World kStartWorld{.primary_chg = std::nullopt,
				  .usb_online = std::nullopt,
				  .bms_temp = std::nullopt,
				  .battery = std::nullopt,
				  .raw_soc = 0};

host::ChargerAnswer answer_of(ChargerState state)
{
	switch (state) {
	case ChargerState::kDisabled:
		return host::ChargerAnswer::kDisabled;
	case ChargerState::kFails:
		return host::ChargerAnswer::kFails;
	default:
		return host::ChargerAnswer::kEnabled;
	}
}

} // namespace

Runner::Runner(std::string module_path) : module_path_(std::move(module_path))
{
	host::world_set_up(kStartWorld);
}

Runner::~Runner() = default;

void Runner::move_clock(TimeNs t)
{
	if (t > host::clock_now_ns())
		host::clock_set_ns(t);
}

void Runner::load(LoadFail fail)
{
	module_ = std::make_unique<host::LoadedModule>(module_path_);
	switch (fail) {
	case LoadFail::kNone:
		break;
	case LoadFail::kAlloc:
		host::fail_next(host::FaultPoint::kKmalloc, 1);
		break;
	case LoadFail::kThread:
		host::fail_next(host::FaultPoint::kKthreadCreate, 1);
		break;
	case LoadFail::kChain:
		host::fail_next(host::FaultPoint::kChainRegister, 1);
		break;
	case LoadFail::kPsy:
		host::fail_next(host::FaultPoint::kPsyRegNotifier, 1);
		break;
	}
	module_->init();
	// A failure the start-up did not reach must not hit a later step.
	host::fail_next(host::FaultPoint::kKmalloc, 0);
	host::fail_next(host::FaultPoint::kKthreadCreate, 0);
	host::fail_next(host::FaultPoint::kChainRegister, 0);
	host::fail_next(host::FaultPoint::kPsyRegNotifier, 0);
}

void Runner::apply_props(const Step &step)
{
	// Creates the supply, with no properties, if it is not there (a property
	// not there reads the same as one never set).
	values_.clear();
	for (const PropValue &pv : step.props)
		values_.push_back({static_cast<power_supply_property>(pv.prop), pv.value});
	host::psy_set_many(step.supply, values_);
}

void Runner::execute(const Step &step, const std::string &file)
{
	move_clock(step.time_ns);
	switch (step.kind) {
	case StepKind::kTime:
		return;
	case StepKind::kLoad:
		if (module_)
			throw InputError(file, step.line, "load while the module is loaded (unload it first)");
		load(step.load_fail);
		return;
	case StepKind::kUnload:
		if (!module_)
			throw InputError(file, step.line, "unload while the module is not loaded");
		module_->unload();
		module_.reset();
		return;
	case StepKind::kSet:
		apply_props(step);
		return;
	case StepKind::kChange:
		apply_props(step);
		host::psy_changed(step.supply);
		return;
	case StepKind::kRemove:
		if (host::psy_exists(step.supply))
			host::psy_remove(step.supply);
		return;
	case StepKind::kBm:
		if (step.bm == BmState::kWithGauge)
			host::battery_bm_with_gauge(step.raw_soc);
		else if (step.bm == BmState::kNoGauge)
			host::battery_bm_without_gauge();
		else
			host::battery_bm_absent();
		return;
	case StepKind::kCharger:
		if (step.charger == ChargerState::kAbsent) {
			if (charger_exists_)
				host::charger_remove(kChargerDevice);
			charger_exists_ = false;
		} else {
			host::charger_set(kChargerDevice, answer_of(step.charger));
			charger_exists_ = true;
		}
		return;
	case StepKind::kEvent: {
		if (!step.has_payload) {
			host::chain_notify(step.event, nullptr);
			return;
		}
		dfs_chain_msg msg{};
		msg.sender = step.sender ? step.sender->c_str() : nullptr;
		msg.adapter_id = step.adapter_id;
		msg.master_ok = step.master_ok;
		host::chain_notify(step.event, &msg);
		return;
	}
	case StepKind::kKaev:
		host::fail_next(host::FaultPoint::kTeventAlloc, step.kaev_fail_alloc ? host::kFailAlways : 0);
		return;
	}
}

void Runner::finish()
{
	if (module_) {
		module_->unload();
		module_.reset();
	}
}

} // namespace qe::sim
