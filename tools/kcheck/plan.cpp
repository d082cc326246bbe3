// SPDX-License-Identifier: GPL-2.0-only
// The plan of a run: what the test VM carries out for each step, the kernel
// form of a step, and the plan of the shipped module.
#include <kcheck/plan.h>

#include <sim/replay/text.h>

#include <filesystem>

namespace qe::sim::kcheck {

namespace {

std::string prop_value(const PropValue &pv)
{
	return std::string(prop_sysfs_name(pv.prop)) + "=" + (pv.value ? std::to_string(*pv.value) : "none");
}

} // namespace

std::string scenario_name(const std::string &path)
{
	std::string name = std::filesystem::path(path).filename().string();
	if (name.size() > 4 && name.ends_with(".scn"))
		name.resize(name.size() - 4);
	return name;
}

// Registering a power supply with the kernel's class notifies once.  So a
// set or change that creates its supply while the module is loaded is, in
// the kernel, one change notification the module hears, whichever of the
// two the scenario says: the host carries it out as a change to do the same.
// Without the module loaded the registration's notification reaches nobody,
// and a set stays a set.
Step kernel_form(const Step &step, bool supply_exists, bool loaded)
{
	Step out = step;
	if (step.kind == StepKind::kSet && !supply_exists && loaded)
		out.kind = StepKind::kChange;
	return out;
}

std::vector<std::string> plan_commands(const Step &step)
{
	std::vector<std::string> out;
	switch (step.kind) {
	case StepKind::kTime:
		break;
	case StepKind::kLoad:
		switch (step.load_fail) {
		case LoadFail::kNone:
			break;
		case LoadFail::kAlloc:
			out.push_back("write fail alloc");
			break;
		case LoadFail::kThread:
			out.push_back("write fail thread");
			break;
		case LoadFail::kPsy:
			out.push_back("write fail psy");
			break;
		case LoadFail::kChain:
			out.push_back("write chain fail=chain");
			break;
		}
		out.push_back("insmod");
		break;
	case StepKind::kUnload:
		out.push_back("rmmod");
		break;
	case StepKind::kSet:
	case StepKind::kChange: {
		std::string cmd =
			std::string("write psy ") + (step.kind == StepKind::kSet ? "set " : "change ") + step.supply;
		for (const PropValue &pv : step.props)
			cmd += " " + prop_value(pv);
		out.push_back(cmd);
		break;
	}
	case StepKind::kRemove:
		out.push_back("write psy remove " + step.supply);
		break;
	case StepKind::kBm:
		if (step.bm == BmState::kWithGauge)
			out.push_back("write psy bm raw_soc=" + std::to_string(step.raw_soc));
		else
			out.push_back(step.bm == BmState::kNoGauge ? "write psy bm no-gauge" : "write psy bm none");
		break;
	case StepKind::kCharger:
		switch (step.charger) {
		case ChargerState::kEnabled:
			out.push_back("write charger enabled=1");
			break;
		case ChargerState::kDisabled:
			out.push_back("write charger enabled=0");
			break;
		case ChargerState::kFails:
			out.push_back("write charger enabled=fail");
			break;
		case ChargerState::kAbsent:
			out.push_back("write charger none");
			break;
		}
		break;
	case StepKind::kEvent: {
		std::string cmd = "write chain event " + std::to_string(step.event);
		if (step.has_payload)
			cmd += " sender=" + (step.sender ? *step.sender : std::string("none")) +
			       " adapter_id=" + std::to_string(step.adapter_id) +
			       " master_ok=" + std::to_string(step.master_ok);
		out.push_back(cmd);
		break;
	}
	case StepKind::kKaev:
		out.push_back(step.kaev_fail_alloc ? "write kaev alloc=fail" : "write kaev alloc=ok");
		break;
	}
	return out;
}

std::string plan_text(const HostRun &run)
{
	std::string out = "scenario " + run.name + "\n";
	for (const HostStep &step : run.steps) {
		out += "step " + std::to_string(step.index) + " " + std::to_string(step.time_ns) + " " +
		       std::to_string(step.line) + "\n";
		out += "write clock " + std::to_string(step.time_ns) + "\n";
		for (const std::string &cmd : step.commands)
			out += cmd + "\n";
	}
	return out + "end " + run.name + "\n";
}

std::string shipped_unfit(const HostRun &run)
{
	const TimeNs start = run.steps.empty() ? 0 : run.steps.front().time_ns;
	for (const HostStep &step : run.steps) {
		const std::string where = run.name + " line " + std::to_string(step.line);
		if (step.time_ns != start)
			return where + ": the clock moves (the shipped module runs on the kernel's own)";
		for (const std::string &cmd : step.commands)
			if (cmd.starts_with("write fail ") || cmd.starts_with("write kaev ") ||
			    cmd.starts_with("write chain fail="))
				return where + ": " + quote(cmd) + " needs a fault point of the test build";
	}
	return {};
}

std::string shipped_plan_text(const HostRun &run)
{
	std::string out;
	const std::string plan = plan_text(run);
	std::string_view text = plan;
	while (!text.empty()) {
		const std::size_t nl = text.find('\n');
		const std::string_view line = text.substr(0, nl);
		out += line == "insmod" ? "insmod shipped" : std::string(line);
		out += '\n';
		text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
	}
	return out;
}
} // namespace qe::sim::kcheck
