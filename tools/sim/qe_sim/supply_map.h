// --map OLD=NEW: the renames a capture's supply names go through before
// they reach the simulated device.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qe::sim {

class SupplyMap {
public:
	// "OLD=NEW"; false when the text is not of that form.
	bool add(std::string_view rename);
	const std::string &apply(const std::string &name) const;

private:
	std::vector<std::pair<std::string, std::string>> renames_;
};

} // namespace qe::sim
