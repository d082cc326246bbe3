// --map OLD=NEW: the renames of a capture's supplies (see supply_map.h).
#include <sim/import/supply_map.h>

#include <sim/replay/text.h>

#include <core/qe_dfs_vocab.h>

#include <algorithm>
#include <cctype>

namespace qe::sim {

namespace {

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
	for (const std::string &n : names)
		if (contains_ci(n, "bat"))
			return n + "=" QE_DFS_PSY_BATTERY;
	for (const std::string &n : names)
		for (std::string_view part : {"ac", "usb", "chg", "charg", "adapter", "mains"})
			if (contains_ci(n, part))
				return n + "=" QE_DFS_PSY_USB;
	return names.front() + "=" QE_DFS_PSY_BATTERY;
}

} // namespace

bool module_watches(std::string_view supply)
{
	return std::find(std::begin(kWatched), std::end(kWatched), supply) != std::end(kWatched);
}

bool SupplyMap::add(std::string_view rename)
{
	const std::size_t eq = rename.find('=');
	if (eq == std::string_view::npos || eq == 0 || eq + 1 == rename.size() ||
	    rename.find('=', eq + 1) != std::string_view::npos ||
	    rename.find_first_of(kSpace) != std::string_view::npos || has_control_char(rename))
		return false;
	renames_.push_back(Rename{std::string(rename.substr(0, eq)), std::string(rename.substr(eq + 1))});
	return true;
}

const std::string &SupplyMap::apply(const std::string &name)
{
	for (Rename &r : renames_)
		if (r.from == name) {
			r.used = true;
			return r.to;
		}
	if (!module_watches(name) && std::find(unwatched_.begin(), unwatched_.end(), name) == unwatched_.end())
		unwatched_.push_back(name);
	return name;
}

std::vector<std::string> SupplyMap::unwatched() const
{
	std::vector<std::string> names = unwatched_;
	std::sort(names.begin(), names.end());
	return names;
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
	const std::vector<std::string> names = map.unwatched();
	if (!names.empty()) {
		std::string list;
		for (const std::string &n : names)
			list += (list.empty() ? "" : ", ") + printable(n);
		diag.warn(file + ": supplies the module does not watch: " + list + " (rename one with --map " +
			  printable(suggest(names)) + ")");
	}
	for (const std::string &rename : map.unused())
		diag.warn("--map " + printable(rename) + " matched no supply of " + file);
}

} // namespace qe::sim
