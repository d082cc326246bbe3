// SPDX-License-Identifier: GPL-2.0-only
// Prints the man page's option entries, made from the options table, for
// scripts/man-options.sh to put into docs/qe-smart-chg-sim.1.
#include <sim/program/options.h>

#include <cstdio>

int main()
{
	const std::string text = qe::sim::man_options_text();
	return std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0 ? 0 : 1;
}
