// SPDX-License-Identifier: GPL-2.0-only
// The misuse log: every report_misuse() goes to stderr at once and is kept
// for leaks() until the session set-up or teardown forgets it.
#include <qe_host/platform.h>

#include "internal.h"
#include "lock.h"

#include <cstdarg>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace qe::host {
namespace {

internal::Mutex g_misuse_mutex;
std::vector<std::string> g_misuse QE_GUARDED_BY(g_misuse_mutex);

} // namespace

void report_misuse(const char *fmt, ...)
{
	va_list args;
	va_start(args, fmt);
	std::string text = internal::vformat(fmt, args).value_or(std::string("(unformattable: ") + fmt + ")");
	va_end(args);
	internal::MutexLock guard(g_misuse_mutex);
	std::fprintf(stderr, "qe-host: misuse: %s\n", text.c_str());
	g_misuse.push_back(std::move(text));
}

namespace internal {

std::vector<std::string> misuse_seen()
{
	MutexLock guard(g_misuse_mutex);
	return g_misuse;
}

void misuse_forget()
{
	MutexLock guard(g_misuse_mutex);
	g_misuse.clear();
}

} // namespace internal
} // namespace qe::host
