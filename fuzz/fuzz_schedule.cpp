// SPDX-License-Identifier: GPL-2.0-only
// A scenario under a schedule of the fuzzer's choosing: the input's first
// line is "seed CPUS DEPTH" (decimal; anything else there is seed 1, 2
// CPUs, depth 3), the rest a scenario, replayed under that explored
// schedule with callers of its own beside the steps (replay_run.h).  The
// same checks as fuzz_replay: twice the same bytes (a seed is one
// interleaving), records the catalogue and the gate allow, a clean
// platform.
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "replay_run.h"

namespace {

constexpr std::size_t kMaxInput = 2048;
constexpr int kMaxSteps = 120;

// "seed cpus depth\n" at the front, taken off `text`.
qe::host::Explore schedule_of(std::string_view *text)
{
	qe::host::Explore explore{.seed = 1, .cpus = 2, .depth = 3, .steps = 2000};
	const std::size_t end = text->find('\n');
	const std::string_view line = text->substr(0, end);
	*text = end == std::string_view::npos ? std::string_view() : text->substr(end + 1);
	unsigned long long values[3] = {1, 2, 3};
	const char *p = line.data();
	const char *last = line.data() + line.size();
	for (unsigned long long &v : values) {
		while (p < last && *p == ' ')
			p++;
		const auto [next, ec] = std::from_chars(p, last, v);
		if (ec != std::errc())
			break;
		p = next;
	}
	explore.seed = values[0] ? values[0] : 1;
	explore.cpus = static_cast<unsigned>(1 + values[1] % 4);
	explore.depth = static_cast<unsigned>(1 + values[2] % 4);
	return explore;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
	if (size > kMaxInput)
		return -1;
	std::string_view text(reinterpret_cast<const char *>(data), size);
	const qe::host::Explore explore = schedule_of(&text);
	qe::fuzz::replay_checked(text, explore, kMaxSteps, true, "fuzz_schedule");
	return 0;
}
