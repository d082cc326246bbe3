/* SPDX-License-Identifier: GPL-2.0-only */
// Reading a picture back for the plot tests: a strict little XML reader that
// refuses what is not well formed (so a bad escape fails the test, not just a
// viewer), the elements with their attributes and text, and the picture
// rendered to PNG by rsvg-convert.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace qe::test {

struct Element {
	std::string tag;
	std::map<std::string, std::string> attrs; // values unescaped
	std::string text;			  // character data directly inside, unescaped
	int parent = -1;
	std::vector<int> children;

	bool has_class(std::string_view cls) const;
	std::string attr(const std::string &name) const;
	double num(const std::string &name) const; // NaN when missing or not a number
};

struct Svg {
	std::vector<Element> elements; // in document order; [0] is the root
	std::string error;	       // empty when well formed

	// Elements with the tag (empty: any) and the class among their classes.
	std::vector<const Element *> find(std::string_view tag, std::string_view cls) const;
	// The first child of `e` with the tag, or null.
	const Element *child(const Element &e, std::string_view tag) const;
};

Svg parse_svg(std::string_view text);

struct Rendering {
	int status = -1; // rsvg-convert's exit status; -1 when it did not run or exit
	std::string err; // its standard error
	std::size_t png_bytes = 0;
};

// Renders `svg` with rsvg-convert to PNG.  With QE_PLOT_KEEP set to a
// directory, NAME.svg and NAME.png are left there to look at.
Rendering render_png(const std::string &svg, const std::string &name);

} // namespace qe::test
