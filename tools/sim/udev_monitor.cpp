// udevadm monitor captures: "KERNEL[...]" and "UDEV  [...]" header lines,
// each opening a block, with or without --property lines below it; one side
// is replayed, the other read past.
#include "uevent_reader.h"

#include <qe_sim/capture_clock.h>
#include <qe_sim/text.h>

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
	std::size_t i = 0;
	while (i < line.size() &&
	       (line[i] == ' ' || line[i] == '\t' || std::ispunct(static_cast<unsigned char>(line[i]))))
		++i;
	line.remove_prefix(i);
	UdevHeader h;
	if (line.starts_with("KERNEL")) {
		h.kernel = true;
		line.remove_prefix(6);
	} else if (line.starts_with("UDEV")) {
		line.remove_prefix(4);
	} else {
		return std::nullopt;
	}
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
	const std::size_t a_end = rest.find_first_of(kSpace);
	if (a_end == std::string_view::npos)
		return damaged(h, "udev header without an action and a device path");
	rest = trim(rest.substr(a_end));
	const std::size_t p_end = rest.find_first_of(kSpace);
	h.devpath = std::string(rest.substr(0, p_end));
	if (p_end != std::string_view::npos) {
		const std::string_view sub = trim(rest.substr(p_end));
		if (sub.size() >= 2 && sub.front() == '(' && sub.back() == ')')
			h.subsystem = std::string(sub.substr(1, sub.size() - 2));
	}
	return h;
}

namespace {

class MonitorReader : public UeventReader {
public:
	MonitorReader(std::istream &in, std::string name, SupplyMap map, bool replay_kernel)
	    : UeventReader(in, std::move(name), std::move(map)), replay_kernel_(replay_kernel)
	{
	}
	bool next(Step &step) override;

private:
	bool replay_kernel_;
	UeventBlock block_;
};

bool MonitorReader::next(Step &step)
{
	while (true) {
		if (!pull())
			return finish(block_, step);
		if (auto h = parse_udev_header(line())) {
			if (!h->damage.empty())
				fail(h->damage);
			if (block_.open) {
				push_back(); // this header opens the next block
				if (finish(block_, step))
					return true;
				continue;
			}
			block_ = UeventBlock{};
			block_.open = true;
			// Blocks of other subsystems, and of the side not replayed, are
			// read past without looking at their properties.
			block_.wanted = h->kernel == replay_kernel_ &&
					(h->subsystem.empty() || h->subsystem == "power_supply");
			block_.line = line_no();
			block_.header_subsystem = h->subsystem;
			block_.devpath = h->devpath;
			if (block_.wanted)
				block_.time_ns = block_time(h->stamp);
			continue;
		}
		const std::string_view text = trim(line());
		if (text.empty()) {
			if (finish(block_, step))
				return true;
			continue;
		}
		std::string_view key, value;
		if (block_.open && block_.wanted && split_uevent_line(text, key, value))
			take_property(key, value, block_);
	}
}

} // namespace

std::unique_ptr<UeventReader> make_monitor_reader(std::istream &in, std::string name, SupplyMap map, bool replay_kernel)
{
	return std::make_unique<MonitorReader>(in, std::move(name), std::move(map), replay_kernel);
}

} // namespace qe::sim
