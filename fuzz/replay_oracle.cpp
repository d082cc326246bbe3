// SPDX-License-Identifier: GPL-2.0-only
// The fuzzers' reading of the catalogue and the gate (replay_oracle.h).
#include "replay_oracle.h"

#include <platform/notifier.h>
#include <platform/power_supply.h>
#include <qe_host/power_supply.h>

#include <cstdint>
#include <cstring>
#include <variant>

namespace qe::fuzz {
namespace {

// One catalogue row: what a record of the event carries.
struct Row {
	// Indexes the Oracle's per-event arrays directly, so a number here must stay below kEvents.
	int event;
	const char *category;
	const char *label;
	// Not unique: events 4 and 13 share 909002003, which is why record() finds a row by category
	// and label and compares the code afterwards.
	std::int32_t code;
	// Unused slots are null, and the first null ends the list; a row with four names has no
	// terminator, so readers must also stop at 4.
	const char *fields[4]; // the extra fields, in order
};

constexpr Row kRows[] = {
	{1, "chgErrInfo", "pdAuthFail", 909001004, {"adapterId"}},
	{2, "chgErrInfo", "noneStandartChg", 909002001, {}},
	{3, "chgErrInfo", "corrosionDischarge", 909002002, {}},
	{4, "chgErrInfo", "lpdDischarge", 909002003, {}},
	{5, "chgErrInfo", "CpIbusOcp", 909002005, {}},
	{6, "chgErrInfo", "CpIbatOcp", 909002007, {}},
	{7, "chgStatInfo", "chgBattCycle", 909003001, {"cycleCnt"}},
	{8, "chgErrInfo", "SocNotFull", 909003002, {"vbat", "soc", "rsoc"}},
	{9, "chgErrInfo", "fgI2cErr", 909005001, {}},
	{10, "chgErrInfo", "CpI2CErr", 909005002, {"masterOk"}},
	{11, "chgErrInfo", "BattLinkerAbsent", 909005003, {}},
	{12, "chgErrInfo", "BattAuthFail", 909007001, {}},
	{13, "chgErrInfo", "lpdDischargeReset", 909002003, {}},
	{14, "chgErrInfo", "NotChgInLowTemp", 909005007, {"tbat"}},
	{15, "chgErrInfo", "NotChgInHighTemp", 909005008, {"tbat"}},
	{16, "chgStatInfo", "TbatHot", 909009001, {"tbat", "tbatMax", "isCharging", "tboard"}},
	{17, "chgStatInfo", "TbatCold", 909009002, {"tbat", "tbatMin", "isCharging", "tboard"}},
};

// The gate's policy for the events it reports at all; every other event is
// switched off at its first decision and never reported.
struct Policy {
	bool first_always; // the first occurrence after load, whatever the charger
	bool online_only;  // otherwise only while a charger is online
	// Not consulted for event 7, which record() settles before any counting.
	int limit;	   // admissions counted per plug-in period before it is off
};

std::optional<Policy> policy_of(int event)
{
	switch (event) {
	case 2:
	case 8:
	case 11:
		return Policy{false, true, 1};
	case 7:
		return Policy{false, false, 0}; // by the cycle count instead
	case 14:
	case 15:
		return Policy{true, true, 3};
	case 16:
	case 17:
		return Policy{true, false, 1000};
	default:
		return std::nullopt;
	}
}

bool is_charger(std::string_view name)
{
	return name == "primary_chg" || name == "mtk-master-charger" || name == "usb";
}

// The notifier callback gets no context of its own, so the watched Oracle is reached through this
// pointer; one SupplyWatch at a time.
Oracle *g_oracle = nullptr;

int on_change(struct notifier_block *, unsigned long, void *data)
{
	auto *psy = static_cast<struct power_supply *>(data);
	union power_supply_propval val;
	// Stays empty when the property read fails, which makes changed() ignore the notification
	// instead of taking it for an unplug.
	std::optional<int> online;
	if (power_supply_get_property(psy, POWER_SUPPLY_PROP_ONLINE, &val) == 0)
		online = val.intval;
	if (g_oracle)
		g_oracle->changed(qe_psy_name(psy), online);
	return NOTIFY_OK;
}

struct notifier_block g_watch = {.notifier_call = on_change, .next = nullptr, .priority = 0};

} // namespace

namespace {

// "primary_chg" as the load reads it: online, or not (also when it cannot
// be read: the load's reset then stands).
bool primary_online()
{
	bool online = false;
	if (struct power_supply *psy = power_supply_get_by_name("primary_chg")) {
		union power_supply_propval val;
		if (power_supply_get_property(psy, POWER_SUPPLY_PROP_ONLINE, &val) == 0)
			online = val.intval != 0;
		power_supply_put(psy);
	}
	return online;
}

} // namespace

void Oracle::loading()
{
	first_seen_ = {};
	period_admitted_ = {};
	online_.reset();
	loading_ = true;
	const bool online = primary_online();
	may_be_online_ = online;
	may_be_offline_ = !online;
}

void Oracle::loaded()
{
	loading_ = false;
	const bool online = primary_online();
	may_be_online_ = may_be_online_ || online;
	may_be_offline_ = may_be_offline_ || !online;
	if (may_be_online_ != may_be_offline_)
		online_ = may_be_online_;
	if (may_be_offline_) // a plug-out the load may have found itself: a new plug-in period
		period_admitted_ = {};
}

void Oracle::changed(std::string_view name, std::optional<int> online)
{
	if (!is_charger(name) || !online)
		return;
	if (*online == 0) // unplugged: a new plug-in period
		period_admitted_ = {};
	if (!loading_)
		online_ = *online != 0;
	else if (*online != 0)
		may_be_online_ = true;
	else
		may_be_offline_ = true;
}

void Oracle::fail(const std::string &why, const host::TeventRecord &r)
{
	// Later faults are often consequences of the first, so only that one is kept.
	if (fault_.empty())
		fault_ = why + ": " + host::tevent_to_json(r);
}

void Oracle::record(const host::TeventRecord &r)
{
	const Row *row = nullptr;
	if (!r.fields.empty())
		for (const Row &candidate : kRows)
			if (const auto *label = std::get_if<std::string>(&r.fields[0].value);
			    label && r.fields[0].name == candidate.category && *label == candidate.label)
				row = &candidate;
	if (!row)
		return fail("a record whose first field is no catalogue row's category and label", r);
	if (r.code != row->code)
		return fail("the code is not the catalogue's for " + std::string(row->label), r);
	std::size_t extra = 0;
	while (extra < 4 && row->fields[extra])
		extra++;
	if (r.fields.size() != 1 + extra)
		return fail("not the catalogue's fields for " + std::string(row->label), r);
	for (std::size_t i = 0; i < extra; i++)
		if (r.fields[1 + i].name != row->fields[i])
			return fail("not the catalogue's fields for " + std::string(row->label), r);

	const int n = row->event;
	const std::optional<Policy> p = policy_of(n);
	if (!p)
		return fail("an event the gate never reports", r);
	if (n == 7) {
		const auto *cycles = std::get_if<s64>(&r.fields[1].value);
		if (!cycles || *cycles <= 0 || *cycles % 100 != 0)
			return fail("the cycle event reported for a count that is no positive multiple of 100", r);
		return;
	}
	const bool first = p->first_always && !first_seen_[static_cast<std::size_t>(n)];
	first_seen_[static_cast<std::size_t>(n)] = true;
	if (!first && p->online_only && online_ == false)
		return fail("reported while no charger is online", r);
	// The first occurrence counts towards the limit only when online (when
	// that is not known, it is not counted: the limit is never held lower
	// than it is).
	int &admitted = period_admitted_[static_cast<std::size_t>(n)];
	if (!(first && online_ != true) && ++admitted > p->limit)
		return fail("reported more often than its limit in one plug-in period", r);
}

SupplyWatch::SupplyWatch(Oracle &oracle)
{
	// Set before registering, so that no change is delivered without an Oracle to take it; the
	// destructor undoes the two in reverse.
	g_oracle = &oracle;
	power_supply_reg_notifier(&g_watch);
}

SupplyWatch::~SupplyWatch()
{
	power_supply_unreg_notifier(&g_watch);
	g_oracle = nullptr;
}

} // namespace qe::fuzz
