// SPDX-License-Identifier: GPL-2.0-only
// A replay's warnings and counts (see diagnostics.h).
#include <sim/replay/diagnostics.h>

#include <sim/replay/step.h>

#include <cstdio>

namespace qe::sim {

Diagnostics::Diagnostics(Strictness strictness, Sink sink) : strictness_(strictness), sink_(std::move(sink)) {}

void Diagnostics::skip_line(const std::string &file, std::size_t line, const std::string &why)
{
	if (strictness_ == Strictness::kStrict)
		throw InputError(file, line, why);
	emit(file + ":" + std::to_string(line) + ": skipped: " + why);
}

void Diagnostics::warn_at(const std::string &file, std::size_t line, const std::string &what)
{
	emit(file + ":" + std::to_string(line) + ": warning: " + what);
}

void Diagnostics::warn(const std::string &what)
{
	emit("qe-smart-chg-sim: warning: " + what);
}

void Diagnostics::note_at(const std::string &file, std::size_t line, const std::string &what)
{
	emit(file + ":" + std::to_string(line) + ": note: " + what);
}

void Diagnostics::emit(const std::string &line)
{
	if (sink_) {
		sink_(line);
		return;
	}
	std::fprintf(stderr, "%s\n", line.c_str());
}

} // namespace qe::sim
