/* SPDX-License-Identifier: GPL-2.0-only */
// What a replay's records may be, read from the charger stack's rules
// rather than from the module's code: the catalogue (each event's code,
// category, label and extra fields) and the admission gate (which events
// are reported at all, which only while a charger is online, and how often
// within one plug-in period).  The fuzzers feed it what happened and it
// names the first record that breaks a rule.
#pragma once

#include <qe_host/event_service.h>

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace qe::fuzz {

class Oracle {
public:
	// A load begins: a new load and a new plug-in period.  Until it
	// returns the charger's state is not known (the module probes it, and
	// hears of changes once it subscribes), and records are held to it as
	// if a charger may be online.
	void loading();
	// The load returned.  The charger's state is then what "primary_chg"
	// said when the load began or says now (the load reads it at its start
	// and again at its end), or what a charger change during the load said
	// (the module may have heard of it after its own read, and changes of
	// two supplies may be heard at the same time, so any may land last);
	// when these differ, either, until the next charger change.
	void loaded();
	// A change of supply `name` was delivered; `online` is its ONLINE
	// property at that moment, nullopt when it cannot be read.
	void changed(std::string_view name, std::optional<int> online);
	// A record was written.
	void record(const host::TeventRecord &r);

	// The first broken rule, described; empty while none is.
	const std::string &fault() const { return fault_; }

private:
	static constexpr int kEvents = 18;

	void fail(const std::string &why, const host::TeventRecord &r);

	std::optional<bool> online_ = false; // nullopt: online or not
	bool loading_ = false;
	bool may_be_online_ = false;  // during a load: one of the states it may leave is online
	bool may_be_offline_ = false; // and one offline
	std::array<bool, kEvents> first_seen_{};     // admitted once since the load
	std::array<int, kEvents> period_admitted_{}; // admissions counted in this plug-in period
	std::string fault_;
};

// A subscriber of the power-supply class that tells an Oracle of every
// change, before the module hears of it (subscribed first).
class SupplyWatch {
public:
	explicit SupplyWatch(Oracle &oracle);
	~SupplyWatch();
	SupplyWatch(const SupplyWatch &) = delete;
	SupplyWatch &operator=(const SupplyWatch &) = delete;
};

} // namespace qe::fuzz
