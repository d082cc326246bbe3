// SPDX-License-Identifier: GPL-2.0-only
// --trace (see trace.h).
#include <sim/output/trace.h>

#include <sim/import/capture_clock.h>
#include <sim/output/json_text.h>
#include <sim/replay/failure.h>
#include <sim/replay/text.h>

#include <qe_host/event_service.h>
#include <qe_host/record_json.h>

#include <qe_dfs_vocab.h>

#include <algorithm>
#include <set>
#include <zlib.h>

namespace qe::sim {

namespace {

constexpr int kStatusTid = 1;
constexpr int kMarkTid[kMarkKinds] = {2, 3, 4};
constexpr int kBootTid = 5; // named at the first reboot: a run without one has no such track
constexpr int kFirstSupplyTid = 10;
constexpr std::string_view kBattery = QE_DFS_PSY_BATTERY;
enum { kTemp, kCapacity, kVoltage };

// The most bytes of one span's end and of one counter's value, with the
// comma and the line end before and after them.
constexpr std::size_t kEndBytes = 80, kCounterBytes = 120, kCloseBytes = 8;

constexpr int kFirstPid = 100, kPids = 900;

// The index is the power supply class's status number, so the order is fixed; status_name's bound
// of 5 must follow the length.
const char *const kStatusNames[] = {"Unknown", "Charging", "Discharging", "Not charging", "Full"};

// A number without a name stays visible: 7 gives "status 7".
std::string status_name(std::int32_t value)
{
	if (value >= 0 && value < 5)
		return kStatusNames[value];
	return "status " + std::to_string(value);
}

} // namespace

int trace_pid(std::string_view name)
{
	// FNV-1a: the same on every machine and in every run.
	std::uint32_t h = 2166136261u;
	for (const char c : name) {
		h ^= static_cast<unsigned char>(c);
		h *= 16777619u;
	}
	return kFirstPid + static_cast<int>(h % kPids);
}

std::vector<int> trace_pids(const std::vector<std::string> &names)
{
	std::vector<int> pids;
	std::set<int> taken;
	for (const std::string &name : names) {
		int pid = trace_pid(name);
		// Taken: the next free one, past the range once it is full.
		for (std::size_t tried = 0; taken.contains(pid); ++tried)
			pid = tried < kPids ? kFirstPid + (pid - kFirstPid + 1) % kPids
					    : kFirstPid + kPids + static_cast<int>(pids.size());
		taken.insert(pid);
		pids.push_back(pid);
	}
	return pids;
}

bool trace_gzipped(std::string_view path)
{
	return path.ends_with(".gz");
}

// The file's text, in lines of a few KiB, as it is or through gzip; counts the
// bytes of text it was given.
class TraceWriter::Text {
public:
	Text(Output &out, bool gzip) : out_(out)
	{
		if (!gzip)
			return;
		// 15 + 16: a window of 32 KiB with gzip's header and trailer.  The
		// fastest level: the trace is written as the run goes, and the
		// default one doubles the run's time for a tenth less.
		if (deflateInit2(&z_, Z_BEST_SPEED, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
			throw Failure(kExitFailed, std::string(kProgram) + ": cannot start gzip for the trace");
		gzip_ = true;
	}
	~Text()
	{
		if (gzip_)
			deflateEnd(&z_);
	}
	Text(const Text &) = delete;
	Text &operator=(const Text &) = delete;

	std::size_t bytes() const { return bytes_; }

	// `head` and `text` appended; a line ends every few KiB.
	void add(std::string_view head, std::string_view text)
	{
		bytes_ += head.size() + text.size();
		in_ += head;
		in_ += text;
		if (in_.size() - line_start_ >= kLine)
			end_line(Z_NO_FLUSH);
	}
	// The text's end, and the gzip stream's.
	void end() { end_line(Z_FINISH); }

private:
	// Lines of a few KiB: a line end per event would be a byte in every
	// eighty.
	static constexpr std::size_t kLine = 4 * 1024, kChunk = 64 * 1024;

	void end_line(int flush)
	{
		++bytes_;
		if (!gzip_) {
			out_.write(in_); // the Output ends the line
			in_.clear();
			return;
		}
		in_ += '\n';
		line_start_ = in_.size();
		if (in_.size() >= kChunk || flush == Z_FINISH) {
			deflate_in(flush);
			line_start_ = 0;
		}
	}

	void deflate_in(int flush)
	{
		z_.next_in = reinterpret_cast<Bytef *>(in_.data());
		z_.avail_in = static_cast<uInt>(in_.size());
		int ret;
		do {
			zout_.resize(kChunk);
			z_.next_out = reinterpret_cast<Bytef *>(zout_.data());
			z_.avail_out = static_cast<uInt>(zout_.size());
			ret = deflate(&z_, flush);
			zout_.resize(zout_.size() - z_.avail_out);
			if (!zout_.empty())
				out_.write_text(zout_);
		} while (z_.avail_out == 0 || (flush == Z_FINISH && ret == Z_OK));
		in_.clear();
	}

	Output &out_;
	bool gzip_ = false;
	z_stream z_{};
	std::string in_, zout_;
	std::size_t line_start_ = 0; // where in in_ the line under way starts
	std::size_t bytes_ = 0;
};

TraceWriter::TraceWriter(Output &out, std::string_view title, TraceSettings settings)
    : out_(out), title_(title), settings_(std::move(settings)), text_(std::make_unique<Text>(out, settings_.gzip)),
      pid_(",\"pid\":" + std::to_string(settings_.pid)),
      next_tid_(kFirstSupplyTid), counters_{{"temp", "\u00b0C", 10}, {"capacity", "%", 1}, {"voltage", "mV", 1000}}
{
	status_.tid = kStatusTid;
}

TraceWriter::~TraceWriter() = default;

bool TraceWriter::event(const std::string &text, TimeNs ts, std::size_t closing)
{
	if (finished_)
		return false;
	if (text_->bytes() + text.size() + 2 + closing_bytes() + closing > settings_.limit) {
		stop();
		return false;
	}
	text_->add(first_event_ ? "" : ",", text);
	first_event_ = false;
	written_ts_ = std::max(written_ts_, ts);
	return true;
}

std::size_t TraceWriter::closing_bytes() const
{
	std::size_t counters = 0;
	for (const Counter &c : counters_)
		counters += c.known;
	return written_spans_ * kEndBytes + counters * kCounterBytes + kCloseBytes;
}

void TraceWriter::stop()
{
	// At the time under way, which every span in the file began before.
	stopped_ = true;
	stopped_at_ = last_;
	close(last_);
	if (!settings_.on_stop)
		return;
	std::string at = format_seconds(stopped_at_);
	at.resize(at.size() - 2); // " s"
	settings_.on_stop(std::string(kProgram) + ": the trace " + quote(settings_.file) + " stops at device time " +
			  at + " s, where its text reached " + std::to_string(settings_.limit) +
			  " bytes, the most a trace viewer reads as one string; the run and its other outputs go on "
			  "whole.  --from and --to give the outputs of a window of device time, the replay still "
			  "running from the start: e.g. --from " +
			  at + " for the rest");
}

void TraceWriter::thread_name(int tid, std::string_view name, int sort_index)
{
	const std::string head = "{\"ph\":\"M\"" + pid_ + ",\"tid\":" + std::to_string(tid) + ",\"name\":";
	line_ = head + "\"thread_name\",\"args\":{\"name\":";
	json::append_string(line_, name);
	line_ += "}}";
	event(line_, written_ts_);
	line_ = head + "\"thread_sort_index\",\"args\":{\"sort_index\":" + std::to_string(sort_index) + "}}";
	event(line_, written_ts_);
}

// The head, and what comes before the first timed event: the wall clock,
// the process and its tracks named, what the set-up steps did.
void TraceWriter::start(TimeNs t)
{
	started_ = true;
	last_ = written_ts_ = t;
	line_ = "{\"otherData\":{\"tool\":\"qe-smart-chg-sim\",\"input\":";
	json::append_string(line_, title_);
	line_ += "},\"displayTimeUnit\":\"ms\",\"traceEvents\":[";
	text_->add("", line_);
	if (const WallAnchor *anchor = settings_.wall_anchor ? settings_.wall_anchor() : nullptr) {
		bool utc = false;
		if (const auto zero = wall_clock_text(*anchor, 0, &utc)) {
			line_ = "{\"ph\":\"i\",\"s\":\"p\",\"name\":\"wall clock\"" + pid_ + ",\"tid\":0,\"ts\":";
			json::append_micros(line_, t);
			line_ += ",\"args\":{\"device time 0\":";
			json::append_string(line_, *zero);
			line_ += utc ? ",\"zone\":\"UTC\"" : ",\"zone\":\"not given (the capture's local time)\"";
			if (!anchor->has_year)
				line_ += ",\"year\":\"not given\"";
			line_ += "}}";
			event(line_, t);
		}
	}
	line_ = "{\"ph\":\"M\",\"name\":\"process_name\"" + pid_ + ",\"tid\":0,\"args\":{\"name\":";
	json::append_string(line_, "qe_smart_chg: " + title_);
	line_ += "}}";
	event(line_, t);
	thread_name(kStatusTid, "battery status", 1);
	for (int k = 0; k < kMarkKinds; ++k)
		thread_name(kMarkTid[k], std::string("events ") + mark_kind_name(static_cast<MarkKind>(k)), 2 + k);
	for (const Step &step : setup_)
		apply(step, t);
	setup_.clear();
}

// A timed observation: the spans begun before its time have held past it.
void TraceWriter::at(TimeNs t)
{
	if (!started_)
		start(t);
	if (t > last_) {
		last_ = t;
		write_begins();
	}
}

void TraceWriter::write_begins()
{
	// Taken out first: a stop on the way ends what is open.
	std::vector<Span *> begins;
	begins.swap(begins_);
	for (Span *span : begins) {
		line_ = "{\"ph\":\"B\",\"name\":";
		json::append_string(line_, span->name);
		line_ += pid_ + ",\"tid\":" + std::to_string(span->tid) + ",\"ts\":";
		json::append_micros(line_, span->since);
		if (!span->args.empty()) {
			line_ += ",\"args\":";
			line_ += span->args;
		}
		line_ += '}';
		if (!event(line_, span->since, kEndBytes))
			break;
		span->written = true;
		++written_spans_;
	}
}

void TraceWriter::on_setup_step(const Step &step)
{
	if (step.kind == StepKind::kLoad && step.reboot)
		++boots_;
	else if (started_)
		apply(step, last_);
	else
		setup_.push_back(step);
}

void TraceWriter::on_step(const Step &step)
{
	at(step.time_ns);
	if (step.kind == StepKind::kLoad && step.reboot)
		reboot(step);
	apply(step, step.time_ns);
}

void TraceWriter::reboot(const Step &step)
{
	if (boots_++ == 1)
		thread_name(kBootTid, "boots", 5);
	line_ = "{\"ph\":\"i\",\"s\":\"p\",\"name\":\"reboot\"" + pid_ + ",\"tid\":" + std::to_string(kBootTid) +
		",\"ts\":";
	json::append_micros(line_, step.time_ns);
	line_ += ",\"args\":{\"boot\":" + std::to_string(boots_) + ",\"line\":" + std::to_string(step.line) + "}}";
	event(line_, step.time_ns);
}

void TraceWriter::counter(Counter &c, TimeNs t, long long value)
{
	if (c.known && c.value == value)
		return;
	Counter next = c;
	next.known = true;
	next.value = value;
	next.ts = t;
	write_counter(next, t);
	// A new counter's last value is owed at the end too.
	if (event(line_, t, c.known ? 0 : kCounterBytes))
		c = next;
}

void TraceWriter::write_counter(const Counter &c, TimeNs t)
{
	line_ = "{\"ph\":\"C\",\"name\":\"";
	line_ += c.name;
	line_ += '"';
	line_ += pid_;
	line_ += ",\"ts\":";
	json::append_micros(line_, t);
	line_ += ",\"args\":{\"";
	line_ += c.unit;
	line_ += "\":";
	json::append_scaled(line_, c.value, c.divisor);
	line_ += "}}";
}

void TraceWriter::start_span(Span &span, TimeNs t, std::string name, std::string args)
{
	if (span.open) {
		if (span.name == name)
			return;
		end_span(span, t);
	}
	span.open = true;
	span.written = false;
	span.since = t;
	span.name = std::move(name);
	span.args = std::move(args);
	if (!stopped_)
		begins_.push_back(&span);
}

void TraceWriter::end_span(Span &span, TimeNs t)
{
	if (!span.open)
		return;
	span.open = false;
	if (!span.written) {
		// A state replaced at the very time it began held for no time.
		begins_.erase(std::remove(begins_.begin(), begins_.end(), &span), begins_.end());
		return;
	}
	span.written = false;
	--written_spans_;
	line_ = "{\"ph\":\"E\"" + pid_ + ",\"tid\":" + std::to_string(span.tid) + ",\"ts\":";
	json::append_micros(line_, t);
	line_ += '}';
	// Room for it was kept.
	if (!finished_) {
		text_->add(",", line_);
		written_ts_ = std::max(written_ts_, t);
	}
}

void TraceWriter::apply(const Step &step, TimeNs t)
{
	if (step.kind != StepKind::kSet && step.kind != StepKind::kChange && step.kind != StepKind::kRemove)
		return;
	const bool battery = step.supply == kBattery;
	auto supply = online_.find(step.supply);
	if (step.kind == StepKind::kRemove) {
		if (supply != online_.end())
			end_span(supply->second, t);
		if (battery)
			end_span(status_, t);
		return;
	}
	for (const PropValue &p : step.props) {
		if (p.prop == Prop::kOnline) {
			if (supply == online_.end()) {
				supply = online_.emplace(step.supply, Span{}).first;
				supply->second.tid = next_tid_++;
				thread_name(supply->second.tid, step.supply + " online", supply->second.tid);
			}
			if (p.value && *p.value != 0)
				start_span(supply->second, t, "online",
					   "{\"online\":" + std::to_string(*p.value) + "}");
			else
				end_span(supply->second, t);
			continue;
		}
		if (!battery)
			continue;
		switch (p.prop) {
		case Prop::kTemp:
			if (p.value)
				counter(counters_[kTemp], t, *p.value);
			break;
		case Prop::kCapacity:
			if (p.value)
				counter(counters_[kCapacity], t, *p.value);
			break;
		case Prop::kVoltageNow:
			if (p.value)
				counter(counters_[kVoltage], t, *p.value);
			break;
		case Prop::kStatus:
			if (p.value)
				start_span(status_, t, status_name(*p.value),
					   "{\"status\":" + std::to_string(*p.value) + "}");
			else
				end_span(status_, t);
			break;
		default:
			break;
		}
	}
}

void TraceWriter::instant(MarkKind kind, TimeNs t, std::string_view name, const std::string &args)
{
	line_ = "{\"ph\":\"i\",\"name\":"; // of its thread: the scope an instant has by default
	json::append_string(line_, name);
	line_ += pid_ + ",\"tid\":" + std::to_string(kMarkTid[static_cast<int>(kind)]) + ",\"ts\":";
	json::append_micros(line_, t);
	line_ += ",\"args\":";
	line_ += args;
	line_ += '}';
	event(line_, t);
}

void TraceWriter::on_log(TimeNs time_ns, std::string_view text)
{
	at(time_ns);
	marks_.on_log(text, [&](MarkKind kind, int n) {
		if (n == kOutOfRangeEvent) {
			instant(kind, time_ns, "(out of range)", "{\"event\":\"out of range\"}");
			return;
		}
		instant(kind, time_ns, event_label(n), "{\"event\":" + std::to_string(n) + "}");
	});
}

void TraceWriter::on_record(const host::TeventRecord &record)
{
	at(record.time_ns);
	std::string args;
	host::json::append_record(args, record, false, host::json::Escape::kPage);
	instant(MarkKind::kUploaded, record.time_ns, record_label(record), args);
}

void TraceWriter::close(TimeNs t)
{
	begins_.clear();
	for (auto &[name, span] : online_)
		end_span(span, t);
	end_span(status_, t);
	// Each counter's last value once more at the end, so that its track
	// reaches it.
	for (const Counter &c : counters_)
		if (c.known && c.ts < t) {
			write_counter(c, t);
			text_->add(",", line_);
		}
	text_->add("", "]}");
	text_->end();
	finished_ = true;
}

void TraceWriter::finish()
{
	if (finished_)
		return;
	if (!started_) {
		// Nothing timed came: the head and the process alone.
		setup_.clear();
		start(0);
	}
	// The spans begun at the last time held for no time.
	close(last_);
}

} // namespace qe::sim
