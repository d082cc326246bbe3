/* SPDX-License-Identifier: GPL-2.0-only */
// JSON text for the trace and the report: strings escaped so that the result
// is valid UTF-8 and can stand inside an HTML <script> element, and numbers
// written exactly, independent of the locale.
#pragma once

#include <sim/replay/step.h>

#include <qe_host/record_json.h>

#include <string>
#include <string_view>

namespace qe::sim::json {

// `text` as a quoted JSON string in the page form of the host's one escaper
// (qe_host/record_json.h): quote, backslash and control bytes are escaped,
// so are < > & (no "</script>" can close the element the string stands in),
// and a byte that is not part of valid UTF-8 becomes U+FFFD.
inline void append_string(std::string &out, std::string_view text)
{
	host::json::append_string(out, text, host::json::Escape::kPage);
}

// `ns` in microseconds, exactly: "6605000000", "1.5", "0.001".
void append_micros(std::string &out, TimeNs ns);

// `value / divisor` with as many decimals as the divisor has zeros, trailing
// zeros dropped: (575, 10) "57.5", (-5, 10) "-0.5", (4350000, 1000) "4350".
void append_scaled(std::string &out, long long value, long long divisor);

} // namespace qe::sim::json
