/* SPDX-License-Identifier: GPL-2.0-only */
// Decimal digits read eight at a time, for the capture readers' fast paths.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace qe::sim {

// The digits at the front of p[0..7], all eight bytes readable: how many
// (0 to 8), and their value in *value (left as it was for none).
inline unsigned eight_digits(const char *p, std::uint64_t *value)
{
	std::uint64_t word;
	std::memcpy(&word, p, sizeof word);
	if constexpr (std::endian::native != std::endian::little)
		word = __builtin_bswap64(word);
	// A byte is a digit when its high nibble is 3 and its low one below
	// 10: a mark in each byte that is not.  A carry of the "+ 6" goes to
	// the byte above only from one already marked (0xfa and up), so the
	// lowest mark is the first byte that is no digit.
	const std::uint64_t x = word ^ 0x3030303030303030ULL;
	const std::uint64_t marks = (x | (x + 0x0606060606060606ULL)) & 0xf0f0f0f0f0f0f0f0ULL;
	const unsigned n = marks ? static_cast<unsigned>(__builtin_ctzll(marks)) / 8 : 8;
	if (n == 0)
		return 0;
	// The digits moved to the word's top (zeros before them), then summed
	// in pairs, fours and eights.
	std::uint64_t d = (x & 0x0f0f0f0f0f0f0f0fULL) << (64 - 8 * n);
	d = (d * 10 + (d >> 8)) & 0x00ff00ff00ff00ffULL;
	d = (d * 100 + (d >> 16)) & 0x0000ffff0000ffffULL;
	d = (d * 10000 + (d >> 32)) & 0xffffffffULL;
	*value = d;
	return n;
}

} // namespace qe::sim
