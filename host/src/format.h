/* SPDX-License-Identifier: GPL-2.0-only */
// printf-style formatting for the host's services (format.cpp): a
// vsnprintf() that is quick on the conversions the module's messages use.
// vformat(), which yields a string, is declared with the other wiring in
// internal.h.
#pragma once

#include <cstdarg>
#include <cstddef>

namespace qe::host::internal {

// std::vsnprintf() exactly (the same text, the same length, negative for a
// format it refuses), done here for %d %i %u %x %X %c %s and %% with the
// length modifiers hh h l ll z j t, a width and the flags - and 0; any
// other conversion hands the whole call to the C library.
int format_to(char *buf, size_t size, const char *fmt, va_list args);

// The decimal digits of v, written backwards so that they end at `end`;
// yields where they begin (at most 20 characters before `end`).
char *decimal(unsigned long long v, char *end);

} // namespace qe::host::internal
