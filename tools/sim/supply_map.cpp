// --map OLD=NEW: the renames of a capture's supplies (see qe_sim/supply_map.h).
#include <qe_sim/supply_map.h>

#include <qe_sim/text.h>

namespace qe::sim {

bool SupplyMap::add(std::string_view rename)
{
	const std::size_t eq = rename.find('=');
	// Exactly one '=' with text on both sides and no kSpace character: "BAT0=BAT1" splits at index
	// 4, while "=B", "A=" and "A=B=C" return false and leave renames_ unchanged.
	if (eq == std::string_view::npos || eq == 0 || eq + 1 == rename.size() ||
	    rename.find('=', eq + 1) != std::string_view::npos ||
	    rename.find_first_of(kSpace) != std::string_view::npos)
		return false;
	renames_.emplace_back(std::string(rename.substr(0, eq)), std::string(rename.substr(eq + 1)));
	return true;
}

const std::string &SupplyMap::apply(const std::string &name) const
{
	// The earliest matching rename wins and its result is not looked up again: A=B, B=C turns A
	// into B.
	for (const auto &[from, to] : renames_)
		if (from == name)
			return to;
	return name;
}

} // namespace qe::sim
