// SPDX-License-Identifier: GPL-2.0-only
// The end-of-run table (see summary.h): the module's log lines and
// records counted per event, and the table they make.
#include <sim/output/summary.h>

#include <sim/replay/text.h>

#include <qe_host/event_service.h>

#include <qe_dfs_vocab.h>

#include <algorithm>
#include <array>
#include <cstdio>

namespace qe::sim {

namespace {

// The first bytes of the lines Summary::on_log reads.
constexpr char kFirstBytes[] = {
	QE_DFS_LOG_RECEIVE_PREFIX[0], QE_DFS_LOG_NOT_READY[0],	      QE_DFS_LOG_EVENT_PREFIX[0],
	QE_DFS_LOG_START[0],	      QE_DFS_LOG_CONDITION_PREFIX[0], QE_DFS_LOG_NO_CONDITION_PREFIX[0],
	QE_DFS_LOG_DECIDE_PREFIX[0],
};
// Whether a line starting as the intake's can be nothing else read here.
constexpr bool kReceiveAlone =
	std::count(std::begin(kFirstBytes), std::end(kFirstBytes), QE_DFS_LOG_RECEIVE_PREFIX[0]) == 1;
constexpr auto kFirst = [] {
	std::array<bool, 256> first{};
	for (const char c : kFirstBytes)
		first[static_cast<unsigned char>(c)] = true;
	return first;
}();

constexpr const char *kLabels[kEventCount] = {
	"DEFAULT_TEXT",	    "pdAuthFail",	"noneStandartChg", "corrosionDischarge", "lpdDischarge",
	"CpIbusOcp",	    "CpIbatOcp",	"chgBattCycle",	   "SocNotFull",	 "fgI2cErr",
	"CpI2CErr",	    "BattLinkerAbsent", "BattAuthFail",	   "lpdDischargeReset",	 "NotChgInLowTemp",
	"NotChgInHighTemp", "TbatHot",		"TbatCold",
};

bool in_range(long n)
{
	return n >= 0 && n < kEventCount;
}

} // namespace

const char *event_label(int n)
{
	return n >= 0 && n < kEventCount ? kLabels[n] : "?";
}

std::optional<int> event_named(std::string_view name)
{
	std::string_view rest = name;
	if (const auto n = take_unsigned(&rest, kEventCount - 1); n && rest.empty() && !name.empty())
		return static_cast<int>(*n);
	for (int n = 0; n < kEventCount; ++n)
		if (name == kLabels[n])
			return n;
	return std::nullopt;
}

int record_event(const host::TeventRecord &record)
{
	if (!record.fields.empty())
		if (const auto *label = std::get_if<std::string>(&record.fields.front().value))
			for (int n = 1; n < kEventCount; ++n)
				if (*label == kLabels[n])
					return n;
	return -1;
}

std::string format_device_time(TimeNs t)
{
	char text[48];
	const bool negative = t < 0;
	const std::uint64_t mag = negative ? 0 - static_cast<std::uint64_t>(t) : static_cast<std::uint64_t>(t);
	const std::uint64_t frac = mag % kSecond;
	if (frac % 1000 == 0)
		std::snprintf(text, sizeof text, "%s%llu.%06llu s", negative ? "-" : "",
			      static_cast<unsigned long long>(mag / kSecond),
			      static_cast<unsigned long long>(frac / 1000));
	else
		std::snprintf(text, sizeof text, "%s%llu.%09llu s", negative ? "-" : "",
			      static_cast<unsigned long long>(mag / kSecond), static_cast<unsigned long long>(frac));
	return text;
}

std::string format_duration(TimeNs d)
{
	constexpr std::uint64_t kMinute = 60, kHour = 60 * kMinute, kDay = 24 * kHour;
	const std::uint64_t mag = d < 0 ? 0 : static_cast<std::uint64_t>(d);
	std::uint64_t secs = mag / kSecond;
	const TimeNs rest = static_cast<TimeNs>(mag % kSecond + (secs % kMinute) * kSecond);
	std::string out;
	// Once a larger unit is shown, every smaller one follows it.
	if (secs >= kDay)
		out += std::to_string(secs / kDay) + " d ";
	if (secs >= kHour)
		out += std::to_string(secs % kDay / kHour) + " h ";
	if (secs >= kMinute)
		out += std::to_string(secs % kHour / kMinute) + " min ";
	return out + format_device_time(rest);
}

void Summary::on_log(std::string_view text)
{
	// A refusal is the intake's very next line after its "Receive event".
	const long receiving = receiving_;
	receiving_ = -1;
	// Most lines are none of those read below (the watcher's, for one):
	// their first byte tells, here, before the reading of the others; the
	// watcher's "Receive power supply change" tells by its next bytes.
	if (text.empty() || !kFirst[static_cast<unsigned char>(text[0])])
		return;
	if (kReceiveAlone && text[0] == QE_DFS_LOG_RECEIVE_PREFIX[0] && !text.starts_with(QE_DFS_LOG_RECEIVE_PREFIX))
		return;
	read_intake_line(text, receiving);
}

void Summary::read_intake_line(std::string_view text, long receiving)
{
	std::string_view s = text;
	auto refuse = [&](long n) {
		if (in_range(n) && receiving == n)
			--rows_[n].accepted;
	};
	unsigned long long event = 0;
	long n = 0;
	if (take_prefix(&s, QE_DFS_LOG_RECEIVE_PREFIX) && take_number(&s, &event) &&
	    s.starts_with(QE_DFS_LOG_RECEIVE_FROM)) {
		if (event < kEventCount) {
			++rows_[event].raised;
			++rows_[event].accepted; // until a refusal follows
			receiving_ = static_cast<long>(event);
		} else {
			++out_of_range_;
			receiving_ = -2;
		}
		return;
	}
	if (kReceiveAlone && text[0] == QE_DFS_LOG_RECEIVE_PREFIX[0])
		return; // the watcher's "Receive power supply change" lines
	s = text;
	if (s == QE_DFS_LOG_NOT_READY) {
		refuse(receiving);
		return;
	}
	if (take_prefix(&s, QE_DFS_LOG_EVENT_PREFIX) && take_number(&s, &event)) {
		if (s == QE_DFS_LOG_DISABLED_END && event < kEventCount) {
			refuse(static_cast<long>(event));
			rows_[event].off = true;
		}
		return; // " from:... error!": out of range, never accepted
	}
	s = text;
	if (s == QE_DFS_LOG_START) {
		// Start-up and the plug-out reset: every event enabled again.
		for (Row &row : rows_)
			row.off = false;
		return;
	}
	if (take_prefix(&s, QE_DFS_LOG_CONDITION_PREFIX) && take_number(&s, &n) && in_range(n) &&
	    take_prefix(&s, QE_DFS_LOG_CONDITION_MID)) {
		Condition c;
		c.seen = take_number(&s, &c.first) && take_prefix(&s, " ") && take_number(&s, &c.first_always) &&
			 take_prefix(&s, " ") && take_number(&s, &c.online_only) && take_prefix(&s, " ") &&
			 take_number(&s, &c.max_times) && take_prefix(&s, " ") && take_number(&s, &c.times);
		conds_[n] = c;
		return;
	}
	s = text;
	if (take_prefix(&s, QE_DFS_LOG_NO_CONDITION_PREFIX) && take_number(&s, &n) && in_range(n)) {
		rows_[n].off = true;
		conds_[n] = Condition{};
		return;
	}
	s = text;
	if (take_prefix(&s, QE_DFS_LOG_DECIDE_PREFIX) && take_number(&s, &n) && in_range(n) &&
	    take_prefix(&s, QE_DFS_LOG_MET_MID)) {
		long met = 0;
		if (!take_number(&s, &met))
			return;
		if (met)
			++rows_[n].admitted;
		const Condition c = conds_[n];
		conds_[n] = Condition{};
		if (!c.seen)
			return;
		// The gate's count after this decision, from its own policy
		// columns; a first-time admission may count one more while the
		// charger is online, which the log does not show, so it is left out.
		long times = c.times;
		const bool first_time = c.first_always && c.first;
		if (!first_time && c.online_only)
			times += met ? 1 : 0;
		else if (!first_time && n != 7)
			times += 1;
		if (times >= c.max_times)
			rows_[n].off = true;
		return;
	}
}

void Summary::on_record(const host::TeventRecord &record)
{
	++records_;
	const int n = record_event(record);
	if (n < 0) {
		++unattributed_uploads_;
		return;
	}
	if (rows_[n].uploaded++ == 0)
		rows_[n].code = record.code;
}

std::string Summary::render() const
{
	std::string out;
	char line[160];
	std::snprintf(line, sizeof line, "%5s  %-18s %8s %8s %8s %8s  %s\n", "event", "label", "raised", "accepted",
		      "admitted", "uploaded", "off");
	out += line;
	for (int n = 0; n < kEventCount; ++n) {
		const Row &r = rows_[n];
		std::snprintf(line, sizeof line, "%5d  %-18s %8llu %8llu %8llu %8llu  %s\n", n, kLabels[n],
			      static_cast<unsigned long long>(r.raised), static_cast<unsigned long long>(r.accepted),
			      static_cast<unsigned long long>(r.admitted), static_cast<unsigned long long>(r.uploaded),
			      r.off ? "yes" : "no");
		out += line;
	}
	if (out_of_range_ != 0) {
		std::snprintf(line, sizeof line, "%5s  %-18s %8llu %8d %8d %8d  %s\n", ">=18", "(out of range)",
			      static_cast<unsigned long long>(out_of_range_), 0, 0, 0, "-");
		out += line;
	}
	if (unattributed_uploads_ != 0) {
		std::snprintf(line, sizeof line, "records of no known event: %llu\n",
			      static_cast<unsigned long long>(unattributed_uploads_));
		out += line;
	}
	// A run that uploaded nothing says where the events stopped.
	if (records_ == 0) {
		const Totals t = totals();
		if (t.raised == 0)
			out += "nothing uploaded: no event was raised\n";
		else if (t.admitted == 0)
			out += "nothing uploaded: " + count_of(t.raised, "event") + " raised, none admitted\n";
		else
			out += "nothing uploaded: " + count_of(t.admitted, "event") +
			       " admitted, the event service took none\n";
	}
	std::snprintf(line, sizeof line, "lines: %llu read, %llu replayed, %llu skipped",
		      static_cast<unsigned long long>(counts_.lines_read),
		      static_cast<unsigned long long>(counts_.lines_replayed),
		      static_cast<unsigned long long>(counts_.lines_skipped));
	out += line;
	if (counts_.lines_warned != 0)
		out += ", " + std::to_string(counts_.lines_warned) +
		       (counts_.lines_warned == 1 ? " with a warning" : " with warnings");
	out += '\n';
	if (!sources_.empty())
		out += "readings: " + sources_ + "\n";
	if (any_step_)
		out += "device time: " + format_device_time(first_ns_) + " to " + format_device_time(last_ns_) + " (" +
		       format_duration(last_ns_ - first_ns_) + ")\n";
	else
		out += "device time: none\n";
	if (reboots_ != 0)
		out += "boots: " + std::to_string(boots()) + "\n";
	return out;
}

Summary::Totals Summary::totals() const
{
	Totals t;
	t.raised = out_of_range_;
	for (const Row &r : rows_) {
		t.raised += r.raised;
		t.admitted += r.admitted;
		t.uploaded += r.uploaded;
	}
	t.records = records_;
	return t;
}

} // namespace qe::sim
