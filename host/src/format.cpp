// printf-style formatting into a string of any length, for the services
// that turn a caller's format and arguments into text (log, misuse, names).
#include "internal.h"

#include <cstdio>

namespace qe::host::internal {

std::optional<std::string> vformat(const char *fmt, va_list args)
{
	va_list measure;
	va_copy(measure, args);
	const int len = std::vsnprintf(nullptr, 0, fmt, measure);
	va_end(measure);
	if (len < 0)
		return std::nullopt;
	std::string text(static_cast<size_t>(len), '\0');
	std::vsnprintf(text.data(), text.size() + 1, fmt, args);
	return text;
}

} // namespace qe::host::internal
