// SPDX-License-Identifier: GPL-2.0-only
// --report (see qe_sim/report.h).
#include <sim/output/report.h>

#include <sim/output/json_text.h>
#include <sim/output/output.h>
#include <sim/output/plot_text.h>
#include <sim/output/report_deflate.h>
#include <sim/output/summary.h>
#include <sim/output/supply_step.h>
#include <sim/output/temp_bands.h>
#include <sim/import/capture_clock.h>
#include <sim/replay/interrupt.h>
#include <sim/replay/failure.h>
#include <sim/replay/text.h>

#include <qe_host/event_service.h>
#include <qe_host/record_json.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sstream>
#include <unistd.h>

namespace qe::sim {

// The page's style and code (report_page.css, report_page.js), embedded at
// build time.
extern const char *const kReportStyle;
// report_page_end puts this after the data, because it builds the view from what the earlier
// scripts pushed into QE.
extern const char *const kReportScript;

namespace {

// The watcher's temperature bands as the page's: [from, to, label] in
// 0.1 degC (null: open).
std::string bands_json()
{
	std::string out = "[";
	for (const TempBand &b : temp_bands()) {
		// The opening bracket is already there, so a length above 1 means a band came before and a
		// comma is due.
		if (out.size() > 1)
			out += ',';
		out += '[';
		if (b.open_below)
			out += "null";
		else
			json::append_scaled(out, b.from_half_dC * 5, 10);
		out += ',';
		if (b.open_above)
			out += "null";
		else
			json::append_scaled(out, b.to_half_dC * 5, 10);
		out += ',';
		json::append_string(out, b.label);
		out += ']';
	}
	out += ']';
	return out;
}

// Division drops the part below a microsecond, toward zero: 1999 ns gives 1 and -1999 ns gives -1.
long long micros(TimeNs t)
{
	return t / 1000;
}

// No request leaves the page: scripts and styles are its own, inline; an
// image only from data: (the icon, so that no browser asks for one).
constexpr const char *kHead =
	"<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
	"<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; script-src 'unsafe-inline'; "
	"style-src 'unsafe-inline'; img-src data:\">\n"
	"<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
	"<link rel=\"icon\" href=\"data:,\">\n";

// Closes the head that kHead opened, so the caller goes on with the body. Only `title` is escaped;
// `what` and the style go in as they are and must already be fit for the page.
void append_html_title(std::string &out, std::string_view title, const char *what)
{
	out += "<title>";
	plot::append_escaped(out, title);
	out += " \u2014 ";
	out += what;
	out += "</title>\n<style>\n";
	out += kReportStyle;
	out += "</style>\n</head>\n";
}

// "12.739693": a time in seconds, as the table of captures shows it.
std::string seconds(TimeNs t)
{
	// The unit is cut off because the column headings of the index already say (s).
	std::string text = format_device_time(t);
	if (text.ends_with(" s"))
		text.resize(text.size() - 2);
	return text;
}

} // namespace

// Defined here and not in the header, which only declares Deflater: unique_ptr needs the full type
// to destroy it.
ReportWriter::~ReportWriter() = default;

ReportWriter::ReportWriter(Output &out, std::string_view title, std::string_view input, std::string_view world)
    : out_(out)
{
	// The header's initializer leaves zeros, which would read as an event raised at device time 0;
	// -1 stands for never.
	last_raised_us_.fill(-1);
	std::string head = kHead;
	append_html_title(head, title, "qe-smart-chg-sim report");
	head += "<body>\n<header><h1>";
	plot::append_escaped(head, title);
	// Each kind letter given to item() needs its array in this object, since D pushes into QE[k].
	// A new kind or track without a key here would make the page's script fail at that call.
	head += "</h1><p id=\"info\">Reading the run\u2026</p></header>\n"
		"<noscript><p>This report needs JavaScript to draw its timeline and tables.</p></noscript>\n"
		"<script>var QE={t:[],g:[],k:[],K:[],v:[],V:[],i:[],I:[],o:[],s:[],m:[],r:[],w:[],b:[],input:";
	json::append_string(head, input);
	head += ",world:";
	json::append_string(head, world);
	head += ",bands:" + bands_json();
	// D pushes one array per call, which may hold several items of its kind one after another, so
	// the page has to walk it by the item's width.
	head += "};function D(k,a){QE[k].push(a)}</script>";
	out_.write(head);
	// The size is checked only after a whole item is added, so a chunk can run past kChunkBytes;
	// the extra room avoids most regrowth.
	chunk_.reserve(kChunkBytes + 4096);
}

// Makes room for one value of `kind`, which the caller must append to chunk_ right after.
// Neighbours of the same kind share a call: two online periods become D("o",[1,2,3,4]), and a
// different kind closes that call and opens its own.
void ReportWriter::item(char kind)
{
	if (open_kind_ != kind) {
		if (open_kind_)
			chunk_ += "]);";
		chunk_ += "D(\"";
		chunk_ += kind;
		chunk_ += "\",[";
		open_kind_ = kind;
	} else {
		chunk_ += ',';
	}
}

void ReportWriter::flush_chunk()
{
	if (chunk_.empty())
		return;
	// Closing the open call makes each script element complete by itself, which the browser needs
	// to run it.
	if (open_kind_)
		chunk_ += "]);";
	// With no kind open, the next item starts a new D call in the next chunk instead of adding a
	// comma to one already closed.
	open_kind_ = 0;
	out_.write_with([&](std::string &buffer) {
		buffer += "<script>";
		buffer += chunk_;
		buffer += "</script>";
	});
	chunk_.clear();
}

// Moves the run's time on to `t`. The first call starts the run and applies the set-up steps kept
// until then, in their order, at that time, because there was no device time to give them before.
void ReportWriter::at(TimeNs t)
{
	if (!started_) {
		started_ = true;
		first_ = last_ = t;
		for (const Step &step : setup_)
			apply(step, t, true);
		setup_.clear();
	}
	// A time earlier than one already seen does not move the end of the run back.
	last_ = std::max(last_, t);
}

void ReportWriter::on_setup_step(const Step &step)
{
	// Once the run has begun, a set-up step takes effect at the latest time reached.
	if (started_)
		apply(step, last_, true);
	else
		setup_.push_back(step);
}

void ReportWriter::on_step(const Step &step)
{
	// Must come before apply(), so that waiting set-up steps take effect ahead of the first real
	// step.
	at(step.time_ns);
	if (step.kind == StepKind::kLoad && step.reboot) {
		// Boots are pairs of numbers: the time in microseconds and the input line.
		item('b');
		chunk_ += std::to_string(micros(step.time_ns)) + ',' + std::to_string(step.line);
	}
	apply(step, step.time_ns, false);
	if (chunk_.size() >= kChunkBytes)
		flush_chunk();
}

// Writes a status period when it ends, not when it begins. Status 1 set at 5 s and replaced by 2
// at 9 s gives 5000000,9000000,1 at the second call; the period of 2 stays open until the next
// change or finish().
void ReportWriter::set_status(TimeNs t, bool present, std::int32_t value)
{
	// The same state again changes nothing and keeps its start. While no status is present, the
	// value is not compared.
	if (present == status_present_ && (!present || value == status_value_))
		return;
	// A state replaced at the very time it began held for no time.
	if (status_present_ && t > status_since_) {
		item('s');
		chunk_ += std::to_string(micros(status_since_)) + ',' + std::to_string(micros(t)) + ',' +
			  std::to_string(status_value_);
	}
	status_present_ = present;
	status_value_ = value;
	status_since_ = t;
}

// Writes the ended period held back by set_charger or finish, if there is one; otherwise it does
// nothing.
void ReportWriter::flush_online()
{
	if (!online_pending_)
		return;
	online_pending_ = false;
	item('o');
	chunk_ += std::to_string(micros(pending_start_)) + ',' + std::to_string(micros(pending_end_));
}

// Merges the chargers into one online state. With charger 0 on from 10 s to 15 s and charger 1
// from 12 s to 20 s, only the changes at 10 s and 20 s get past the test of `now`, giving one
// period of 10 to 20 s. `i` indexes a fixed array of three and is not checked.
void ReportWriter::set_charger(std::size_t i, bool on, TimeNs t)
{
	charger_online_[i] = on;
	const bool now = std::any_of(charger_online_.begin(), charger_online_.end(), [](bool b) { return b; });
	if (now == online_)
		return;
	online_ = now;
	if (now) {
		// Plugged in again at the very time it went off: one period.
		if (online_pending_ && pending_end_ == t) {
			// The held period is taken back and goes on from its old start, so handing over from
			// one charger to another at one time leaves no break.
			online_pending_ = false;
			online_since_ = pending_start_;
		} else {
			// A later start can no longer extend the held period, so it is written before the new
			// one begins.
			flush_online();
			online_since_ = t;
		}
	} else if (t > online_since_) {
		flush_online();
		// Held rather than written, since another charger may still come on at this same time. A
		// period of no length never gets here.
		online_pending_ = true;
		pending_start_ = online_since_;
		pending_end_ = t;
	}
}

void ReportWriter::apply(const Step &step, TimeNs t, bool setup)
{
	// Passes what visit_supply_step finds on to the writer's own methods. Being local to a member
	// function, it may call the private ones.
	struct On {
		ReportWriter &w;
		const Step &step;
		TimeNs t;
		bool setup;

		void temp(std::optional<std::int32_t> value) const { w.reading(kTempTrack, step, t, setup, value); }
		void status(bool present, std::int32_t value) const { w.set_status(t, present, value); }
		void charger(std::size_t i, bool online) const { w.set_charger(i, online, t); }
	};
	visit_supply_step(step, On{*this, step, t, setup});
	// The battery's capacity, voltage and current (a capture's, which the
	// module is not handed), drawn beside its temperature.
	if (step.supply != kBatterySupply)
		return;
	// A removed battery has no readings, so each of these curves breaks here instead of being
	// drawn on to the next value.
	if (step.kind == StepKind::kRemove) {
		reading(kCapacityTrack, step, t, setup, std::nullopt);
		reading(kVoltageTrack, step, t, setup, std::nullopt);
		reading(kCurrentTrack, step, t, setup, std::nullopt);
	} else if (step.kind == StepKind::kSet || step.kind == StepKind::kChange) {
		// The current is a field of the step itself, not one of its properties, so it is looked at
		// apart from the loop.
		if (step.current_ua)
			reading(kCurrentTrack, step, t, setup, step.current_ua);
		for (const PropValue &p : step.props)
			if (p.prop == Prop::kCapacity)
				reading(kCapacityTrack, step, t, setup, p.value);
			else if (p.prop == Prop::kVoltageNow)
				reading(kVoltageTrack, step, t, setup, p.value);
	}
}

// Puts one reading on a track, or a gap when there is no value. On a track that thins, 80 at 1, 2
// and 3 s and then 79 at 4 s writes the readings of 1, 3 and 4 s: the one at 2 s is overwritten
// while held, and the one at 3 s is written when the value changes.
void ReportWriter::reading(std::size_t k, const Step &step, TimeNs t, bool setup, std::optional<std::int32_t> value)
{
	Track &track = tracks_[k];
	if (!value) {
		// The held reading goes out first, so the curve reaches the last time the value was seen
		// before the gap.
		write_held(track);
		track.gap_next = true;
		return;
	}
	const long long us = micros(t);
	const long long line = static_cast<long long>(step.line);
	// The count is tested because prev_value starts at 0, and a first reading of 0 must not pass
	// for a repeat. After a gap an equal value is written too, as it starts a new run.
	if (track.thins && !track.gap_next && track.readings > 0 && *value == track.prev_value) {
		track.held = true;
		track.held_us = us;
		track.held_line = line;
		track.held_setup = setup;
		return;
	}
	// Comes before the new reading to keep time order, and before the gap, whose index is the
	// count of readings written.
	write_held(track);
	if (track.gap_next && track.readings > 0) {
		// The count so far is the index of the reading about to be written: after 5 readings, a
		// gap is stored as 5. A gap before the first reading is not stored, and several in a row
		// make one.
		item(track.gap);
		chunk_ += std::to_string(track.readings);
	}
	track.gap_next = false;
	write_reading(track, us, *value, line, setup);
}

void ReportWriter::on_log(TimeNs time_ns, std::string_view text)
{
	at(time_ns);
	marks_.on_log(text, [&](MarkKind kind, int n) {
		// Marks are three numbers each: kind, time, and the number the reader gave.
		item('m');
		chunk_ += std::to_string(static_cast<int>(kind)) + ',' + std::to_string(micros(time_ns)) + ',' +
			  std::to_string(n);
		// Kept so that on_record can tie a record to the latest raise of its event. A negative
		// number names no event and must not index the array.
		if (kind == MarkKind::kRaised && n >= 0)
			last_raised_us_[static_cast<std::size_t>(n)] = micros(time_ns);
	});
	if (chunk_.size() >= kChunkBytes)
		flush_chunk();
}

void ReportWriter::on_record(const host::TeventRecord &record)
{
	at(record.time_ns);
	const std::string label = record_label(record);
	const int event = record_event(label);
	// Unlike the flat kinds, a record is an array of its own, since its number of fields varies.
	item('r');
	chunk_ += '[' + std::to_string(micros(record.time_ns)) + ',';
	json::append_string(chunk_, format_device_time(record.time_ns));
	chunk_ += ',' + std::to_string(record.code) + ',';
	json::append_string(chunk_, label);
	// The time of the event's last raise before this record, or -1 when the label matches no event
	// or the event was not raised yet.
	chunk_ += ',' + std::to_string(event) + ',' +
		  std::to_string(event >= 0 ? last_raised_us_[static_cast<std::size_t>(event)] : -1) + ",[";
	bool first = true;
	for (const host::TeventField &f : record.fields) {
		if (!first)
			chunk_ += ',';
		first = false;
		// Names and values alternate in one flat list, so two fields take four entries.
		json::append_string(chunk_, f.name);
		chunk_ += ',';
		host::json::append_value(chunk_, f, host::json::Escape::kPage);
	}
	chunk_ += "]]";
	if (chunk_.size() >= kChunkBytes)
		flush_chunk();
}

void ReportWriter::on_warning(std::string_view text)
{
	// finish() has already closed the page, so a later warning would land behind its end.
	if (finished_)
		return;
	item('w');
	json::append_string(chunk_, text);
	if (chunk_.size() >= kChunkBytes)
		flush_chunk();
}

// Ends what is still open, then writes the summary and the page's code. The order matters: held
// readings, last blocks and open periods go into the chunk, the chunk is written, and only then
// QE.end and the code that reads it all. A second call does nothing.
void ReportWriter::finish(const Summary &summary, int status, const WallAnchor *wall)
{
	if (finished_)
		return;
	finished_ = true;
	for (Track &track : tracks_) {
		// The held reading belongs in the last block, so it is written before that block ends the
		// track's stream.
		write_held(track);
		write_block(track, true);
	}
	if (started_) {
		// Reporting the status as absent closes the period in force at the run's last time; one
		// that began at that very time is not written.
		set_status(last_, false, 0);
		if (online_ && last_ > online_since_) {
			flush_online();
			online_pending_ = true;
			pending_start_ = online_since_;
			pending_end_ = last_;
		}
		// Writes the period just closed, or one that ended earlier and was still held.
		flush_online();
	}
	flush_chunk();

	std::string end = "<script>QE.end={";
	end += "\"any\":" + std::string(started_ ? "true" : "false");
	end += ",\"first\":" + std::to_string(micros(first_)) + ",\"last\":" + std::to_string(micros(last_));
	end += ",\"readings\":" + std::to_string(tracks_[kTempTrack].readings) +
	       ",\"setupReadings\":" + std::to_string(tracks_[kTempTrack].setup_readings);
	// Each track's readings from set-up steps, which show at the run's
	// first time.
	end += ",\"setup\":{";
	for (std::size_t k = 0; k < kTrackCount; ++k) {
		if (k > 0)
			end += ',';
		end += '"';
		// The key is the track's data letter, the same under which its blocks are stored in QE.
		end += tracks_[k].data;
		end += "\":" + std::to_string(tracks_[k].setup_readings);
	}
	end += '}';
	end += ",\"status\":" + std::to_string(status);
	end += ",\"rows\":[";
	for (int n = 0; n < kEventCount; ++n) {
		const Summary::Row &row = summary.row(n);
		if (n > 0)
			end += ',';
		end += '[' + std::to_string(n) + ',';
		json::append_string(end, event_label(n));
		end += ',' + std::to_string(row.raised) + ',' + std::to_string(row.accepted) + ',' +
		       std::to_string(row.admitted) + ',' + std::to_string(row.uploaded) + ',' +
		       (row.off ? "true" : "false") + ']';
	}
	end += ']';
	// The wall clock at device time 0, in whole microseconds (nanoseconds
	// past them are below what the page shows): since 1970, or into the
	// year when the capture gives none, and whether it is UTC.
	if (wall) {
		// Rounds down, where plain division would round toward zero: -1500 ns gives -1 with a
		// remainder of -500, so one more is taken off to make -2.
		const long long us = wall->at_zero / 1000 - (wall->at_zero % 1000 < 0 ? 1 : 0);
		end += ",\"wall\":{\"zeroUs\":" + std::to_string(us) +
		       ",\"year\":" + (wall->has_year ? "true" : "false") +
		       ",\"leap\":" + (wall->leap ? "true" : "false") + ",\"utc\":" + (wall->utc ? "true" : "false") +
		       '}';
	}
	end += ",\"outOfRange\":" + std::to_string(summary.out_of_range_raised());
	const Summary::Totals totals = summary.totals();
	end += ",\"records\":" + std::to_string(totals.records);
	// The table's closing lines as the summary prints them: what the input
	// gave, the device time covered and the boots.
	end += ",\"notes\":[";
	// The lines are picked out of the rendered text by how they begin, so rewording them in the
	// summary would silently drop them from the page.
	std::istringstream table(summary.render());
	std::string line;
	bool first = true;
	while (std::getline(table, line))
		if (line.starts_with("lines:") || line.starts_with("device time:") || line.starts_with("boots:")) {
			if (!first)
				end += ',';
			first = false;
			json::append_string(end, line);
		}
	end += "]};</script>";
	out_.write(end);
	out_.write_with([](std::string &buffer) { buffer += report_page_end(); });
}

std::string report_page_end()
{
	// The script goes in as it is, so its text must not contain a closing script tag, which would
	// end the element early.
	return std::string("<script>\n") + kReportScript + "</script>\n</body>\n</html>";
}

namespace {

// "1 capture", "3 captures".
std::string count_of(std::size_t n, const char *one, const char *many)
{
	// Only 1 takes the singular, so nothing counted reads "0 captures".
	return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The index's file, opened for writing.  An interrupt does not keep it from
// opening, as it keeps an output of a run (Output::open): the index is of
// what ran, written after an interrupt too; then a FIFO without its reader
// is an error at once, not a wait.  -1 with errno set when it cannot be.
int open_index(const std::string &path)
{
	for (;;) {
		// Asked again on each round: an interrupt that breaks off a waiting open makes the next
		// try one that does not wait.
		const bool stopping = interrupted();
		const int fd = ::open(path.c_str(),
				      O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | (stopping ? O_NONBLOCK : 0), 0666);
		// The flag was wanted for the opening alone; the writes that follow should wait for a slow
		// reader.
		if (fd >= 0 && stopping)
			fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
		if (fd >= 0 || errno != EINTR)
			return fd;
	}
}

} // namespace

// Builds the whole page in memory, then writes it. Each body row fills twelve columns in one of
// three shapes: skipped, replayed with its counts, or a note on why there are none.
std::string write_report_index(const std::string &path, const std::vector<BatchRow> &rows,
			       const std::vector<std::string> &reports, int status)
{
	const int fd = open_index(path);
	if (fd < 0)
		return printable(path) + ": cannot write: " + std::strerror(errno);
	Output out;
	out.open("", fd, "index of the reports", path.c_str());
	const std::size_t captures = static_cast<std::size_t>(std::count_if(rows.begin(), rows.end(), is_capture_row));
	std::string page = kHead;
	append_html_title(page, "captures", "qe-smart-chg-sim reports");
	page += "<body class=\"index\">\n<header><h1>Reports of " + count_of(captures, "capture", "captures");
	if (captures < rows.size())
		page += ", " + count_of(rows.size() - captures, "file", "files") + " skipped";
	page += "</h1></header>\n<main>\n<table id=\"captures\">\n<thead><tr>"
		"<th>capture</th><th>read</th><th>replayed</th><th>skipped</th><th>from (s)</th><th>to (s)</th>"
		"<th>boots</th><th>raised</th><th>admitted</th><th>uploaded</th><th>records</th><th>status</th>"
		"</tr></thead>\n<tbody>\n";
	// Appends one escaped cell to `page`; the class is for numbers unless another is given.
	const auto cell = [&](const std::string &text, const char *cls = "num") {
		page += "<td class=\"";
		page += cls;
		page += "\">";
		plot::append_escaped(page, text);
		page += "</td>";
	};
	for (std::size_t i = 0; i < rows.size(); ++i) {
		const BatchRow &row = rows[i];
		const std::string &name = row.shown.empty() ? row.capture : row.shown;
		page += "<tr><td class=\"name\">";
		// `reports` may be shorter than `rows`; a row without a report shows its name with no
		// link.
		if (i < reports.size() && !reports[i].empty()) {
			page += "<a href=\"";
			for (const char c : reports[i]) {
				// A relative link: the characters a path may hold that a URL
				// must not, percent-coded.
				const unsigned char u = static_cast<unsigned char>(c);
				// A space becomes %20 and the byte 0xC3 becomes %C3. The slash is left alone, so
				// links into directories work. The cast to unsigned matters where char is signed:
				// bytes above 0x7F would be negative and index kHex wrongly.
				if (u <= 0x20 || u >= 0x7F || c == '"' || c == '#' || c == '%' || c == '?' ||
				    c == '<' || c == '>' || c == '\\' || c == '&' || c == '\'') {
					static constexpr char kHex[] = "0123456789ABCDEF";
					page += '%';
					page += kHex[u >> 4];
					page += kHex[u & 15];
				} else {
					page += c;
				}
			}
			page += "\">";
			plot::append_escaped(page, name);
			page += "</a>";
		} else {
			plot::append_escaped(page, name);
		}
		page += "</td>";
		if (row.report && !row.report->skipped.empty()) {
			// The note spans the ten columns between name and status; a change to the table's
			// columns must change this span, and the one below, too.
			page += "<td colspan=\"10\" class=\"none\">skipped: ";
			plot::append_escaped(page, row.report->skipped);
			page += "</td>";
			cell(std::to_string(row.status));
		} else if (row.report && row.report->started) {
			const RunReport &r = *row.report;
			cell(std::to_string(r.counts.lines_read));
			cell(std::to_string(r.counts.lines_replayed));
			cell(std::to_string(r.counts.lines_skipped));
			// Without a step there is no first or last time to show.
			cell(r.any_step ? seconds(r.first_ns) : "-");
			cell(r.any_step ? seconds(r.last_ns) : "-");
			cell(std::to_string(r.boots));
			cell(std::to_string(r.totals.raised));
			cell(std::to_string(r.totals.admitted));
			cell(std::to_string(r.totals.uploaded));
			cell(std::to_string(r.totals.records));
			cell(std::to_string(row.status));
		} else {
			page += "<td colspan=\"10\" class=\"none\">";
			// The order decides the text: a row that was not run says so first, then a report that
			// exists but was not started, and last a run that left none.
			page += !row.ran ? "not run" : row.report ? "did not start" : "ended without a report";
			page += "</td>";
			cell(row.ran ? std::to_string(row.status) : "-");
		}
		page += "</tr>\n";
	}
	// The total row of the captures, as the table on standard output has it.
	const RunReport total = total_of(rows);
	page += "</tbody>\n<tfoot><tr><th>total</th>";
	for (const std::uint64_t n : {total.counts.lines_read, total.counts.lines_replayed, total.counts.lines_skipped})
		cell(std::to_string(n));
	// Times of separate captures do not add up, so from and to stay empty in the total.
	cell("-");
	cell("-");
	for (const std::uint64_t n :
	     {total.boots, total.totals.raised, total.totals.admitted, total.totals.uploaded, total.totals.records})
		cell(std::to_string(n));
	cell(std::to_string(status));
	page += "</tr></tfoot>\n</table>\n<p>exit status of the run: " + std::to_string(status) +
		"</p>\n</main>\n</body>\n</html>";
	out.write_text(page);
	out.close();
	// Closing can still report a failed write. It is told only when no earlier write failed, as
	// that first failure says more and is returned below.
	if (::close(fd) != 0 && !out.failed())
		return "writing the index of the reports to " + printable(path) + " failed: " + std::strerror(errno);
	if (out.failed())
		return out.failure();
	return {};
}

} // namespace qe::sim
