/* SPDX-License-Identifier: GPL-2.0-only */
// What the long-running tests read from their environment (seeds, counts)
// and draw from a seeded generator.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <optional>
#include <random>

namespace qe::test {

// A decimal from the environment: `fallback` when unset, nullopt when it
// does not read.
inline std::optional<unsigned long> env_number(const char *name, unsigned long fallback)
{
	const char *text = std::getenv(name);
	if (!text)
		return fallback;
	char *end = nullptr;
	errno = 0;
	const unsigned long value = std::strtoul(text, &end, 10);
	if (!*text || *end || errno || *text == '-')
		return std::nullopt;
	return value;
}

// One of `values`, drawn from `rng`.
template <typename T, std::size_t N> T pick(std::mt19937_64 &rng, const T (&values)[N])
{
	return values[rng() % N];
}

} // namespace qe::test
