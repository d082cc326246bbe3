/* SPDX-License-Identifier: GPL-2.0-only */
// The generators' random numbers: xorshift64*, small, fast and the same on
// every machine, so a generated input is the same everywhere.
#pragma once

#include <cstdint>

namespace qe::bench {

class Rng {
public:
	std::uint64_t next()
	{
		state_ ^= state_ >> 12;
		state_ ^= state_ << 25;
		state_ ^= state_ >> 27;
		return state_ * 0x2545f4914f6cdd1dULL;
	}
	// Uniform enough in [lo, hi] for a benchmark's walk.
	int range(int lo, int hi) { return lo + static_cast<int>(next() % static_cast<std::uint64_t>(hi - lo + 1)); }

private:
	std::uint64_t state_ = 0x9e3779b97f4a7c15ULL;
};

} // namespace qe::bench
