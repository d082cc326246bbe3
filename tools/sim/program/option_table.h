/* SPDX-License-Identifier: GPL-2.0-only */
// A command line declared once, as a table: each option's name, its value's
// name, whether it may be given twice, its --help lines, its man page
// paragraph and its handler.  The parser, the --help text and the man page's
// options section are all made from the table (scripts/man-options.sh keeps
// the page in step).
//
// "--name=value" and "--name value" are the same; "--" ends the options; a
// lone "-" is an operand.  Errors are usage Failures (outcome.h).
#pragma once

#include <sim/program/outcome.h>
#include <sim/replay/text.h>

#include <cstddef>
#include <set>
#include <span>
#include <string>
#include <string_view>

namespace qe::sim {

enum class OptionValue {
	kNone, // a switch: "--name=value" is an error
	kFile, // a file name, not an empty one
	kText, // any text, checked by the handler
	kNote, // no option: a line of the --help or a paragraph of the man page
};

// One option of a command line whose parse state is `State`.
template <class State> struct OptionSpec {
	const char *name;  // "--log"; for a note, the text standing in its place
	const char *alias; // "-h", or null
	const char *value; // the value's name ("FILE"), null for a switch
	OptionValue kind;
	bool repeatable;      // false: given twice is an error
	const char *excludes; // the name of an option it cannot be used with, or null
	int group;	      // the --help heading it is listed under
	const char *help;     // --help lines, '\n' between them; null: not in --help
	const char *man;      // the man page's paragraph (roff); null: not on the page
	void (*handle)(State &state, const std::string &value);
};

// The --help entry of one option: "  NAME VALUE" with the help beside it
// from column 21 on, or below it when the name is too long.
void append_option_help(std::string &out, const char *name, const char *alias, const char *value, const char *help);
// The man page entry of one option: .TP, the name in bold and the value in
// italics, the paragraph.
void append_option_man(std::string &out, const char *name, const char *alias, const char *value, const char *man);

// The --help lines of `table`: each heading (headings[group]) followed by its
// options, a blank line between groups.
template <class State>
std::string render_option_help(std::span<const OptionSpec<State>> table, std::span<const char *const> headings)
{
	std::string out;
	for (std::size_t g = 0; g < headings.size(); ++g) {
		if (g > 0)
			out += '\n';
		out += headings[g];
		for (const OptionSpec<State> &spec : table)
			if (spec.group == static_cast<int>(g) && spec.help)
				append_option_help(out, spec.name, spec.alias, spec.value, spec.help);
	}
	return out;
}

// The man page's entries of `table`, in its order.
template <class State> std::string render_option_man(std::span<const OptionSpec<State>> table)
{
	std::string out;
	for (const OptionSpec<State> &spec : table)
		if (spec.man)
			append_option_man(out, spec.name, spec.alias, spec.value, spec.man);
	return out;
}

// Parses argv[first..argc) by `table` into `state`; every operand goes to
// `operand(state, arg)`.  Usage errors name `program`.
template <class State>
void parse_option_table(std::span<const OptionSpec<State>> table, int argc, char **argv, State &state,
			void (*operand)(State &, const std::string &), int first = 1, const char *program = kProgram)
{
	const auto usage_error = [program](const std::string &what) { return qe::sim::usage_error(what, program); };
	std::set<const OptionSpec<State> *> seen;
	bool only_operands = false; // after "--"
	for (int i = first; i < argc; ++i) {
		std::string arg = argv[i];
		if (only_operands) {
			operand(state, arg);
			continue;
		}
		std::string value;
		bool inline_value = false;
		if (arg.starts_with("--")) {
			const std::size_t eq = arg.find('=');
			if (eq != std::string::npos) {
				value = arg.substr(eq + 1);
				arg = arg.substr(0, eq);
				inline_value = true;
			}
		}
		if (arg == "--") {
			only_operands = true;
			continue;
		}
		const OptionSpec<State> *spec = nullptr;
		for (const OptionSpec<State> &s : table)
			if (s.kind != OptionValue::kNote && (arg == s.name || (s.alias && arg == s.alias)))
				spec = &s;
		if (!spec) {
			if (arg.size() > 1 && arg[0] == '-')
				throw usage_error("unknown option " + quote(arg));
			operand(state, arg);
			continue;
		}
		for (const OptionSpec<State> *other : seen)
			if (spec->excludes && std::string_view(other->name) == spec->excludes)
				throw usage_error(std::string(spec < other ? spec->name : other->name) + " and " +
						  (spec < other ? other->name : spec->name) +
						  " cannot be used together");
		if (!spec->repeatable && !seen.insert(spec).second)
			throw usage_error(arg + " given twice");
		switch (spec->kind) {
		case OptionValue::kNone:
			if (inline_value)
				throw usage_error(arg + " takes no value");
			break;
		case OptionValue::kNote:
			break;
		case OptionValue::kFile:
		case OptionValue::kText:
			if (!inline_value) {
				if (i + 1 >= argc)
					throw usage_error(arg + " needs a value");
				value = argv[++i];
			}
			// A file name: an empty one would silently mean "none given".
			if (spec->kind == OptionValue::kFile && value.empty())
				throw usage_error(arg + " needs a file name, not an empty one");
			break;
		}
		spec->handle(state, value);
	}
}

} // namespace qe::sim
