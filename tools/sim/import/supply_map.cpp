// SPDX-License-Identifier: GPL-2.0-only
// --map OLD=NEW: the renames of a capture's supplies (see supply_map.h).
#include <sim/import/supply_map.h>

#include <sim/replay/text.h>

#include <core/qe_dfs_vocab.h>

#include <algorithm>
#include <cctype>

namespace qe::sim {

namespace {

// Rewrites supply names by exact match and keeps two notes on the way: a used flag on each rename,
// and a sorted set of the names that no rename touched and the module does not watch. Renames are
// added first, since apply() sees only those already held. warn_supplies() turns both notes into
// warnings, so it belongs after the last name has gone through apply().
constexpr std::string_view kWatched[] = {QE_DFS_WATCHED_PSYS};

bool contains_ci(std::string_view name, std::string_view part)
{
	if (part.size() > name.size())
		return false;
	for (std::size_t i = 0; i + part.size() <= name.size(); ++i)
		if (iequals(name.substr(i, part.size()), part))
			return true;
	return false;
}

// The rename that most likely makes the module see one of `names`: a
// battery's name to "battery", a charger's to "usb".
std::string suggest(const std::vector<std::string> &names)
{
	// The whole list is searched for a battery before any charger: ACAD and BAT0 together suggest
	// BAT0, though ACAD sorts first.
	for (const std::string &n : names)
		if (contains_ci(n, "bat"))
			return n + "=" QE_DFS_PSY_BATTERY;
	for (const std::string &n : names)
		for (std::string_view part : {"ac", "usb", "chg", "charg", "adapter", "mains"})
			if (contains_ci(n, part))
				return n + "=" QE_DFS_PSY_USB;
	// No name gives a hint, so the first is offered as the battery; `names` must not be empty,
	// which warn_supplies() checks.
	return names.front() + "=" QE_DFS_PSY_BATTERY;
}

} // namespace

bool module_watches(std::string_view supply)
{
	return std::find(std::begin(kWatched), std::end(kWatched), supply) != std::end(kWatched);
}

bool SupplyMap::add(std::string_view rename, std::string *why)
{
	const auto refuse = [why](std::string text) {
		if (why)
			*why = std::move(text);
		return false;
	};
	const std::size_t eq = rename.find('=');
	if (eq == std::string_view::npos || eq == 0 || eq + 1 == rename.size() ||
	    rename.find('=', eq + 1) != std::string_view::npos ||
	    rename.find_first_of(kSpace) != std::string_view::npos || has_control_char(rename))
		return refuse("want OLD=NEW");
	const std::string_view from = rename.substr(0, eq), to = rename.substr(eq + 1);
	for (const Rename &r : renames_) {
		if (r.from != from)
			continue;
		if (r.to == to)
			return true;
		return refuse(excerpt(from) + " is already renamed to " + excerpt(r.to));
	}
	renames_.push_back(Rename{std::string(from), std::string(to)});
	return true;
}

// The result refers to a held rename or to `name` itself, so it must not outlive either, nor be
// kept across a later add().
const std::string &SupplyMap::apply(const std::string &name)
{
	for (Rename &r : renames_)
		if (r.from == name) {
			// Renames do not chain: with A=B and B=C, A gives B, and that B is not checked against
			// the watched names.
			r.used = true;
			return r.to;
		}
	if (!module_watches(name))
		unwatched_.insert(name);
	return name;
}

std::vector<std::string> SupplyMap::unwatched() const
{
	return {unwatched_.begin(), unwatched_.end()};
}

std::vector<std::string> SupplyMap::unused() const
{
	std::vector<std::string> out;
	for (const Rename &r : renames_)
		if (!r.used)
			out.push_back(r.from + "=" + r.to);
	return out;
}

void warn_supplies(const SupplyMap &map, Diagnostics &diag, const std::string &file)
{
	// Enough names to recognise the capture's; a line, not a page.
	constexpr std::size_t kNamed = 5;
	const std::vector<std::string> names = map.unwatched();
	if (!names.empty()) {
		std::string list;
		for (std::size_t i = 0; i < names.size() && i < kNamed; ++i)
			list += (list.empty() ? "" : ", ") + excerpt(names[i]);
		// Seven names give five and "and 2 more"; suggest() below still sees all seven.
		if (names.size() > kNamed)
			list += " and " + std::to_string(names.size() - kNamed) + " more";
		diag.warn(file + ": supplies the module does not watch: " + list + " (rename one with --map " +
			  excerpt(suggest(names)) + ")");
	}
	for (const std::string &rename : map.unused())
		diag.warn("--map " + excerpt(rename) + " matched no supply of " + file);
}

} // namespace qe::sim
