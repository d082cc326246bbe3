// SPDX-License-Identifier: GPL-2.0-only
// The --help and man page entries of an option table (see option_table.h).
#include <sim/program/option_table.h>

#include <cstring>
#include <string_view>

namespace qe::sim {

namespace {

// Where the help text of an entry starts.
constexpr std::size_t kHelpColumn = 20;

// A name as roff prints it: a hyphen is a minus sign, never a place to break.
std::string roff(std::string_view name)
{
	std::string out;
	for (const char c : name) {
		if (c == '-')
			out += '\\';
		out += c;
	}
	return out;
}

} // namespace

void append_option_help(std::string &out, const char *name, const char *alias, const char *value, const char *help)
{
	std::string entry = "  ";
	if (alias)
		entry += std::string(alias) + ", ";
	entry += name;
	if (value)
		entry += std::string(" ") + value;
	if (entry.size() < kHelpColumn)
		entry.append(kHelpColumn - entry.size(), ' ');
	else
		entry += '\n' + std::string(kHelpColumn, ' ');
	for (const char c : std::string_view(help)) {
		entry += c;
		if (c == '\n')
			entry.append(kHelpColumn, ' ');
	}
	out += entry;
	out += '\n';
}

void append_option_man(std::string &out, const char *name, const char *alias, const char *value, const char *man)
{
	out += ".TP\n";
	if (alias)
		out += ".BR " + roff(alias) + " \", \" " + roff(name);
	else if (const char *eq = value ? std::strchr(value, '=') : nullptr)
		// "OLD=NEW": the names in italics, the '=' as it is typed.
		out += ".BI " + roff(name) + " \" " + std::string(value, eq) + "\" = " + (eq + 1);
	else if (value)
		out += ".BI " + roff(name) + " \" " + value + "\"";
	else
		out += ".B " + roff(name);
	out += '\n';
	out += man;
	out += '\n';
}

} // namespace qe::sim
