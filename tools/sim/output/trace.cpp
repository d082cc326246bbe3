// SPDX-License-Identifier: GPL-2.0-only
// --trace (see qe_sim/trace.h).
#include <sim/output/trace.h>

#include <sim/output/json_text.h>

#include <qe_host/event_service.h>

#include <core/qe_dfs_vocab.h>

namespace qe::sim {

namespace {

constexpr int kStatusTid = 1;
constexpr int kMarkTid[kMarkKinds] = {2, 3, 4};
constexpr int kBootTid = 5; // named at the first reboot: a run without one has no such track
constexpr int kFirstSupplyTid = 10;
constexpr std::string_view kBattery = QE_DFS_PSY_BATTERY;

const char *const kStatusNames[] = {"Unknown", "Charging", "Discharging", "Not charging", "Full"};

std::string status_name(std::int32_t value)
{
	if (value >= 0 && value < 5)
		return kStatusNames[value];
	return "status " + std::to_string(value);
}

} // namespace

TraceWriter::TraceWriter(Output &out, std::string_view title) : out_(out), next_tid_(kFirstSupplyTid)
{
	std::string head = "{\"otherData\":{\"tool\":\"qe-smart-chg-sim\",\"input\":";
	json::append_string(head, title);
	head += "},\"displayTimeUnit\":\"ms\",\"traceEvents\":[";
	out_.write(head);
	line_ = "{\"ph\":\"M\",\"name\":\"process_name\",\"pid\":1,\"tid\":0,\"args\":{\"name\":";
	json::append_string(line_, "qe_smart_chg: " + std::string(title));
	line_ += "}}";
	event(line_);
	thread_name(kStatusTid, "battery status", 1);
	for (int k = 0; k < kMarkKinds; ++k)
		thread_name(kMarkTid[k], std::string("events ") + mark_kind_name(static_cast<MarkKind>(k)), 2 + k);
	status_.tid = kStatusTid;
}

void TraceWriter::event(const std::string &text)
{
	if (finished_)
		return;
	out_.write_with([&](std::string &buffer) {
		if (!first_event_)
			buffer += ',';
		buffer += text;
	});
	first_event_ = false;
}

void TraceWriter::thread_name(int tid, std::string_view name, int sort_index)
{
	const std::string head = "{\"ph\":\"M\",\"pid\":1,\"tid\":" + std::to_string(tid) + ",\"name\":";
	line_ = head + "\"thread_name\",\"args\":{\"name\":";
	json::append_string(line_, name);
	line_ += "}}";
	event(line_);
	line_ = head + "\"thread_sort_index\",\"args\":{\"sort_index\":" + std::to_string(sort_index) + "}}";
	event(line_);
}

// A timed observation: the first one places what the set-up steps did.
void TraceWriter::at(TimeNs t)
{
	if (!started_) {
		started_ = true;
		last_ = t;
		for (const Step &step : setup_)
			apply(step, t);
		setup_.clear();
	}
	if (t > last_)
		last_ = t;
}

void TraceWriter::on_setup_step(const Step &step)
{
	if (started_)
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
	line_ = "{\"ph\":\"i\",\"s\":\"p\",\"name\":\"reboot\",\"pid\":1,\"tid\":" + std::to_string(kBootTid) +
		",\"ts\":";
	json::append_micros(line_, step.time_ns);
	line_ += ",\"args\":{\"boot\":" + std::to_string(boots_) + ",\"line\":" + std::to_string(step.line) + "}}";
	event(line_);
}

void TraceWriter::counter(TimeNs t, const char *name, const char *unit, long long value, long long divisor)
{
	line_ = "{\"ph\":\"C\",\"name\":\"";
	line_ += name;
	line_ += "\",\"pid\":1,\"ts\":";
	json::append_micros(line_, t);
	line_ += ",\"args\":{\"";
	line_ += unit;
	line_ += "\":";
	json::append_scaled(line_, value, divisor);
	line_ += "}}";
	event(line_);
}

void TraceWriter::start_span(Span &span, TimeNs t, std::string name, std::string args)
{
	if (span.open) {
		if (span.name == name)
			return;
		end_span(span, t);
	}
	span.open = true;
	span.since = t;
	span.name = std::move(name);
	span.args = std::move(args);
}

void TraceWriter::end_span(Span &span, TimeNs t)
{
	if (!span.open)
		return;
	span.open = false;
	// A state replaced at the very time it began held for no time.
	if (t <= span.since)
		return;
	line_ = "{\"ph\":\"X\",\"name\":";
	json::append_string(line_, span.name);
	line_ += ",\"pid\":1,\"tid\":" + std::to_string(span.tid) + ",\"ts\":";
	json::append_micros(line_, span.since);
	line_ += ",\"dur\":";
	json::append_micros(line_, t - span.since);
	if (!span.args.empty()) {
		line_ += ",\"args\":";
		line_ += span.args;
	}
	line_ += '}';
	event(line_);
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
				counter(t, "temperature", "\u00b0C", *p.value, 10);
			break;
		case Prop::kCapacity:
			if (p.value)
				counter(t, "capacity", "%", *p.value, 1);
			break;
		case Prop::kVoltageNow:
			if (p.value)
				counter(t, "voltage", "mV", *p.value, 1000);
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
	line_ = "{\"ph\":\"i\",\"s\":\"t\",\"name\":";
	json::append_string(line_, name);
	line_ += ",\"pid\":1,\"tid\":" + std::to_string(kMarkTid[static_cast<int>(kind)]) + ",\"ts\":";
	json::append_micros(line_, t);
	line_ += ",\"args\":";
	line_ += args;
	line_ += '}';
	event(line_);
}

void TraceWriter::on_log(TimeNs time_ns, std::string_view text)
{
	at(time_ns);
	marks_.on_log(text, [&](MarkKind kind, int n) {
		if (n == kOutOfRangeEvent) {
			instant(kind, time_ns, "(out of range)", "{\"event\":\"out of range\"}");
			return;
		}
		std::string args = "{\"event\":" + std::to_string(n) + ",\"label\":";
		json::append_string(args, event_label(n));
		args += '}';
		instant(kind, time_ns, event_label(n), args);
	});
}

void TraceWriter::on_record(const host::TeventRecord &record)
{
	at(record.time_ns);
	std::string args = "{\"code\":" + std::to_string(record.code) + ",\"fields\":{";
	bool first = true;
	for (const host::TeventField &f : record.fields) {
		if (!first)
			args += ',';
		first = false;
		json::append_string(args, f.name);
		args += ':';
		if (const auto *text = std::get_if<std::string>(&f.value))
			json::append_string(args, *text);
		else
			args += std::to_string(std::get<s64>(f.value));
	}
	args += "}}";
	instant(MarkKind::kUploaded, record.time_ns, record_label(record), args);
}

void TraceWriter::finish()
{
	if (finished_)
		return;
	for (auto &[name, span] : online_)
		end_span(span, last_);
	end_span(status_, last_);
	out_.write("]}");
	finished_ = true;
}

} // namespace qe::sim
