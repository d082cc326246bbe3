// SPDX-License-Identifier: GPL-2.0-only
// The watcher's temperature bands (see temp_bands.h).
#include <sim/output/temp_bands.h>

#include <core/qe_dfs_vocab.h>

#include <array>

namespace qe::sim {

namespace {

// A threshold in degC for a label: "56", "0.1", "-0.5".
std::string degrees(int dc)
{
	const int whole = dc / 10, tenth = dc % 10;
	std::string out = dc < 0 && whole == 0 ? "-" : "";
	out += std::to_string(whole);
	if (tenth != 0)
		out += "." + std::to_string(tenth < 0 ? -tenth : tenth);
	return out;
}

// A band holding the readings min_dc..max_dc, both included.
TempBand range(const char *name, int min_dc, int max_dc)
{
	return {name,	 std::string(name) + " " + degrees(min_dc) + "\u2013" + degrees(max_dc) + " \u00b0C",
		false,	 false,
		min_dc * 2 - 1, max_dc * 2 + 1};
}

} // namespace

std::span<const TempBand> temp_bands()
{
	static const std::array<TempBand, 4> bands = {
		TempBand{"cold", "cold < " + std::string(degrees(QE_DFS_COLD_BELOW_DC)) + " \u00b0C", true, false, 0,
			 QE_DFS_COLD_BELOW_DC * 2 - 1},
		range("low", QE_DFS_LOW_TEMP_MIN_DC, QE_DFS_LOW_TEMP_MAX_DC),
		range("high", QE_DFS_HIGH_TEMP_MIN_DC, QE_DFS_HIGH_TEMP_MAX_DC),
		TempBand{"hot", "hot \u2265 " + std::string(degrees(QE_DFS_HOT_DC)) + " \u00b0C", false, true,
			 QE_DFS_HOT_DC * 2 - 1, 0},
	};
	return bands;
}

} // namespace qe::sim
