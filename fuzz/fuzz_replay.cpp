// SPDX-License-Identifier: GPL-2.0-only
// Arbitrary scenarios run for real (replay_run.h), each twice: both runs
// must write the same log and records byte for byte, every record must be
// one the catalogue and the gate allow (replay_oracle.h), a bad line must
// end in an InputError, and the module must leave the platform clean.
//
// The module is loaded as replay_run.cpp keeps it: mapped, coverage
// counters and all, for the life of the process.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "replay_run.h"

namespace {

// Bounds that keep one input fast; nothing past them is checked less.
constexpr std::size_t kMaxInput = 2048;
constexpr int kMaxSteps = 200;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
	if (size > kMaxInput)
		return -1; // not added to the corpus
	qe::fuzz::replay_checked(std::string_view(reinterpret_cast<const char *>(data), size), {}, kMaxSteps, false,
				 "fuzz_replay");
	return 0;
}
