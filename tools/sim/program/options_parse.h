/* SPDX-License-Identifier: GPL-2.0-only */
// The qe-smart-chg-sim command line's parser state: the options read so far
// and the readers of the option values that need more than a copy, each
// with its usage error.  Shared by the table of options (options_table.cpp)
// and the checks of the whole command line (options.cpp).
#pragma once

#include <sim/import/capture_clock.h>
#include <sim/output/summary.h>
#include <sim/program/option_table.h>
#include <sim/program/options.h>
#include <sim/program/outcome.h>
#include <sim/replay/text.h>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

namespace qe::sim::cli {

// What the parser knows besides the options.
struct Parse {
	Options o;
	bool have_scenario = false;
	bool merging = false; // --merge-tables is given: every operand is a table

	void operand(const std::string &arg)
	{
		if (merging) {
			o.tables.push_back(arg);
			return;
		}
		if (o.capture()) {
			if (arg.empty())
				throw usage_error("an empty capture file name");
			o.captures.push_back(arg);
			return;
		}
		if (have_scenario)
			throw usage_error("more than one scenario given");
		o.scenario = arg;
		have_scenario = true;
	}
	void capture(Importer importer, const std::string &file)
	{
		o.importer = importer;
		o.captures.push_back(file);
	}
	void map(const std::string &rename)
	{
		if (has_control_char(rename))
			throw usage_error("bad --map " + quote(rename) + ": a supply name holds a control character");
		if (std::string why; !o.map.add(rename, &why))
			throw usage_error("bad --map " + quote(rename) + ": " + why);
		o.any_map = true;
	}
	void jobs(const std::string &text)
	{
		std::string_view rest = text;
		const auto n = take_unsigned(&rest, 4096);
		if (!n || !rest.empty() || *n == 0)
			throw usage_error("bad --jobs " + quote(text) + ": want a whole number from 1 to 4096");
		o.jobs = static_cast<unsigned>(*n);
	}
	void progress_period(const std::string &text)
	{
		const auto period = parse_duration(text, nullptr);
		if (!period)
			throw usage_error("bad --progress-period " + quote(text) +
					  ": want seconds, e.g. 0.25 or 250ms (0: at every step)");
		o.progress_period = *period;
	}
	void tz(const std::string &text)
	{
		if (!is_known_zone(text))
			throw usage_error("bad --tz " + quote(text) +
					  ": want a time zone of the system's database, e.g. Europe/Berlin or UTC");
		o.tz = text;
	}
	void window_end(const char *option, const std::string &text, std::optional<TimeNs> *end)
	{
		const auto t = parse_duration(text, nullptr);
		if (!t)
			throw usage_error(std::string("bad ") + option + " " + quote(text) +
					  ": want a device time in seconds, e.g. 3600, 5905.5 or 2h");
		*end = *t;
	}
	void fail_on(const std::string &text)
	{
		FailRules &rules = o.fail_on;
		if (text == "warnings") {
			rules.warnings = true;
			return;
		}
		if (text == "unmatched") {
			rules.unmatched = true;
			return;
		}
		if (text.starts_with("event=")) {
			const auto event = event_named(std::string_view(text).substr(6));
			if (!event)
				throw usage_error("bad --fail-on " + quote(text) +
						  ": want an event's label or number from 0 to 17, e.g. event=TbatHot "
						  "or event=16");
			if (std::find(rules.events.begin(), rules.events.end(), *event) == rules.events.end())
				rules.events.push_back(*event);
			return;
		}
		throw usage_error("bad --fail-on " + quote(text) +
				  ": want warnings, unmatched, or event=LABEL or event=NUMBER");
	}
	void events(const std::string &text)
	{
		o.events.assign(kEventCount, false);
		std::string_view rest = text;
		for (;;) {
			const std::size_t comma = rest.find(',');
			const std::string_view name = rest.substr(0, comma);
			const auto event = event_named(name);
			if (!event)
				throw usage_error("bad --events " + quote(text) + ": " + quote(std::string(name)) +
						  " is no event's label or number from 0 to 17 (e.g. TbatHot,16)");
			o.events[*event] = true;
			if (comma == std::string_view::npos)
				break;
			rest.remove_prefix(comma + 1);
		}
	}
	void max_gap(const std::string &text)
	{
		const auto gap = parse_duration(text, nullptr);
		if (!gap || *gap == 0)
			throw usage_error("bad --max-gap " + quote(text) + ": want seconds above 0, e.g. 60 or 10m");
		o.max_gap = *gap;
	}
};

// Reads every option and operand of the command line into `p` by the table
// of options, with a usage error for one that does not read.
void parse_option_words(int argc, char **argv, Parse &p);

} // namespace qe::sim::cli
