// SPDX-License-Identifier: GPL-2.0-only
// The watcher's temperature bands (see temp_bands.h).
#include <sim/output/temp_bands.h>

#include <qe_dfs_vocab.h>

#include <array>

namespace qe::sim {

namespace {

// A threshold in degC for a label: "56", "0.1", "-0.5".  Appended piece by
// piece: chains of operator+ on temporaries draw a false -Wrestrict from
// g++ 12 at -O2.
void append_degrees(std::string &out, int temp_dC)
{
	const int whole = temp_dC / 10, tenth = temp_dC % 10;
	if (temp_dC < 0 && whole == 0)
		out += '-';
	out += std::to_string(whole);
	if (tenth != 0) {
		out += '.';
		out += std::to_string(tenth < 0 ? -tenth : tenth);
	}
}

// "cold < 0 °C", "low 0.1–9.9 °C": the band's name, its thresholds and
// the relation between them.
std::string label(const char *name, const char *relation, int temp_dC, int max_dC = 0, bool range = false)
{
	std::string out = name;
	out += relation;
	append_degrees(out, temp_dC);
	if (range) {
		out += "\u2013";
		append_degrees(out, max_dC);
	}
	out += " \u00b0C";
	return out;
}

// A band holding the readings min_dC..max_dC, both included.
TempBand range(const char *name, int min_dC, int max_dC)
{
	return {name, label(name, " ", min_dC, max_dC, true), false, false, min_dC * 2 - 1, max_dC * 2 + 1};
}

} // namespace

std::span<const TempBand> temp_bands()
{
	static const std::array<TempBand, 4> bands = {
		TempBand{"cold", label("cold", " < ", QE_DFS_COLD_BELOW_DC), true, false, 0,
			 QE_DFS_COLD_BELOW_DC * 2 - 1},
		range("low", QE_DFS_LOW_TEMP_MIN_DC, QE_DFS_LOW_TEMP_MAX_DC),
		range("high", QE_DFS_HIGH_TEMP_MIN_DC, QE_DFS_HIGH_TEMP_MAX_DC),
		TempBand{"hot", label("hot", " \u2265 ", QE_DFS_HOT_DC), false, true, QE_DFS_HOT_DC * 2 - 1, 0},
	};
	return bands;
}

} // namespace qe::sim
