/* SPDX-License-Identifier: GPL-2.0-only */
// One battery line of the health daemon, read whole, and the readings no
// battery gives, which replay as logged and are told.
#pragma once

#include <sim/replay/diagnostics.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qe::sim {

// What a battery line gives its steps.
struct BatteryReading {
	std::int32_t level = 0;		    // l=, percent; -1 while the daemon does not know it
	std::int32_t mv = 0;		    // v=, millivolts
	std::int32_t temp_dC = 0;	    // t=, tenths of a degree
	std::int32_t st = 0;		    // st=, Android's numbering (1 to 5)
	std::optional<std::int32_t> cycles; // cc=
	bool charger = false;		    // chg= names a charger
	std::optional<std::int32_t> ua;	    // c=, microamperes: drawn, not replayed
};

// Readings no battery gives (a capacity outside 0 to 100 other than the
// -1 the daemon logs at boot, a voltage outside 2500 to 20000 mV; two-cell
// packs log about 7300 mV) replay as logged, for the module sees what the
// phone logged.  Each kind is told at its first line and counted.
class OddReadings {
public:
	// A reading of `line`: the warning for the first of a kind goes to
	// *notes.
	void check(const BatteryReading &r, std::size_t line, std::vector<std::string> *notes)
	{
		if (r.level != -1 && (r.level < 0 || r.level > 100)) [[unlikely]]
			note(capacity_, line, "l=" + std::to_string(r.level) + kCapacityText, notes);
		if (r.mv < kMinMv || r.mv > kMaxMv) [[unlikely]]
			note(voltage_, line, "v=" + std::to_string(r.mv) + kVoltageText, notes);
	}
	// At the capture's end: how many of each kind there were, when more
	// than one.
	void tell(Diagnostics &diag, const std::string &file) const;

private:
	static constexpr std::int32_t kMinMv = 2500, kMaxMv = 20000;
	static constexpr const char *kCapacityText =
		" is a capacity no battery gives (0 to 100 %, or -1 while unknown): replayed as logged";
	static constexpr const char *kVoltageText =
		" is a voltage no battery gives (2500 to 20000 mV): replayed as logged";
	struct Kind {
		std::uint64_t count = 0;
		std::size_t first_line = 0;
	};
	static void note(Kind &kind, std::size_t line, std::string what, std::vector<std::string> *notes)
	{
		if (kind.count++ == 0) {
			kind.first_line = line;
			notes->push_back(std::move(what));
		}
	}
	Kind capacity_, voltage_;
};

} // namespace qe::sim
