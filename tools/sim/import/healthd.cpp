// SPDX-License-Identifier: GPL-2.0-only
// The health daemon's battery lines (see healthd.h): finding them in a log,
// the reader's way through its lines and a bug report's sections, and the
// steps each reading gives; a battery line itself is read in
// healthd_battery.cpp.
#include <sim/import/healthd.h>

#include <sim/replay/text.h>

#include <vector>

namespace qe::sim {

namespace {

bool battery_word_at(std::string_view rest)
{
	return rest.starts_with("battery") && (rest.size() == 7 || rest[7] == ' ' || rest[7] == '\t');
}

// The times the reader knows, for the message that refuses a capture
// whose battery lines carry none.
constexpr const char *kNoCaptureTimeText =
	"battery line carries no time the reader can read, nor does any other: nothing is replayed on a "
	"time made up (times read: a kernel log's \"[  12.345678]\" (with or without \"<6>\"), "
	"/dev/kmsg records (\"6,1234,12345678,-;\"), dmesg -T and --time-format iso, journalctl -k "
	"(short, short-precise, short-iso, short-monotonic), and logcat's threadtime, time, long, and "
	"-v year, usec, nsec, epoch, monotonic, uid, zone, UTC and color; logcat -v brief and -v tag "
	"and dmesg -t print none)";

} // namespace

std::size_t find_healthd_battery(std::string_view line)
{
	std::size_t pos = 0;
	while ((pos = line.find("healthd", pos)) != std::string_view::npos) {
		std::size_t i = pos + 7;
		pos = i;
		while (i < line.size() && line[i] == ' ')
			++i;
		// logcat -v time and -v brief: "W/healthd(  324): battery"
		if (i < line.size() && line[i] == '(') {
			std::size_t j = i + 1;
			while (j < line.size() && (line[j] == ' ' || is_digit(line[j])))
				++j;
			if (j >= line.size() || line[j] != ')')
				continue;
			i = j + 1;
		}
		if (i >= line.size() || line[i] != ':')
			continue;
		++i;
		while (i < line.size() && line[i] == ' ')
			++i;
		if (battery_word_at(line.substr(i)))
			return i + 7;
	}
	return std::string_view::npos;
}

HealthdSource::HealthdSource(std::istream &in, std::string name, SupplyMap map, Diagnostics &diag)
    : input_(in, std::move(name)), map_(std::move(map)), diag_(diag)
{
	input_.on_overlong([this](std::size_t line, const std::string &why) { damaged(line, why); });
}

bool HealthdSource::next(Step &step)
{
	while (queue_size_ == 0) {
		if (report_ && report_next_ != kNotMerged) {
			if (report_next_ < report_replay_.size()) {
				replay_report_entry(report_replay_[report_next_++]);
				continue;
			}
		} else if (input_.pull()) {
			take_line(input_.line());
			continue;
		} else if (report_) {
			merge_report();
			continue;
		}
		if (!ended_) {
			ended_ = true;
			end();
		}
		return false;
	}
	// The slot takes the caller's old step, and its storage, in return.
	step.swap(queue_[queue_head_]);
	if (++queue_head_ == queue_.size())
		queue_head_ = 0;
	--queue_size_;
	return true;
}

Step &HealthdSource::queue_slot()
{
	std::size_t at = queue_head_ + queue_size_++;
	if (at >= queue_.size())
		at -= queue_.size();
	Step &slot = queue_[at];
	slot.reset();
	return slot;
}

void HealthdSource::end()
{
	if (!untimed_.empty()) {
		if (replayed_ == 0)
			input_.fail_at(untimed_.front(), kNoCaptureTimeText);
		skip_untimed();
	}
	if (!any_battery_line_)
		input_.fail_nothing(
			"no battery line of the health daemon (\"healthd: battery l=...\") in the file (for a "
			"udevadm monitor capture, uevent dump or uevent={...} map use --udev, and --map OLD=NEW "
			"to rename its supplies)",
			"no battery line of the health daemon");
	if (replayed_ == 0 && !any_none_)
		input_.fail_nothing("nothing to replay: every battery line of the health daemon was damaged (" +
					    count_of(skipped_, "line") + " skipped)",
				    "every battery line damaged");
	odd_.tell(diag_, input_.name());
	warn_supplies(map_, diag_, input_.name());
}

void HealthdSource::damaged(std::size_t line, const std::string &why)
{
	diag_.skip_line(input_.name(), line, why);
	++skipped_;
}

void HealthdSource::warn(std::size_t line, const std::string &what)
{
	diag_.warn_at(input_.name(), line, what);
	if (line != last_warned_) {
		last_warned_ = line;
		++warned_;
	}
}

namespace {

// logcat -v color's escapes ("\x1b[38;5;196m", "\x1b[0m") taken out of
// `line` into *out, wherever they are.
void strip_escapes(std::string_view line, std::string *out)
{
	out->clear();
	for (std::size_t i = 0; i < line.size(); ++i) {
		if (line[i] != '\x1b') {
			out->push_back(line[i]);
			continue;
		}
		if (i + 1 < line.size() && line[i + 1] == '[') {
			// A control sequence: parameters, then one final byte.
			i += 2;
			while (i < line.size() && !(line[i] >= '@' && line[i] <= '~'))
				++i;
		} else if (i + 1 < line.size()) {
			++i; // an escape and the one byte after it
		}
	}
}

} // namespace

void HealthdSource::take_kmsg(const KmsgHeader &header)
{
	// A record missing between two (the kernel's buffer overran its
	// reader) is told; a number going back is a new boot or a log joined.
	if (kmsg_seq_ && header.seq > *kmsg_seq_ + 1) {
		const std::uint64_t lost = header.seq - *kmsg_seq_ - 1;
		diag_.warn_at(input_.name(), input_.line_no(),
			      (lost == 1 ? "/dev/kmsg record " + std::to_string(*kmsg_seq_ + 1) + " is"
					 : "/dev/kmsg records " + std::to_string(*kmsg_seq_ + 1) + " to " +
						   std::to_string(header.seq - 1) + " are") +
				      " not in the capture: " + count_of(lost, "line") + " lost");
	}
	kmsg_seq_ = header.seq;
}

void HealthdSource::take_line(std::string_view line)
{
	// logcat -v color starts each line with its colour (and ends it with
	// a reset that would stick to the last field).
	if (line.starts_with('\x1b')) [[unlikely]] {
		strip_escapes(line, &plain_);
		line = plain_;
	}
	if (!report_checked_ || (!report_ && !any_battery_line_ && line.starts_with("------ "))) [[unlikely]] {
		std::string_view name;
		if ((!report_checked_ && starts_bug_report(line)) || report_section_header(line, &name))
			report_ = std::make_unique<BugReport>();
		report_checked_ = true;
	}
	if (report_) {
		take_report_line(line);
		return;
	}
	if (const std::optional<KmsgHeader> kmsg = kmsg_header(line))
		take_kmsg(*kmsg);
	take_log_line(line);
}

void HealthdSource::take_report_line(std::string_view line)
{
	std::string_view name;
	if (line.starts_with("------ ") && report_section_header(line, &name)) {
		std::string note;
		report_->start_section(name, &note);
		long_ = LongFormat{};
		if (!note.empty())
			diag_.note_at(input_.name(), input_.line_no(), note);
		return;
	}
	const ReportSection kind = report_->section();
	if (kind == ReportSection::kKernel || kind == ReportSection::kLogcat)
		take_log_line(line);
}

void HealthdSource::merge_report()
{
	report_replay_ = report_->merge(diag_, input_.name());
	report_next_ = 0;
}

void HealthdSource::replay_report_entry(const BugReport::Replay &r)
{
	const BugReport::Entry &e = report_->entry(r.entry);
	LineTimes times = e.times;
	if (r.kernel_ns) {
		times.kernel_ns = r.kernel_ns;
		times.wall.reset();
	}
	std::string back;
	bool new_boot = false;
	const TimeNs t = clock_.on_line(times, &back, &new_boot);
	if (r.kernel_ns && e.times.wall)
		clock_.note_anchor(*e.times.wall, t); // timed by the kernel's clock, dated by the wall's
	std::vector<std::string> notes = e.notes;
	if (!back.empty())
		notes.push_back(back);
	odd_.check(e.reading, e.line, &notes);
	for (const std::string &note : notes)
		warn(e.line, note);
	emit(e.reading, t, e.line, new_boot);
}

void HealthdSource::take_log_line(std::string_view line)
{
	if (shows_leap_day(line))
		clock_.note_leap_day();
	if (long_.take(line, input_.line_no()))
		return;
	const std::size_t body_at = find_healthd_battery(line);
	if (body_at != std::string_view::npos) {
		take_battery(line.substr(body_at), line.substr(0, body_at), line, false);
		return;
	}
	// logcat -v long: the tag in the header, "battery l=..." below it.
	if (long_.in_message() && long_.tag() == "healthd") {
		const std::string_view text = trim(line);
		if (battery_word_at(text))
			take_battery(text.substr(7), {}, text, true);
	}
}

void HealthdSource::emit(const BatteryReading &r, TimeNs t, std::size_t at, bool new_boot)
{
	if (new_boot) {
		// The phone booted again: the module of the boot before is
		// unloaded, and a fresh one loaded, as the phone did.
		for (const StepKind kind : {StepKind::kUnload, StepKind::kLoad}) {
			Step &step = queue_slot();
			step.kind = kind;
			step.reboot = true;
			step.line = at;
			step.time_ns = t;
		}
	}
	const std::int32_t status = r.st - 1; // Android's numbering starts at 1
	const bool present = r.charger;

	Step &primary = queue_slot();
	primary.kind = StepKind::kSet;
	primary.line = at;
	primary.time_ns = t;
	primary.supply = supply(kPrimary);
	primary.props.push_back({Prop::kOnline, present ? 1 : 0});
	primary.props.push_back({Prop::kStatus, present ? status : 2});

	if (present != charger_present_) {
		charger_present_ = present;
		Step &usb = queue_slot();
		usb.kind = StepKind::kChange;
		usb.line = at;
		usb.time_ns = t;
		usb.supply = supply(kUsb);
		usb.props.push_back({Prop::kOnline, present ? 1 : 0});
	}

	Step &battery = queue_slot();
	battery.kind = StepKind::kChange;
	battery.line = at;
	battery.time_ns = t;
	battery.supply = supply(kBattery);
	battery.props.push_back({Prop::kCapacity, r.level});
	battery.props.push_back({Prop::kVoltageNow, r.mv * 1000});
	battery.props.push_back({Prop::kTemp, r.temp_dC});
	battery.props.push_back({Prop::kStatus, status});
	battery.props.push_back({Prop::kCycleCount, r.cycles});
	battery.current_ua = r.ua;
	++replayed_;
}

} // namespace qe::sim
