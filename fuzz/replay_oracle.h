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
	// The module was just loaded: a new load and a new plug-in period, the
	// charger's state read from "primary_chg" now.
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

	bool online_ = false;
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
