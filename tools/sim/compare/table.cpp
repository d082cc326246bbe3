// SPDX-License-Identifier: GPL-2.0-only
// The table of a comparison of many captures (see table.h).
#include <sim/compare/table.h>

#include <sim/replay/text.h>

#include <cstdio>
#include <stdexcept>

namespace qe::sim::compare {

namespace {

// In the order of TableRow::Column, then the status and the capture. The first nine have a width
// in kWidths; the capture comes last and is not padded.
constexpr const char *kNames[] = {"records-", "records+",   "log-",    "log+",	 "records~",
				  "lines~",   "unexpected", "missing", "status", "capture"};
constexpr int kWidths[] = {9, 9, 9, 9, 9, 9, 10, 8, 7};

// The widths are minimums: a longer number pushes the row to the right but keeps a space before
// it, so read_table(), which splits at spaces, still reads it.
void put_row(std::string &out, const std::string (&cells)[TableRow::kColumns + 1], const std::string &capture)
{
	char cell[64];
	for (int i = 0; i <= TableRow::kColumns; ++i) {
		std::snprintf(cell, sizeof cell, "%s%*s", i ? " " : "", kWidths[i], cells[i].c_str());
		out += cell;
	}
	// Two spaces before the name are what read_row() looks for; any after them belong to the name.
	out += "  " + capture + "\n";
}

// The next word of *text (spaces before it skipped), read past.
std::string_view take_word(std::string_view *text)
{
	// Padding varies with the number's length, so any run of spaces counts as one gap.
	const std::size_t from = text->find_first_not_of(' ');
	if (from == std::string_view::npos) {
		*text = {};
		return {};
	}
	std::size_t to = text->find(' ', from);
	if (to == std::string_view::npos)
		to = text->size();
	const std::string_view word = text->substr(from, to - from);
	// The spaces after the word stay in *text, so that read_row() can check the two before the
	// name.
	text->remove_prefix(to);
	return word;
}

// A row of the table, from its words and what follows them; nullopt for a
// line that is none.
std::optional<TableRow> read_row(const std::string_view (&words)[TableRow::kColumns + 1], std::string_view rest)
{
	// Just the two spaces would be a row without a name.
	if (!rest.starts_with("  ") || rest.size() == 2)
		return std::nullopt;
	TableRow row;
	row.capture = std::string(rest.substr(2));
	row.status = std::string(words[TableRow::kColumns]);
	if (row.status != "not-run" && row.status != "skipped" && !parse_u64(row.status))
		return std::nullopt;
	std::array<std::uint64_t, TableRow::kColumns> numbers{};
	int given = 0;
	for (int i = 0; i < TableRow::kColumns; ++i) {
		if (words[i] == "-")
			continue;
		const auto n = parse_u64(words[i]);
		if (!n)
			return std::nullopt;
		numbers[static_cast<std::size_t>(i)] = *n;
		++given;
	}
	// A row has all its numbers or none: a mix of numbers and "-" is not something render_table()
	// writes.
	if (given != 0 && given != TableRow::kColumns)
		return std::nullopt;
	if (given)
		row.numbers = numbers;
	return row;
}

} // namespace

// Heading, rows and total all go through put_row(), so they line up and read back by the same
// rules.
std::string render_table(const std::vector<TableRow> &rows, int run_status)
{
	std::string out;
	std::string cells[TableRow::kColumns + 1];
	for (int i = 0; i <= TableRow::kColumns; ++i)
		cells[i] = kNames[i];
	put_row(out, cells, kNames[TableRow::kColumns + 1]);
	std::array<std::uint64_t, TableRow::kColumns> total{};
	bool any = false;
	for (const TableRow &row : rows) {
		for (int i = 0; i < TableRow::kColumns; ++i) {
			// Rows without numbers show "-" and add nothing: rows of 2, "-" and 5 total 7.
			cells[i] = row.numbers ? std::to_string((*row.numbers)[static_cast<std::size_t>(i)]) : "-";
			if (row.numbers)
				total[static_cast<std::size_t>(i)] += (*row.numbers)[static_cast<std::size_t>(i)];
		}
		any = any || row.numbers;
		cells[TableRow::kColumns] = row.status;
		put_row(out, cells, row.capture);
	}
	// When no row had numbers the total is "-" too, not 0, which would read as compared and alike.
	for (int i = 0; i < TableRow::kColumns; ++i)
		cells[i] = any ? std::to_string(total[static_cast<std::size_t>(i)]) : "-";
	cells[TableRow::kColumns] = std::to_string(run_status);
	put_row(out, cells, "total");
	return out;
}

// Goes line by line, either outside a table, looking for a heading, or inside one, taking rows
// until a line is none. The total is read as a row like the others and dropped when its table
// ends.
std::vector<TableRow> read_table(std::string_view text)
{
	std::vector<TableRow> rows;
	std::size_t line_no = 0, tables = 0;
	bool in_table = false;
	while (!text.empty()) {
		std::size_t end = text.find('\n');
		if (end == std::string_view::npos)
			end = text.size();
		const std::string_view line = text.substr(0, end);
		// The last line may lack its line end; the minimum then keeps the removal within the text.
		text.remove_prefix(std::min(text.size(), end + 1));
		++line_no;
		std::string_view rest = line;
		std::string_view words[TableRow::kColumns + 1];
		for (auto &w : words)
			w = take_word(&rest);
		const auto row = in_table ? read_row(words, rest) : std::nullopt;
		if (row) {
			rows.push_back(*row);
			continue;
		}
		// A table ends at the first line that is no row of it, with its
		// total.
		if (in_table) {
			if (rows.empty() || rows.back().capture != "total")
				throw std::invalid_argument(std::to_string(line_no) +
							    ": the table ends without its total, at " + quote(line));
			rows.pop_back();
			in_table = false;
		}
		// The line that ended a table gets here too, so a heading may follow directly on the total
		// before it. Once the first word matches, the rest must as well, or the text is refused.
		if (words[0] == kNames[0]) {
			for (int i = 0; i <= TableRow::kColumns + 1; ++i)
				if ((i <= TableRow::kColumns ? words[i] : take_word(&rest)) != kNames[i])
					throw std::invalid_argument(
						std::to_string(line_no) +
						": not the heading of a comparison's table: " + quote(line));
			in_table = true;
			++tables;
		}
	}
	// The text ended while still in a table, so the check for its total is made here as well.
	if (in_table) {
		if (rows.empty() || rows.back().capture != "total")
			throw std::invalid_argument(std::to_string(line_no) + ": the table ends without its total");
		rows.pop_back();
	}
	if (tables == 0)
		throw std::invalid_argument("1: no comparison's table in it");
	return rows;
}

} // namespace qe::sim::compare
