// SPDX-License-Identifier: GPL-2.0-only
// JSON text for the trace and the report (see qe_sim/json_text.h).
#include <sim/output/json_text.h>

namespace qe::sim::json {

// The divisor must be a positive power of ten, as the digit loop steps down by tens. For (-5, 10)
// the whole part is 0, so the sign is written on its own to give "-0.5".
void append_scaled(std::string &out, long long value, long long divisor)
{
	// In unsigned arithmetic, so that the most negative value has a magnitude.
	const bool negative = value < 0;
	const unsigned long long magnitude = negative ? 0ULL - static_cast<unsigned long long>(value)
						      : static_cast<unsigned long long>(value);
	const unsigned long long d = static_cast<unsigned long long>(divisor);
	unsigned long long frac = magnitude % d;
	if (negative)
		out += '-';
	out += std::to_string(magnitude / d);
	if (frac == 0)
		return;
	std::string digits;
	// Starting at a tenth of the divisor keeps leading zeros: 1050 over 1000 leaves 50, read as
	// "050", then trimmed to "05" for "1.05".
	for (unsigned long long p = d / 10; p > 0; p /= 10) {
		digits += static_cast<char>('0' + frac / p);
		frac %= p;
	}
	while (!digits.empty() && digits.back() == '0')
		digits.pop_back();
	out += '.';
	out += digits;
}

void append_micros(std::string &out, TimeNs ns)
{
	append_scaled(out, ns, 1000);
}

} // namespace qe::sim::json
