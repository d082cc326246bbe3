/* SPDX-License-Identifier: GPL-2.0-only */
// Scenario files: one step a line, optional time prefix, '#' comments.
#pragma once

#include <sim/replay/input_lines.h>
#include <sim/replay/step.h>
#include <sim/replay/text.h>

#include <array>
#include <istream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qe::sim {

// Where a step of a scenario written by --emit-scenario came from: a
// comment at the end of its line, "# from FILE:LINE" (the input's name as
// the run's messages give it, and its line; "# from FILE" for a step of no
// one line), which the reader skips as it skips any comment.  The words of
// a step never hold a '#', so its first '#' starts the comment.
inline constexpr std::string_view kProvenanceMark = "# from ";
// The FILE:LINE of a line's provenance comment; empty when it has none.
std::string_view provenance_of(std::string_view line);

class ScenarioParser {
public:
	enum class Mode {
		kScenario,
		kWorld, // set-up before a capture: no times, no module steps
	};

	ScenarioParser(std::string file, Mode mode);

	// One input line: false when it holds nothing (blank or comment only).
	// Throws InputError naming the file and line.
	bool parse(std::string_view line, std::size_t line_no, Step &step);
	TimeNs now() const { return now_; }

private:
	[[noreturn]] void fail(const std::string &what) const;
	TimeNs parse_time(std::string_view token);
	// The error of a time that does not read, or is no time here (a world
	// has none); of one that reads, at t.  Apart from parse_time, so that
	// reading a good time makes no room for a message.
	[[noreturn, gnu::noinline]] void bad_time(std::string_view token, DurationFault why) const;
	[[noreturn, gnu::noinline]] void bad_time(std::string_view token, TimeNs t) const;
	void parse_body(std::span<const std::string_view> words, Step &step);
	// The line's words, up to a '#'; valid until the next line.
	std::span<const std::string_view> split(std::string_view line);
	// The same into words_, for a line of more words than few_ holds.
	std::span<const std::string_view> split_long(std::string_view line);
	// A supply name as a step gives it, into step.supply: no NUL or other
	// control character, and for set and change (`verb`; empty for
	// remove) no '='.
	void take_supply(std::string_view verb, std::string_view word, Step &step);

	std::string file_;
	Mode mode_;
	TimeNs now_ = 0;
	bool seen_step_ = false;
	std::size_t line_ = 0;
	std::array<std::string_view, 8> few_; // the words of a line of up to 8
	std::vector<std::string_view> words_; // those of a longer one
};

class ScenarioSource : public StepSource {
public:
	ScenarioSource(std::istream &in, std::string name, ScenarioParser::Mode mode = ScenarioParser::Mode::kScenario);
	bool next(Step &step) override;
	const std::string &name() const override { return input_.name(); }
	ReadCounts counts() const override { return {.lines_read = input_.line_no(), .lines_replayed = replayed_}; }
	// The text of the last step's line, valid until the next call of next().
	std::string_view line_text() const { return input_.line(); }

private:
	InputLines input_;
	ScenarioParser parser_;
	std::uint64_t replayed_ = 0;
};

} // namespace qe::sim
