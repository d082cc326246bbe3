// SPDX-License-Identifier: GPL-2.0-only
// A run written as a scenario (see scenario_writer.h): each step's words
// as the scenario reader reads them back, and the refusal of a step that
// has none.
#include <sim/output/scenario_writer.h>

#include <sim/replay/failure.h>
#include <sim/replay/scenario.h>
#include <sim/replay/text.h>

namespace qe::sim {

namespace {

// A word of a step that the reader would not read back as it is, and why;
// empty when it would.  `in_assignment`: a set or change step's supply
// name, after which a '=' reads as a property.
std::string unreadable_word(std::string_view word, bool in_assignment)
{
	if (word.empty())
		return "it is empty";
	if (has_control_char(word))
		return "it holds a control character";
	if (word.find(' ') != std::string_view::npos)
		return "it holds a space, and a scenario's words are separated by spaces";
	if (word.find('#') != std::string_view::npos)
		return "it holds a '#', where a scenario's comment starts";
	if (in_assignment && word.find('=') != std::string_view::npos)
		return "it holds a '=', and a set or change step reads a word with one as a property";
	return {};
}

const char *status_word(std::int32_t status)
{
	static constexpr const char *kNames[] = {"Unknown", "Charging", "Discharging", "Not_charging", "Full"};
	return status >= 0 && status < static_cast<std::int32_t>(std::size(kNames)) ? kNames[status] : nullptr;
}

void append_props(std::string &out, const std::vector<PropValue> &props)
{
	for (std::size_t i = 0; i < props.size(); ++i) {
		// A property given twice in one step (a uevent block may) ends
		// at its last value, which is all the notification after the
		// step shows; the reader takes each property once.
		bool later = false;
		for (std::size_t j = i + 1; j < props.size() && !later; ++j)
			later = props[j].prop == props[i].prop;
		if (later)
			continue;
		const PropValue &pv = props[i];
		out += ' ';
		out += prop_sysfs_name(pv.prop);
		out += '=';
		const char *status = pv.prop == Prop::kStatus && pv.value ? status_word(*pv.value) : nullptr;
		out += !pv.value ? std::string("none") : status ? std::string(status) : std::to_string(*pv.value);
	}
}

} // namespace

std::string scenario_time(TimeNs t)
{
	std::string out(1, '@');
	out += std::to_string(t / kSecond);
	if (const TimeNs frac = t % kSecond; frac != 0) {
		std::string digits = std::to_string(frac);
		digits.insert(0, 9 - digits.size(), '0');
		while (digits.back() == '0')
			digits.pop_back();
		out += '.';
		out += digits;
	}
	return out;
}

ScenarioWriter::ScenarioWriter(Output &out, std::string_view heading) : out_(out)
{
	while (!heading.empty()) {
		const std::size_t nl = heading.find('\n');
		note(heading.substr(0, nl));
		heading.remove_prefix(nl == std::string_view::npos ? heading.size() : nl + 1);
	}
}

void ScenarioWriter::note(std::string_view text)
{
	out_.write_with([&](std::string &buffer) {
		buffer += "#";
		if (!text.empty())
			buffer += ' ';
		buffer += printable(text);
	});
}

void ScenarioWriter::prepare(const Step &step, const std::string &file)
{
	from_ = printable(file);
	if (step.line != 0)
		from_.append(1, ':').append(std::to_string(step.line));
	reboot_ = step.reboot && step.kind == StepKind::kUnload;
	const auto refuse = [&](const std::string &what, const std::string &why) {
		throw Failure(kExitFailed, from_ + ": " + what +
						   " cannot be written in the scenario of --emit-scenario: " + why +
						   "; the run stops before this step");
	};
	body_.clear();
	switch (step.kind) {
	case StepKind::kTime:
		break;
	case StepKind::kLoad:
		body_ = "load";
		switch (step.load_fail) {
		case LoadFail::kNone:
			break;
		case LoadFail::kAlloc:
			body_ += " fail=alloc";
			break;
		case LoadFail::kThread:
			body_ += " fail=thread";
			break;
		case LoadFail::kChain:
			body_ += " fail=chain";
			break;
		case LoadFail::kPsy:
			body_ += " fail=psy";
			break;
		}
		break;
	case StepKind::kUnload:
		body_ = "unload";
		break;
	case StepKind::kSet:
	case StepKind::kChange:
	case StepKind::kRemove: {
		const bool assigns = step.kind != StepKind::kRemove;
		if (std::string why = unreadable_word(step.supply, assigns); !why.empty())
			refuse("the supply name " + quote(step.supply), why);
		body_ = step.kind == StepKind::kSet ? "set " : step.kind == StepKind::kChange ? "change " : "remove ";
		body_ += step.supply;
		if (assigns)
			append_props(body_, step.props);
		break;
	}
	case StepKind::kBm:
		body_ = step.bm == BmState::kWithGauge ? "bm raw_soc=" + std::to_string(step.raw_soc)
			: step.bm == BmState::kNoGauge ? "bm no-gauge"
						       : "bm none";
		break;
	case StepKind::kCharger:
		switch (step.charger) {
		case ChargerState::kEnabled:
			body_ = "charger enabled=1";
			break;
		case ChargerState::kDisabled:
			body_ = "charger enabled=0";
			break;
		case ChargerState::kFails:
			body_ = "charger enabled=fail";
			break;
		case ChargerState::kAbsent:
			body_ = "charger none";
			break;
		}
		break;
	case StepKind::kEvent:
		body_ = "event " + std::to_string(step.event);
		if (!step.has_payload)
			break;
		// The sender, named or none, says there is a payload; its other
		// fields are 0 unless given.
		if (step.sender) {
			std::string why = *step.sender == "none" ? "it reads as no sender"
					  : step.sender->empty() ? std::string()
								 : unreadable_word(*step.sender, false);
			if (!why.empty())
				refuse("the sender " + quote(*step.sender), why);
		}
		body_ += " sender=" + (step.sender ? *step.sender : std::string("none"));
		if (step.adapter_id != 0)
			body_ += " adapter_id=" + std::to_string(step.adapter_id);
		if (step.master_ok != 0)
			body_ += " master_ok=" + std::to_string(step.master_ok);
		break;
	case StepKind::kKaev:
		body_ = step.kaev_fail_alloc ? "kaev alloc=fail" : "kaev alloc=ok";
		break;
	}
	// The time before it and the comment after it take less than a
	// kilobyte more.
	if (body_.size() + from_.size() > kMaxLineBytes - 1024)
		refuse("the step", "its line would be longer than the " + std::to_string(kMaxLineBytes) +
					   " bytes a scenario line may hold");
}

void ScenarioWriter::ran(TimeNs now_ns)
{
	if (reboot_)
		note("a new boot: the capture's clock went back, and the phone loaded a fresh module");
	write_line(body_, now_ns);
}

void ScenarioWriter::refused(TimeNs now_ns)
{
	note(from_ + ": refused by the device, not run; its time stands");
	write_line({}, now_ns);
}

void ScenarioWriter::write_line(std::string_view body, TimeNs now_ns)
{
	const bool timed = time_ == 0 || now_ns != time_ || body.empty();
	time_ = now_ns;
	out_.write_with([&](std::string &buffer) {
		if (timed) {
			buffer += scenario_time(now_ns);
			if (!body.empty())
				buffer += ' ';
		}
		buffer += body;
		buffer += "  ";
		buffer += kProvenanceMark;
		buffer += from_;
	});
}

} // namespace qe::sim
