// SPDX-License-Identifier: GPL-2.0-only
// udevadm monitor captures: "KERNEL[...]" and "UDEV  [...]" header lines,
// each opening a block, with or without --property lines below it; the
// KERNEL side is replayed, the UDEV side only until a KERNEL header shows.
#include "uevent_reader.h"

#include <sim/import/capture_clock.h>
#include <sim/replay/text.h>

#include <cctype>

namespace qe::sim {

// "KERNEL[5905.564769] change   /devices/.../ACAD (power_supply)" or
// "UDEV  [...] ...".  Stray punctuation before the tag is tolerated.  A tag
// followed by '[' is a header: when the rest does not read, it comes back
// with its damage described, so that a block is never silently lost.
std::optional<UdevHeader> parse_udev_header(std::string_view line)
{
	const auto damaged = [](UdevHeader h, std::string why) {
		h.damage = std::move(why);
		return std::optional<UdevHeader>(std::move(h));
	};
	// A property line ("ACTION=change") is told by its first letter.
	if (!line.empty() && line[0] >= 'A' && line[0] <= 'Z' && line[0] != 'K' && line[0] != 'U')
		return std::nullopt;
	std::size_t i = 0;
	while (i < line.size() &&
	       (line[i] == ' ' || line[i] == '\t' || std::ispunct(static_cast<unsigned char>(line[i]))))
		++i;
	line.remove_prefix(i);
	// Most lines of a capture are no header: told before a header is built.
	const bool kernel = line.starts_with("KERNEL");
	if (!kernel && !line.starts_with("UDEV"))
		return std::nullopt;
	line.remove_prefix(kernel ? 6 : 4);
	UdevHeader h;
	h.kernel = kernel;
	const std::size_t open = line.find_first_not_of(' ');
	if (open == std::string_view::npos || line[open] != '[')
		return std::nullopt;
	const std::size_t close = line.find(']', open);
	if (close == std::string_view::npos)
		return damaged(h, "udev header without the ']' after its timestamp");
	const std::string_view stamp_text = trim(line.substr(open + 1, close - open - 1));
	const auto stamp = parse_seconds(stamp_text);
	if (!stamp) {
		if (looks_like_seconds(stamp_text))
			return damaged(h, "udev header timestamp " + quote(stamp_text) + past_range_text());
		return damaged(h,
			       "bad udev header timestamp " + quote(stamp_text) + ": want seconds, e.g. 5905.564769");
	}
	h.stamp = *stamp;
	std::string_view rest = trim(line.substr(close + 1));
	// action, device path, "(subsystem)"
	const std::size_t a_end = find_space(rest);
	if (a_end == std::string_view::npos)
		return damaged(h, "udev header without an action and a device path");
	h.action = rest.substr(0, a_end);
	rest = trim(rest.substr(a_end));
	const std::size_t p_end = find_space(rest);
	h.devpath = rest.substr(0, p_end);
	if (p_end != std::string_view::npos) {
		const std::string_view sub = trim(rest.substr(p_end));
		if (sub.size() >= 2 && sub.front() == '(' && sub.back() == ')')
			h.subsystem = sub.substr(1, sub.size() - 2);
	}
	return h;
}

namespace {

class MonitorReader : public UeventReader {
public:
	using UeventReader::UeventReader;
	bool next(Step &step) override;

private:
	UeventBlock *open_block() override { return block_.open ? &block_ : nullptr; }
	bool kernel_seen_ = false;
	UeventBlock block_;
};

bool MonitorReader::next(Step &step)
{
	while (true) {
		if (!in_.pull())
			return finish(block_, step);
		if (auto h = parse_udev_header(in_.line())) {
			if (block_.open) {
				in_.push_back(); // this header opens the next block
				if (finish(block_, step))
					return true;
				continue;
			}
			kernel_seen_ = kernel_seen_ || h->kernel;
			block_.reset();
			block_.open = true;
			block_.line = in_.line_no();
			if (!h->damage.empty()) {
				damage(h->damage, &block_); // the block is read past
				continue;
			}
			// The module hears the kernel's event: the UDEV side replays only
			// where the capture shows no KERNEL side (udevadm monitor --udev).
			// Blocks of other subsystems, and of the side not replayed, are
			// read past without looking at their properties.
			block_.wanted = (h->kernel || !kernel_seen_) &&
					(h->subsystem.empty() || h->subsystem == "power_supply");
			block_.lines = 1;
			block_.times.kernel_ns = h->stamp;
			block_.header_subsystem.assign(h->subsystem);
			block_.devpath.assign(h->devpath);
			block_.action.assign(h->action);
			continue;
		}
		const std::string_view text = trim(in_.line());
		if (text.empty()) {
			if (finish(block_, step))
				return true;
			continue;
		}
		// A key the block takes is a key: only the others are checked.
		std::string_view key, value;
		if (block_.open && block_.wanted && !block_.damaged && split_assignment(text, key, value) &&
		    (take_property(key, value, block_) || is_key(key)))
			++block_.lines;
	}
}

} // namespace

std::unique_ptr<UeventReader> make_monitor_reader(InputLines &in, SupplyMap &map, Diagnostics &diag)
{
	return std::make_unique<MonitorReader>(in, map, diag);
}

} // namespace qe::sim
