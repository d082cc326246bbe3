// udev captures (see qe_sim/udev.h): a first pass over the capture finds its
// format, and which side of a monitor capture replays; the format's reader
// then gives the steps.
#include <qe_sim/udev.h>

#include "uevent_reader.h"

namespace qe::sim {

UdevSource::UdevSource(std::istream &in, std::string name, SupplyMap map, Diagnostics &diag)
    : name_(std::move(name)), diag_(diag)
{
	bool any_kernel = false, any_udev = false, any_map = false, any_name = false;
	std::string line;
	std::size_t n = 0;
	while (read_line(in, line, n, name_)) {
		// A header is tested first, and a damaged one still counts, so the monitor reader is
		// chosen and fails on it instead of the capture passing for another format.
		if (auto h = parse_udev_header(line)) {
			(h->kernel ? any_kernel : any_udev) = true;
		} else if (holds_uevent_map(line)) {
			any_map = true;
		} else if (starts_dump_supply(line)) {
			any_name = true;
		}
	}
	if (in.bad())
		throw InputError(name_, n, "read error");
	// Monitor outranks the other formats because --property blocks carry POWER_SUPPLY_NAME= lines
	// too, which alone would mean a dump.
	if (any_kernel || any_udev) {
		format_ = Format::kMonitor;
	} else if (any_map) {
		format_ = Format::kMap;
	} else if (any_name) {
		format_ = Format::kDump;
	} else {
		throw InputError(
			name_, n,
			"not a udevadm monitor capture, uevent dump or uevent={...} map: no KERNEL[...] or UDEV [...] "
			"header, POWER_SUPPLY_NAME= line or uevent={ map found");
	}
	// The first pass ran to the end and left the stream failed; seekg would do nothing without
	// this clear.
	in.clear();
	in.seekg(0);
	if (!in)
		throw InputError(name_, 0, "cannot read the capture a second time (not a regular file)");
	switch (format_) {
	case Format::kMonitor:
		// One KERNEL header anywhere selects the KERNEL side; UDEV blocks replay only when the
		// capture has no KERNEL header.
		reader_ = make_monitor_reader(in, name_, std::move(map), any_kernel);
		break;
	case Format::kDump:
		reader_ = make_dump_reader(in, name_, std::move(map));
		break;
	case Format::kMap:
		reader_ = make_map_reader(in, name_, std::move(map));
		break;
	}
}

UdevSource::~UdevSource() = default;

bool UdevSource::next(Step &step)
{
	return reader_->next(step);
}

ReadCounts UdevSource::counts() const
{
	return reader_->counts();
}

} // namespace qe::sim
