// SPDX-License-Identifier: GPL-2.0-only
// Arbitrary scenarios run for real (replay_run.h), each twice: both runs
// must write the same log and records byte for byte, every record must be
// one the catalogue and the gate allow (replay_oracle.h), a bad line must
// end in an InputError, and the module must leave the platform clean.
//
// An input whose first line is "% N..." (up to kMaxDuringLoad decimal
// numbers) changes supplies during loads: each load step carries out the
// change steps that follow it while the module loads, the first at the
// load's platform call 1 + N1 % kCallRange, each next one 1 + Ni %
// kCallRange calls later (replay_run.h, DuringLoad); the rest of the input
// is the scenario.  Any other input is a scenario as it stands.
//
// The module is loaded as replay_run.cpp keeps it: mapped, coverage
// counters and all, for the life of the process.
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "replay_run.h"

namespace {

// Bounds that keep one input fast; nothing past them is checked less.
constexpr std::size_t kMaxInput = 2048;
constexpr int kMaxSteps = 200;
// Changes during one load, and the calls between two of them: a load makes
// fewer than kCallRange platform calls.
constexpr std::size_t kMaxDuringLoad = 4;
constexpr unsigned kCallRange = 32;

// The "% N..." line at the front, taken off `text`; none: no changes.
qe::fuzz::DuringLoad during_load_of(std::string_view *text)
{
	qe::fuzz::DuringLoad during;
	if (!text->starts_with('%'))
		return during;
	const std::size_t end = text->find('\n');
	const std::string_view line = text->substr(1, end == std::string_view::npos ? end : end - 1);
	*text = end == std::string_view::npos ? std::string_view() : text->substr(end + 1);
	const char *p = line.data();
	const char *last = line.data() + line.size();
	while (during.calls.size() < kMaxDuringLoad) {
		while (p < last && *p == ' ')
			p++;
		unsigned long long n = 0;
		const auto [next, ec] = std::from_chars(p, last, n);
		if (ec != std::errc())
			break;
		p = next;
		during.calls.push_back(1 + static_cast<unsigned>(n % kCallRange));
	}
	return during;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
	if (size > kMaxInput)
		return -1; // not added to the corpus
	std::string_view text(reinterpret_cast<const char *>(data), size);
	const qe::fuzz::DuringLoad during = during_load_of(&text);
	qe::fuzz::replay_checked(text, {}, kMaxSteps, false, "fuzz_replay", during);
	return 0;
}
