// SPDX-License-Identifier: GPL-2.0-only
// A replay's warnings and counts (see diagnostics.h).
#include <sim/replay/diagnostics.h>

#include <sim/replay/failure.h>
#include <sim/replay/step.h>
#include <sim/replay/text.h>

#include <cstdio>

namespace qe::sim {

namespace {

// Words warnings, notes and skipped lines and passes them on, holding back repeats. Every message
// goes through emit(), which groups it by file and by the pattern warning_kind() makes of its
// text, with quoted pieces, values and numbers masked. A group's first few messages are told at
// once; later ones are only counted until tell_repeats() sums them up. kinds_ and held_ grow in
// step, so one index from index_ serves both.
bool opens_quote(std::string_view text, std::size_t i)
{
	return text[i] == '\'' && (i == 0 || std::string_view(" (=,").find(text[i - 1]) != std::string_view::npos);
}

// An apostrophe inside a word, as in 'don't', has a letter after it and so does not end the piece.
bool closes_quote(std::string_view text, std::size_t i)
{
	return text[i] == '\'' &&
	       (i + 1 == text.size() || std::string_view(" ),:;").find(text[i + 1]) != std::string_view::npos);
}

// quote()'s " (N more bytes)" after a long piece, at text[i]: its length,
// 0 when there is none.
std::size_t more_bytes_at(std::string_view text, std::size_t i)
{
	std::string_view rest = text.substr(i);
	const std::size_t size = rest.size();
	if (!take_prefix(&rest, " (") || take_digit_run(&rest).empty() ||
	    !(take_prefix(&rest, " more bytes)") || take_prefix(&rest, " more byte)")))
		return 0;
	return size - rest.size();
}

} // namespace

std::string warning_kind(std::string_view text)
{
	std::string out;
	out.reserve(text.size());
	for (std::size_t i = 0; i < text.size();) {
		const char c = text[i];
		if (opens_quote(text, i)) {
			std::size_t end = i + 1;
			// Without a closing quote the mark is copied as an ordinary character, and the text
			// after it is still masked.
			while (end < text.size() && !closes_quote(text, end))
				++end;
			if (end < text.size()) {
				out += "'\u2026'";
				i = end + 1;
				i += more_bytes_at(text, i);
				continue;
			}
		}
		// "st=7", "t=2x.5": the value after a key, to the next blank
		// (a ')', ',', ':' or ';' before it is the message's own).
		if (c == '=' && i > 0 && is_key(text.substr(i - 1, 1)) && i + 1 < text.size() &&
		    !is_space(text[i + 1])) {
			std::size_t end = i + 1;
			while (end < text.size() && !is_space(text[end]))
				++end;
			// Gives trailing punctuation back to the message but keeps at least one character as
			// the value: "st=7)," becomes "st=…),".
			while (end > i + 2 && std::string_view("),:;").find(text[end - 1]) != std::string_view::npos)
				--end;
			out += "=\u2026";
			i = end;
			continue;
		}
		// After a digit the sign is a separator: "-5" becomes "#", but "3-5" becomes "#-#".
		const bool sign = (c == '-' || c == '+') && i + 1 < text.size() && is_digit(text[i + 1]) &&
				  (i == 0 || !is_digit(text[i - 1]));
		if (is_digit(c) || sign) {
			std::size_t end = i + 1;
			while (end < text.size() && is_digit(text[end]))
				++end;
			// The point belongs to the number only when a digit follows, so "2.5" gives "#" and a
			// sentence ending in "2." gives "#.".
			if (end + 1 < text.size() && text[end] == '.' && is_digit(text[end + 1]))
				for (end += 1; end < text.size() && is_digit(text[end]);)
					++end;
			out += '#';
			i = end;
			continue;
		}
		out += c;
		++i;
	}
	return out;
}

Diagnostics::Diagnostics(Strictness strictness, Sink sink, std::uint64_t told_per_kind)
    : strictness_(strictness), sink_(std::move(sink)), told_per_kind_(told_per_kind)
{
}

void Diagnostics::skip_line(const std::string &file, std::size_t line, const std::string &why)
{
	// In strict mode the throw comes before emit(), so the line is neither counted nor told.
	if (strictness_ == Strictness::kStrict)
		throw InputError(file, line, why);
	emit(file, line, file + ":" + std::to_string(line) + ": ", "skipped: " + why);
}

void Diagnostics::warn_at(const std::string &file, std::size_t line, const std::string &what)
{
	emit(file, line, file + ":" + std::to_string(line) + ": ", "warning: " + what);
}

void Diagnostics::warn(const std::string &what)
{
	emit("", 0, std::string(kProgram) + ": ", "warning: " + what);
}

void Diagnostics::note_at(const std::string &file, std::size_t line, const std::string &what)
{
	emit(file, line, file + ":" + std::to_string(line) + ": ", "note: " + what);
}

void Diagnostics::emit(const std::string &file, std::size_t line, const std::string &prefix, const std::string &text)
{
	std::string kind = warning_kind(text);
	std::string key = file;
	// The NUL keeps file and kind apart, so "a" with "bc" and "ab" with "c" stay different keys.
	key += '\0';
	key += kind;
	// A new key gets the index its entry is about to take, so both vectors must be appended to
	// right after this.
	const auto [it, added] = index_.try_emplace(std::move(key), kinds_.size());
	if (added) {
		kinds_.push_back(
			WarningKind{.file = file, .kind = std::move(kind), .first = prefix + text, .first_line = line});
		held_.emplace_back();
	}
	WarningKind &k = kinds_[it->second];
	++k.count;
	// With a limit of 2, five alike give two told and three held; with 0, all are held.
	if (k.told < told_per_kind_) {
		++k.told;
		put(prefix + text);
		return;
	}
	Held &h = held_[it->second];
	if (h.count++ == 0) {
		h.from = line;
		h.first_text = text;
	}
	h.to = line;
}

void Diagnostics::tell_repeats()
{
	for (std::size_t i = 0; i < kinds_.size(); ++i) {
		Held &h = held_[i];
		if (h.count == 0)
			continue;
		const std::string &file = kinds_[i].file;
		std::string line = (file.empty() ? std::string(kProgram) + ": " : file + ": ") + "and " +
				   std::to_string(h.count) + " more like it";
		if (h.from != 0)
			line += h.from == h.to ? ", line " + std::to_string(h.from)
					       : ", lines " + std::to_string(h.from) + " to " + std::to_string(h.to);
		put(line + ": " + h.first_text);
		// Clearing this makes a second call report only newer repeats; told stays, so the limit is
		// not granted afresh.
		h = Held{};
	}
}

void Diagnostics::put(const std::string &line)
{
	if (sink_) {
		sink_(line);
		return;
	}
	std::fprintf(stderr, "%s\n", line.c_str());
}

} // namespace qe::sim
