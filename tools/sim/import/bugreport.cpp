// SPDX-License-Identifier: GPL-2.0-only
// A bug report's sections and the merge of their readings (see bugreport.h).
#include <sim/import/bugreport.h>

#include <sim/replay/text.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <unordered_map>

namespace qe::sim {

bool starts_bug_report(std::string_view line)
{
	return line.starts_with("== dumpstate: ") ||
	       (line.size() >= 20 && line.find_first_not_of('=') == std::string_view::npos);
}

bool report_section_header(std::string_view line, std::string_view *name)
{
	constexpr std::string_view kRule = "------ ", kEnd = " ------";
	if (line.size() < kRule.size() + kEnd.size() + 1 || !line.starts_with(kRule) || !line.ends_with(kEnd))
		return false;
	const std::string_view inner = trim(line.substr(kRule.size(), line.size() - kRule.size() - kEnd.size()));
	*name = inner.find(" was the duration of '") != std::string_view::npos ? std::string_view{} : inner;
	return true;
}

namespace {

// a - b, or nothing where the difference passes what a time can hold (the
// times of a damaged or hostile capture can lie at either end of the range).
std::optional<TimeNs> time_diff(TimeNs a, TimeNs b)
{
	TimeNs d;
	if (__builtin_sub_overflow(a, b, &d))
		return std::nullopt;
	return d;
}

bool contains(std::string_view text, std::string_view what)
{
	return text.find(what) != std::string_view::npos;
}

} // namespace

ReportSection report_section_kind(std::string_view name)
{
	// A previous boot's log: "LAST KMSG (/proc/last_kmsg)", the pstore
	// console, ramoops, "LAST LOGCAT".
	if (name.starts_with("LAST ") || contains(name, "last_kmsg") || contains(name, "pstore") ||
	    contains(name, "ramoops"))
		return ReportSection::kPrevious;
	if (contains(name, "KERNEL LOG") || contains(name, "dmesg"))
		return ReportSection::kKernel;
	if (contains(name, "logcat"))
		return ReportSection::kLogcat;
	return ReportSection::kOther;
}

void BugReport::start_section(std::string_view name, std::string *note)
{
	const ReportSection kind = name.empty() ? ReportSection::kOther : report_section_kind(name);
	sections_.push_back({std::string(name), kind, 0});
	if (kind == ReportSection::kPrevious)
		*note = "section " + quote(name) + " is a previous boot's log: not replayed with this boot's";
}

void BugReport::add(Entry entry)
{
	entries_.push_back(std::move(entry));
}

std::vector<BugReport::Replay> BugReport::merge(Diagnostics &diag, const std::string &file)
{
	std::vector<Replay> out;
	// The kernel log's readings, on the device's own clock, and the logcat
	// sections' on the wall clock (placed on one axis in file order) or on
	// the kernel's (-v monotonic, a kernel stamp in the message).
	std::vector<std::size_t> kernel, wall;
	std::vector<TimeNs> axis(entries_.size(), 0);
	LineClock placing;
	bool kernel_in_order = true;
	for (std::size_t i = 0; i < entries_.size(); ++i) {
		const Entry &e = entries_[i];
		if (e.times.kernel_ns) {
			if (!kernel.empty() && *e.times.kernel_ns < axis[kernel.back()])
				kernel_in_order = false;
			axis[i] = *e.times.kernel_ns;
			kernel.push_back(i);
		} else if (e.times.wall) {
			axis[i] = placing.place(*e.times.wall);
			wall.push_back(i);
		}
	}
	const auto replay_kernel = [&](std::size_t i) { out.push_back({i, axis[i]}); };
	std::uint64_t dropped_same = 0, not_aligned = 0, before_boot = 0;

	if (kernel.empty()) {
		// Only a wall clock: the readings in its order, on their own times.
		std::stable_sort(wall.begin(), wall.end(),
				 [&](std::size_t a, std::size_t b) { return axis[a] < axis[b]; });
		for (const std::size_t i : wall)
			out.push_back({i, std::nullopt});
	} else {
		// The kernel log's readings by text, at their times in order.
		std::unordered_map<std::string_view, std::vector<TimeNs>> kernel_at;
		for (const std::size_t i : kernel)
			kernel_at[entries_[i].text].push_back(axis[i]);
		for (auto &[text, times] : kernel_at)
			std::sort(times.begin(), times.end());
		const auto has_near = [&](std::string_view text, TimeNs t) {
			const auto found = kernel_at.find(text);
			if (found == kernel_at.end())
				return false;
			const auto &times = found->second;
			constexpr TimeNs kMin = std::numeric_limits<TimeNs>::min(),
					 kMax = std::numeric_limits<TimeNs>::max();
			const TimeNs from = t < kMin + kSameWithin ? kMin : t - kSameWithin;
			const TimeNs to = t > kMax - kSameWithin ? kMax : t + kSameWithin;
			const auto it = std::lower_bound(times.begin(), times.end(), from);
			return it != times.end() && *it <= to;
		};
		// The offset of the wall clock from the kernel's: from the first
		// kernel reading that a logcat section has too, paired with the
		// logcat reading of that text that makes the most readings agree
		// (a text repeats while the battery does not change).
		std::optional<TimeNs> offset;
		if (kernel_in_order && !wall.empty()) {
			std::unordered_map<std::string_view, std::vector<std::size_t>> wall_by_text;
			for (const std::size_t i : wall)
				wall_by_text[entries_[i].text].push_back(i);
			for (const std::size_t k : kernel) {
				const auto found = wall_by_text.find(entries_[k].text);
				if (found == wall_by_text.end())
					continue;
				std::size_t best_score = 0;
				constexpr std::size_t kMaxTried = 64;
				for (std::size_t c = 0; c < found->second.size() && c < kMaxTried; ++c) {
					const std::optional<TimeNs> candidate =
						time_diff(axis[found->second[c]], axis[k]);
					if (!candidate)
						continue; // no offset a time can hold
					std::size_t score = 0;
					for (const std::size_t w : wall) {
						const std::optional<TimeNs> at = time_diff(axis[w], *candidate);
						score += at && has_near(entries_[w].text, *at);
					}
					if (!offset || score > best_score) {
						offset = *candidate;
						best_score = score;
					}
				}
				break;
			}
		}
		std::vector<Replay> from_wall;
		for (const std::size_t w : wall) {
			if (!offset) {
				++not_aligned;
				continue;
			}
			const std::optional<TimeNs> aligned = time_diff(axis[w], *offset);
			if (!aligned) {
				++not_aligned; // its device time would pass what a time can hold
				continue;
			}
			const TimeNs k = *aligned;
			if (has_near(entries_[w].text, k))
				++dropped_same;
			else if (k <= 0)
				++before_boot;
			else
				from_wall.push_back({w, k});
		}
		// Both in the kernel's time order; the kernel log's first at a tie.
		std::stable_sort(from_wall.begin(), from_wall.end(),
				 [](const Replay &a, const Replay &b) { return *a.kernel_ns < *b.kernel_ns; });
		if (!kernel_in_order) {
			for (const std::size_t k : kernel)
				replay_kernel(k);
		} else {
			std::size_t next_wall = 0;
			for (const std::size_t k : kernel) {
				while (next_wall < from_wall.size() && *from_wall[next_wall].kernel_ns < axis[k])
					out.push_back(from_wall[next_wall++]);
				replay_kernel(k);
			}
			out.insert(out.end(), from_wall.begin() + static_cast<std::ptrdiff_t>(next_wall),
				   from_wall.end());
		}
	}

	for (const Replay &r : out)
		++sections_[entries_[r.entry].section].readings;
	if (not_aligned > 0)
		diag.warn(file + ": " + count_of(not_aligned, "battery reading") +
			  " of the logcat sections not replayed: none is also in the kernel log, to align the "
			  "logcat clock with the device's on");
	if (before_boot > 0)
		diag.warn(file + ": " + count_of(before_boot, "battery reading") +
			  " of the logcat sections not replayed: they come before this boot's kernel log starts");
	std::string account;
	for (const Section &s : sections_)
		if (s.readings > 0)
			account +=
				(account.empty() ? "" : ", ") + std::to_string(s.readings) + " from " + quote(s.name);
	if (!kernel.empty() && !wall.empty())
		sources_ = (account.empty() ? "none" : account) + "; " + std::to_string(dropped_same) +
			   " of the logcat sections dropped as the kernel log's own";
	return out;
}

} // namespace qe::sim
