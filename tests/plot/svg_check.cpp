// SPDX-License-Identifier: GPL-2.0-only
// The plot tests' XML reader and PNG rendering (see svg_check.h).
#include "svg_check.h"

#include "sim_process.h"

#include <fcntl.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>

// Turns a picture's text into a flat list of elements that tests can search, and separately has
// the same text drawn by an outside program. The reader makes one pass over the bytes with a stack
// of open elements; parents and children refer to each other by index into the list. The first
// problem stops it and is left in the error string, so a test looks there before it trusts the
// elements. Drawing works in a scratch directory and shares nothing with the reader.
extern char **environ;

namespace qe::test {

// Compares whole words of the space-separated list, so class "tick" is not found in "tick-label".
// The last word has no space after it: substr then takes the rest, and the loop ends.
bool Element::has_class(std::string_view cls) const
{
	const auto it = attrs.find("class");
	if (it == attrs.end())
		return false;
	std::string_view s = it->second;
	while (!s.empty()) {
		const std::size_t space = s.find(' ');
		if (s.substr(0, space) == cls)
			return true;
		if (space == std::string_view::npos)
			break;
		s.remove_prefix(space + 1);
	}
	return false;
}

std::string Element::attr(const std::string &name) const
{
	const auto it = attrs.find(name);
	return it == attrs.end() ? std::string() : it->second;
}

double Element::num(const std::string &name) const
{
	const std::string v = attr(name);
	if (v.empty())
		return NAN;
	char *end = nullptr;
	const double d = std::strtod(v.c_str(), &end);
	// The whole value has to be a number: for "12px" strtod stops at the p, and the result is NaN.
	return *end == '\0' ? d : NAN;
}

// The pointers lead into the elements vector, so they last only as long as this Svg does and its
// list is not changed.
std::vector<const Element *> Svg::find(std::string_view tag, std::string_view cls) const
{
	std::vector<const Element *> out;
	for (const Element &e : elements)
		if ((tag.empty() || e.tag == tag) && (cls.empty() || e.has_class(cls)))
			out.push_back(&e);
	return out;
}

// Looks at direct children only, not deeper descendants; the indices were added in document order,
// which makes the first match the earliest.
const Element *Svg::child(const Element &e, std::string_view tag) const
{
	for (const int c : e.children)
		if (elements[c].tag == tag)
			return &elements[c];
	return nullptr;
}

namespace {

bool valid_utf8(std::string_view s)
{
	for (std::size_t i = 0; i < s.size();) {
		const unsigned char c = static_cast<unsigned char>(s[i]);
		// Lead bytes c0 and c1 could only start overlong forms, and those above f4 would pass
		// U+10FFFF. A continuation byte (80 to bf) in this place is refused too, as length 0.
		std::size_t len = c < 0x80		   ? 1
				  : c >= 0xc2 && c <= 0xdf ? 2
				  : c >= 0xe0 && c <= 0xef ? 3
				  : c >= 0xf0 && c <= 0xf4 ? 4
							   : 0;
		if (len == 0 || i + len > s.size())
			return false;
		for (std::size_t k = 1; k < len; ++k)
			if ((static_cast<unsigned char>(s[i + k]) & 0xc0) != 0x80)
				return false;
		// XML 1.0 allows no control characters below 0x20 but these three.
		if (len == 1 && c < 0x20 && c != '\t' && c != '\n' && c != '\r')
			return false;
		i += len;
	}
	return true;
}

bool is_name_char(char c)
{
	return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == ':' || c == '.';
}

// Character data with its references resolved; false on a bare '&' or '<'
// or an unknown reference.
bool unescape(std::string_view s, std::string &out)
{
	for (std::size_t i = 0; i < s.size(); ++i) {
		if (s[i] == '<')
			return false;
		if (s[i] != '&') {
			out += s[i];
			continue;
		}
		const std::size_t semi = s.find(';', i);
		if (semi == std::string_view::npos)
			return false;
		const std::string_view ref = s.substr(i + 1, semi - i - 1);
		if (ref == "amp")
			out += '&';
		else if (ref == "lt")
			out += '<';
		else if (ref == "gt")
			out += '>';
		else if (ref == "quot")
			out += '"';
		else if (ref == "apos")
			out += '\'';
		else
			return false; // the picture uses only these
		i = semi;
	}
	return true;
}

} // namespace

Svg parse_svg(std::string_view s)
{
	Svg svg;
	// Returns a copy of what was read so far with the error set, so a failed parse may still hold
	// elements.
	const auto fail = [&](const std::string &why, std::size_t at) {
		svg.error = why + " at byte " + std::to_string(at);
		return svg;
	};
	if (!valid_utf8(s))
		return fail("not UTF-8 or a control character", 0);
	std::size_t i = 0;
	if (s.starts_with("<?xml")) {
		i = s.find("?>");
		if (i == std::string_view::npos)
			return fail("unclosed declaration", 0);
		i += 2;
	}
	std::vector<int> open;
	bool root_done = false;
	while (i < s.size()) {
		if (s[i] != '<') {
			const std::size_t next = s.find('<', i);
			const std::string_view chars =
				s.substr(i, next == std::string_view::npos ? s.size() - i : next - i);
			std::string text;
			if (!unescape(chars, text))
				return fail("bad character data", i);
			if (open.empty()) {
				if (text.find_first_not_of(" \t\r\n") != std::string::npos)
					return fail("text outside the root", i);
			} else {
				// Text on both sides of a child ends up joined in the parent: "a<b/>c" gives it
				// "ac". The element is reached by index, because the vector moves its elements
				// when it grows.
				svg.elements[open.back()].text += text;
			}
			i = next == std::string_view::npos ? s.size() : next;
			continue;
		}
		if (s.substr(i).starts_with("<!--")) {
			const std::size_t end = s.find("-->", i);
			if (end == std::string_view::npos)
				return fail("unclosed comment", i);
			i = end + 3;
			continue;
		}
		if (s.substr(i).starts_with("<![CDATA[")) {
			const std::size_t end = s.find("]]>", i);
			if (end == std::string_view::npos || open.empty())
				return fail("bad CDATA section", i);
			svg.elements[open.back()].text += s.substr(i + 9, end - i - 9);
			i = end + 3;
			continue;
		}
		if (s.substr(i).starts_with("</")) {
			std::size_t j = i + 2;
			while (j < s.size() && is_name_char(s[j]))
				++j;
			const std::string_view name = s.substr(i + 2, j - i - 2);
			// The name has to be that of the innermost open element, with '>' right behind it;
			// "</g >" is refused although XML allows the space.
			if (open.empty() || svg.elements[open.back()].tag != name || j >= s.size() || s[j] != '>')
				return fail("mismatched end tag", i);
			open.pop_back();
			if (open.empty())
				root_done = true;
			i = j + 1;
			continue;
		}
		// Once the root has closed, only white space and comments may follow.
		if (root_done)
			return fail("a second root", i);
		std::size_t j = i + 1;
		while (j < s.size() && is_name_char(s[j]))
			++j;
		Element e;
		e.tag = std::string(s.substr(i + 1, j - i - 1));
		if (e.tag.empty())
			return fail("bad tag", i);
		bool self_closing = false;
		for (;;) {
			while (j < s.size() && (s[j] == ' ' || s[j] == '\n' || s[j] == '\t'))
				++j;
			if (j >= s.size())
				return fail("unclosed tag", i);
			if (s[j] == '>') {
				++j;
				break;
			}
			if (s.substr(j).starts_with("/>")) {
				j += 2;
				self_closing = true;
				break;
			}
			const std::size_t name_start = j;
			while (j < s.size() && is_name_char(s[j]))
				++j;
			const std::string name(s.substr(name_start, j - name_start));
			// Stricter than XML: the '=' and a double quote must follow the name directly, and
			// single quotes are refused.
			if (name.empty() || j + 1 >= s.size() || s[j] != '=' || s[j + 1] != '"')
				return fail("bad attribute", j);
			const std::size_t end = s.find('"', j + 2);
			if (end == std::string_view::npos)
				return fail("unclosed attribute", j);
			std::string value;
			if (!unescape(s.substr(j + 2, end - j - 2), value))
				return fail("bad attribute value", j);
			if (!e.attrs.emplace(name, value).second)
				return fail("attribute given twice", j);
			j = end + 1;
			if (j < s.size() && s[j] != ' ' && s[j] != '>' && s[j] != '/' && s[j] != '\n')
				return fail("no space after an attribute", j);
		}
		// The index is where push_back will put the element, so the parent can list it beforehand.
		// A self-closing element never goes on the stack, and as the root it ends the document at
		// once.
		const int index = static_cast<int>(svg.elements.size());
		e.parent = open.empty() ? -1 : open.back();
		if (e.parent >= 0)
			svg.elements[e.parent].children.push_back(index);
		svg.elements.push_back(std::move(e));
		if (self_closing) {
			if (open.empty())
				root_done = true;
		} else {
			open.push_back(index);
		}
		i = j;
	}
	if (!open.empty())
		return fail("unclosed element <" + svg.elements[open.back()].tag + ">", s.size());
	if (svg.elements.empty() || svg.elements[0].tag != "svg")
		return fail("no svg root", 0);
	return svg;
}

Rendering render_png(const std::string &svg, const std::string &name)
{
	Rendering r;
	Scratch scratch;
	if (!scratch.ok())
		return r;
	const std::string svg_path = scratch / (name + ".svg"), png_path = scratch / (name + ".png"),
			  err_path = scratch / "stderr";
	{
		// The inner block closes the file, and so flushes it, before the converter reads it.
		std::ofstream out(svg_path, std::ios::binary);
		out << svg;
		if (!out)
			return r;
	}
	r.status = run_to_files(QE_RSVG_CONVERT, {"-f", "png", "-o", png_path, svg_path}, "/dev/null", "/dev/null",
				err_path);
	r.err = slurp(err_path);
	std::error_code ec;
	// On an error file_size returns the largest value of its type, which the check below turns
	// into 0: no picture.
	r.png_bytes = static_cast<std::size_t>(std::filesystem::file_size(png_path, ec));
	if (ec)
		r.png_bytes = 0;
	// Keeping the files is only a help for people: errors go into ec and are dropped, and the
	// rendering returned is the same either way.
	if (const char *keep = std::getenv("QE_PLOT_KEEP"); keep && *keep) {
		std::filesystem::create_directories(keep, ec);
		std::filesystem::copy_file(svg_path, std::filesystem::path(keep) / (name + ".svg"),
					   std::filesystem::copy_options::overwrite_existing, ec);
		std::filesystem::copy_file(png_path, std::filesystem::path(keep) / (name + ".png"),
					   std::filesystem::copy_options::overwrite_existing, ec);
	}
	return r;
}

} // namespace qe::test
