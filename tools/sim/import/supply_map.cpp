// SPDX-License-Identifier: GPL-2.0-only
// --map OLD=NEW: the renames of a capture's supplies (see supply_map.h).
#include <sim/import/supply_map.h>

#include <sim/replay/text.h>

#include <qe_dfs_vocab.h>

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

// What a power-supply type (the kernel's POWER_SUPPLY_TYPE texts) makes a
// supply to the module: its battery, its charger input, or neither.
enum class Role { kUnknown, kBattery, kCharger };

Role role_of_type(std::string_view type)
{
	if (iequals(type, "Battery"))
		return Role::kBattery;
	// USB, USB_DCP, USB_CDP, USB_ACA, USB_C, USB_PD, USB_PD_DRP, USB_HVDCP...
	if (type.size() >= 3 && iequals(type.substr(0, 3), "USB"))
		return Role::kCharger;
	for (std::string_view charger : {"Mains", "Wireless", "BrickID"})
		if (iequals(type, charger))
			return Role::kCharger;
	return Role::kUnknown; // Unknown, UPS, none given
}

// The rename that most likely makes the module see one of `names`: a
// battery to "battery", a charger to "usb", by the type the capture gave a
// supply, else by its name.  A supply whose type says what it is never
// goes by what its name suggests.
std::string suggest(const SupplyMap &map, const std::vector<std::string> &names)
{
	const auto role = [&](const std::string &n) { return role_of_type(map.type_of(n)); };
	const auto untyped = [&](const std::string &n) { return role(n) == Role::kUnknown; };
	for (const std::string &n : names)
		if (role(n) == Role::kBattery)
			return n + "=" QE_DFS_PSY_BATTERY;
	for (const std::string &n : names)
		if (untyped(n) && contains_ci(n, "bat"))
			return n + "=" QE_DFS_PSY_BATTERY;
	for (const std::string &n : names)
		if (role(n) == Role::kCharger)
			return n + "=" QE_DFS_PSY_USB;
	for (const std::string &n : names)
		for (std::string_view part : {"ac", "usb", "chg", "charg", "adapter", "mains"})
			if (untyped(n) && contains_ci(n, part))
				return n + "=" QE_DFS_PSY_USB;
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

const std::string &SupplyMap::apply(const std::string &name, std::string_view type)
{
	for (Rename &r : renames_)
		if (r.from == name) {
			r.used = true;
			return r.to;
		}
	if (!module_watches(name)) {
		std::string &noted = unwatched_[name];
		if (!type.empty() && noted != type)
			noted.assign(type);
	}
	return name;
}

std::vector<std::string> SupplyMap::unwatched() const
{
	std::vector<std::string> names;
	for (const auto &[name, type] : unwatched_)
		names.push_back(name);
	return names;
}

std::string_view SupplyMap::type_of(const std::string &name) const
{
	const auto it = unwatched_.find(name);
	return it == unwatched_.end() ? std::string_view() : std::string_view(it->second);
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
		if (names.size() > kNamed)
			list += " and " + std::to_string(names.size() - kNamed) + " more";
		diag.warn(file + ": supplies the module does not watch: " + list + " (rename one with --map " +
			  excerpt(suggest(map, names)) + ")");
	}
	for (const std::string &rename : map.unused())
		diag.warn("--map " + excerpt(rename) + " matched no supply of " + file);
}

} // namespace qe::sim
