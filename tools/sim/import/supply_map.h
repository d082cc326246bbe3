/* SPDX-License-Identifier: GPL-2.0-only */
// --map OLD=NEW: the renames a capture's supply names go through before
// they reach the simulated device, and what the renamed names tell at the
// capture's end: supplies the module does not watch, renames never used.
#pragma once

#include <sim/replay/diagnostics.h>

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qe::sim {

// The supplies the module reads, by name.
bool module_watches(std::string_view supply);

// One capture's renames.  Each source holds its own copy, which notes the
// names that went through it.
class SupplyMap {
public:
	// "OLD=NEW"; false, with *why (if given) set, when the text is not of
	// that form (or holds a control character), or OLD is already renamed
	// to another name.  The same rename twice is one.
	bool add(std::string_view rename, std::string *why = nullptr);
	// The name a capture's supply goes by; notes the rename used, or a
	// name that no rename changed and the module does not watch, with the
	// supply's type as the capture gives it (POWER_SUPPLY_TYPE: "Battery",
	// "USB", "Mains", ...; empty when it gives none), the last one given.
	const std::string &apply(const std::string &name, std::string_view type = {});

	// What apply() noted: the names the module does not watch (sorted),
	// and the renames "OLD=NEW" no name went through (in the order given).
	std::vector<std::string> unwatched() const;
	std::vector<std::string> unused() const;
	// The type noted with an unwatched name; empty when none was given.
	std::string_view type_of(const std::string &name) const;

private:
	struct Rename {
		std::string from, to;
		bool used = false;
	};
	std::vector<Rename> renames_;
	std::map<std::string, std::string, std::less<>> unwatched_; // name, type
};

// At the end of capture `file`: one warning naming the supplies the module
// does not watch (the first few, sorted, and how many more), with a rename
// that would help (by the supply's type where the capture gave one, else by
// its name), and one for each rename that matched no supply.
void warn_supplies(const SupplyMap &map, Diagnostics &diag, const std::string &file);

} // namespace qe::sim
