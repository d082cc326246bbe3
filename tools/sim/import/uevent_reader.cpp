// SPDX-License-Identifier: GPL-2.0-only
// What the three udev formats share (see uevent_reader.h): uevent
// properties, block times, damaged blocks, blocks as change steps.
#include "uevent_reader.h"

#include <sim/replay/text.h>

#include <array>

namespace qe::sim {

namespace {

// The uevent keys of the properties: "POWER_SUPPLY_" and the property's
// sysfs name in capitals, as the kernel's power-supply class writes them;
// made from kPropNames when this is compiled.
struct UeventKey {
	// The prefix takes 13 characters, leaving 19 for the property name. A longer name would index
	// past the array while the table is evaluated at compile time, so the build stops. No
	// terminating NUL is needed because key() goes by size.
	char text[32] = {};
	std::size_t size = 0;
	Prop prop = Prop::kStatus;

	std::string_view key() const { return {text, size}; }
};
constexpr auto kUeventKeys = [] {
	std::array<UeventKey, std::size(kPropNames)> keys{};
	for (std::size_t i = 0; i < keys.size(); ++i) {
		UeventKey &k = keys[i];
		for (const char c : std::string_view("POWER_SUPPLY_"))
			k.text[k.size++] = c;
		for (const char c : kPropNames[i].name)
			k.text[k.size++] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
		k.prop = kPropNames[i].prop;
	}
	return keys;
}();

std::optional<Prop> uevent_prop(std::string_view key)
{
	for (const UeventKey &k : kUeventKeys)
		if (key == k.key())
			return k.prop;
	return std::nullopt;
}

// An optional sign, then digits only: an integer, whatever its size.
bool is_integer(std::string_view text)
{
	if (text.starts_with('+') || text.starts_with('-'))
		text.remove_prefix(1);
	// The digit run is taken off the front, so the last test sees what follows it: "-12" leaves
	// nothing and passes, "12a" leaves "a" and fails, as does a lone sign.
	return !text.empty() && take_digit_run(&text).size() != 0 && text.empty();
}

// Trailing slashes go first, so "/devices/x/ACAD/" gives "ACAD"; a path of slashes alone gives an
// empty name, which finish() treats as damage.
std::string last_path_part(std::string_view path)
{
	while (!path.empty() && path.back() == '/')
		path.remove_suffix(1);
	const std::size_t slash = path.rfind('/');
	return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

} // namespace

bool split_uevent_line(std::string_view line, std::string_view &key, std::string_view &value)
{
	return split_assignment(line, key, value) && is_key(key);
}

// True means the key was recognised, even when its value damaged the block. Text fields are
// overwritten, so a later ACTION or DEVPATH line replaces what a monitor header gave.
bool UeventReader::take_property(std::string_view key, std::string_view value, UeventBlock &block)
{
	if (key == "ACTION") {
		block.action.assign(trim(value));
		return true;
	}
	if (key == "SUBSYSTEM") {
		block.subsystem.assign(value);
		return true;
	}
	if (key == "DEVPATH") {
		block.devpath.assign(value);
		return true;
	}
	if (key == "POWER_SUPPLY_NAME") {
		block.supply.assign(supply_name(value));
		return true;
	}
	if (key == "POWER_SUPPLY_TYPE") {
		block.type.assign(trim(value));
		return true;
	}
	if (key == "POWER_SUPPLY_CURRENT_NOW") {
		// For the report only: one that does not read is told, and the
		// block still replays.
		block.current_ua = parse_s32(trim(value));
		if (!block.current_ua) {
			diag_.warn_at(in_.name(), in_.line_no(),
				      "bad value " + quote(value) + " for " + std::string(key) +
					      ": want a 32-bit signed integer; the current is not drawn, the block "
					      "is replayed");
			++warned_;
		}
		return true;
	}
	const std::optional<Prop> prop = uevent_prop(key);
	if (!prop)
		return false;
	std::optional<std::int32_t> v = parse_s32(trim(value));
	if (!v && *prop == Prop::kStatus)
		v = status_from_name(trim(value));
	if (!v) {
		// Only the message depends on this: 2147483648 is an integer that does not fit, so it gets
		// the range text, for a status too.
		if (is_integer(trim(value)))
			damage("bad value " + quote(value) + " for " + std::string(key) +
				       ": out of range for a 32-bit signed integer (-2147483648 to "
				       "2147483647)",
			       &block);
		else if (*prop == Prop::kStatus)
			damage("bad value " + quote(value) + " for " + std::string(key) +
				       ": want Unknown, Charging, Discharging, Not charging, Full or an "
				       "integer",
			       &block);
		else
			damage("bad value " + quote(value) + " for " + std::string(key) +
				       ": want a 32-bit signed integer",
			       &block);
		return true;
	}
	// Appended in capture order, without looking for an earlier value of the same property.
	block.props.push_back(PropValue{*prop, v});
	return true;
}

bool UeventReader::finish(UeventBlock &block, Step &step)
{
	const bool was_open = block.open;
	// Closed before any early return: readers push the next block's first line back and read it
	// again, and a block still open would make them push it back forever.
	block.open = false;
	if (!was_open || !block.wanted || block.damaged)
		return false;
	// The header's subsystem wins over a SUBSYSTEM line. A monitor block that has neither is
	// dropped here without a warning.
	const std::string &subsystem = !block.header_subsystem.empty() ? block.header_subsystem : block.subsystem;
	if (subsystem != "power_supply")
		return false;
	// Without property lines only the header's path names the supply, so ".../ACAD" becomes
	// "ACAD". The path has not been through supply_name(), hence the check that follows.
	std::string supply = !block.supply.empty() ? block.supply : last_path_part(block.devpath);
	if (has_control_char(supply))
		in_.fail_at(block.line,
			    "supply name " + quote(supply) + " (from the device path) holds a control character");
	if (supply.empty()) {
		damage_at(block.line, "power_supply block without POWER_SUPPLY_NAME or device path", &block);
		return false;
	}
	std::string back;
	// The clock is asked only after every rejection above, so a dropped block neither moves the
	// time nor marks a new boot.
	const TimeNs t = clock_.on_line(block.times, &back, &new_boot_);
	if (!back.empty()) {
		diag_.warn_at(in_.name(), block.line, back);
		++warned_;
	}
	step.reset();
	step.kind = block.action == "remove" ? StepKind::kRemove : StepKind::kChange;
	step.line = block.line;
	step.time_ns = t;
	// Renaming this late means that only replayed blocks count as using a rename or as showing an
	// unwatched supply.
	step.supply = map_.apply(supply, block.type);
	// Swapped, not moved: the block keeps the step's emptied storage for its
	// next properties.
	if (step.kind == StepKind::kChange) {
		step.props.swap(block.props);
		step.current_ua = block.current_ua;
	}
	++replayed_blocks_;
	replayed_lines_ += block.lines;
	return true;
}

std::string_view UeventReader::supply_name(std::string_view value) const
{
	if (has_control_char(value))
		in_.fail("supply name " + quote(value) + " holds a control character");
	return value;
}

void UeventReader::damage(const std::string &why, UeventBlock *block)
{
	damage_at(in_.line_no(), why, block);
}

void UeventReader::damage_at(std::size_t line, const std::string &why, UeventBlock *block)
{
	diag_.skip_line(in_.name(), line, why);
	++skipped_;
	if (block) {
		// The mark lasts until the block's reset(), and finish() gives no step for it. With no
		// block, as for a dump's stray property, only the line is lost.
		block->damaged = true;
		block->props.clear();
	}
}

} // namespace qe::sim
