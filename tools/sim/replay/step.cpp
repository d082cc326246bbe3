// SPDX-License-Identifier: GPL-2.0-only
// The step stream's shared pieces (see step.h): input errors, line
// reading, times for messages, and the names of properties and statuses.
#include <sim/replay/step.h>

#include <sim/replay/failure.h>
#include <sim/replay/text.h>

namespace qe::sim {

namespace {

std::string input_message(const std::string &file, std::size_t line, const std::string &what, InputError::Said said)
{
	if (said == InputError::Said::kOfFile)
		return std::string(kProgram) + ": " + file + ": " + what;
	if (line == 0)
		return file + ": " + what;
	return file + ":" + std::to_string(line) + ": " + what;
}

} // namespace

InputError::InputError(std::string file, std::size_t line, const std::string &what, Said said)
    : Failure(kExitBadInput, input_message(file, line, what, said)), file_(std::move(file)),
      line_(said == Said::kOfFile ? 0 : line), reason_(what)
{
}

namespace {

// The input's next bytes: a ScanBuf's whole window, another buffer's next
// byte (into *one); empty at the end.
std::string_view next_bytes(std::streambuf *buf, ScanBuf *scan, char *one)
{
	if (scan)
		return scan->window();
	const int c = buf->sgetc();
	if (c == std::char_traits<char>::eof())
		return {};
	*one = static_cast<char>(c);
	return {one, 1};
}

void consume(std::streambuf *buf, ScanBuf *scan, std::size_t n)
{
	if (scan)
		scan->consume(n);
	else
		buf->sbumpc();
}

} // namespace

bool read_line(std::istream &in, std::string &line, std::size_t &line_no, const std::string &file, bool *overlong,
	       ScanBuf *scan)
{
	line.clear();
	if (overlong)
		*overlong = false;
	// As the stream's sentry checks it (a scanned buffer's stream has no
	// tied stream to flush first).
	if (scan ? !in.good() : !std::istream::sentry(in, true)) {
		in.setstate(std::ios::failbit);
		return false;
	}
	std::streambuf *buf = in.rdbuf();
	bool any = false;
	bool past_bound = false; // the rest of the line is read past, not kept
	for (;;) {
		char one;
		std::string_view bytes;
		try {
			bytes = next_bytes(buf, scan, &one);
		} catch (const ReadError &e) {
			in.setstate(std::ios::badbit);
			throw InputError(file, line_no + 1, std::string("read error: ") + e.what());
		} catch (...) {
			// As the stream's own reads do: a failing read is badbit.
			in.setstate(std::ios::badbit);
			return false;
		}
		if (bytes.empty())
			break;
		any = true;
		const std::size_t end = bytes.find('\n');
		const std::size_t len = end == std::string_view::npos ? bytes.size() : end;
		// One byte past the bound is kept: the CR of a CRLF.
		const std::size_t room = kMaxLineBytes + 1 - line.size();
		if (len > room && !past_bound) {
			if (!overlong)
				throw InputError(file, line_no + 1, overlong_line_text());
			past_bound = true;
		}
		if (!past_bound)
			line.append(bytes.data(), len);
		else if (line.size() < kMaxLineBytes + 1)
			line.append(bytes.data(), room);
		consume(buf, scan, end == std::string_view::npos ? len : len + 1);
		if (end != std::string_view::npos)
			break;
	}
	if (!any) {
		in.setstate(std::ios::eofbit | std::ios::failbit);
		return false;
	}
	if (!line.empty() && line.back() == '\r')
		line.pop_back();
	if (past_bound || line.size() > kMaxLineBytes) {
		if (!overlong)
			throw InputError(file, line_no + 1, overlong_line_text());
		*overlong = true;
		line.clear();
	}
	++line_no;
	return true;
}

std::string overlong_line_text()
{
	return "line longer than " + std::to_string(kMaxLineBytes) + " bytes";
}

std::string format_seconds(TimeNs ns)
{
	std::string out = ns < 0 ? "-" : "";
	const std::uint64_t mag = ns < 0 ? 0 - static_cast<std::uint64_t>(ns) : static_cast<std::uint64_t>(ns);
	out += std::to_string(mag / kSecond);
	std::uint64_t frac = mag % kSecond;
	if (frac != 0) {
		std::string digits = std::to_string(frac);
		digits.insert(0, 9 - digits.size(), '0');
		while (digits.back() == '0')
			digits.pop_back();
		out += "." + digits;
	}
	return out + " s";
}

const char *prop_sysfs_name(Prop prop)
{
	for (const auto &p : kPropNames)
		if (p.prop == prop)
			return p.name.data(); // each a literal, NUL-terminated
	return "?";
}

std::optional<Prop> prop_from_sysfs_name(std::string_view name)
{
	for (const auto &p : kPropNames)
		if (name == p.name)
			return p.prop;
	return std::nullopt;
}

std::string prop_name_list()
{
	std::string out;
	for (std::size_t i = 0; i < std::size(kPropNames); ++i) {
		if (i > 0)
			out += i + 1 == std::size(kPropNames) ? " or " : ", ";
		out += kPropNames[i].name;
	}
	return out;
}

std::optional<std::int32_t> status_from_name(std::string_view name)
{
	static constexpr std::string_view kNames[] = {"Unknown", "Charging", "Discharging", "Not_charging", "Full"};
	for (std::size_t i = 0; i < std::size(kNames); ++i)
		if (iequals(name, kNames[i]))
			return static_cast<std::int32_t>(i);
	if (iequals(name, "Not charging")) // the kernel's own sysfs text
		return 3;
	return std::nullopt;
}

} // namespace qe::sim
