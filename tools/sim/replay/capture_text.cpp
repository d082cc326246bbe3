// SPDX-License-Identifier: GPL-2.0-only
// A capture's bytes as text (see capture_text.h): the form its first bytes
// show, and the decoders (text_decoders.h) layered over them.
#include <sim/replay/capture_text.h>
#include <sim/replay/text_decoders.h>

#include <sim/replay/interrupt.h>
#include <sim/replay/text.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <new>
#include <utility>

namespace qe::sim {

namespace {

using namespace std::string_view_literals;

enum class Form { kGzip, kZip, kUtf16Le, kUtf16Be, kRefused };

struct Signature {
	std::string_view bytes; // '?' stands for any digit 1 to 9 (bzip2's block size)
	Form form;
	const char *what;
	const char *advice; // for a refused form: what to do instead
};

// Longer ones before the shorter ones they start with (UTF-32 LE's starts
// with UTF-16 LE's).
constexpr Signature kSignatures[] = {
	{"\x1F\x8B"sv, Form::kGzip, "gzip-compressed", nullptr},
	{"PK\x03\x04"sv, Form::kZip, "a zip archive", nullptr},
	{"PK\x05\x06"sv, Form::kZip, "a zip archive", nullptr}, // one without entries
	{"\xFF\xFE\x00\x00"sv, Form::kRefused, "UTF-32 text", "convert it to UTF-8 first"},
	{"\x00\x00\xFE\xFF"sv, Form::kRefused, "UTF-32 text", "convert it to UTF-8 first"},
	{"\xFF\xFE"sv, Form::kUtf16Le, "UTF-16 text", nullptr},
	{"\xFE\xFF"sv, Form::kUtf16Be, "UTF-16 text", nullptr},
	{"\xFD\x37\x7A\x58\x5A\x00"sv, Form::kRefused, "xz-compressed", "decompress it first"}, // "\xFD" "7zXZ\0"
	{"BZh?1AY&SY"sv, Form::kRefused, "bzip2-compressed", "decompress it first"},
	{"BZh?\x17\x72\x45\x38\x50\x90"sv, Form::kRefused, "bzip2-compressed", "decompress it first"}, // empty
	{"\x28\xB5\x2F\xFD"sv, Form::kRefused, "zstd-compressed", "decompress it first"},
	{"\x04\x22\x4D\x18"sv, Form::kRefused, "lz4-compressed", "decompress it first"},
	{"LZIP"sv, Form::kRefused, "lzip-compressed", "decompress it first"},
	{"\x1F\x9D"sv, Form::kRefused, "compressed by compress (.Z)", "decompress it first"},
	{"7z\xBC\xAF\x27\x1C"sv, Form::kRefused, "a 7z archive", "extract the capture first"},
	{"Rar!\x1A\x07"sv, Form::kRefused, "a RAR archive", "extract the capture first"},
};

enum class Match { kNo, kStart, kWhole };

// Whether `head` holds all of `sig`, or only a start of it (it is shorter).
Match match(std::string_view head, std::string_view sig)
{
	for (std::size_t i = 0; i < sig.size(); ++i) {
		if (i == head.size())
			return Match::kStart;
		const char c = head[i];
		if (sig[i] == '?' ? c < '1' || c > '9' : c != sig[i])
			return Match::kNo;
	}
	return Match::kWhole;
}

const Signature *find_signature(std::string_view head)
{
	for (const Signature &s : kSignatures)
		if (match(head, s.bytes) == Match::kWhole)
			return &s;
	return nullptr;
}

InputError not_text(const std::string &name, const std::string &why)
{
	return InputError(name, 0, "not a text capture (" + why + ")", InputError::Said::kOfFile);
}

// A decoded text's first bytes, gathered from several blocks until they
// tell what the text is, handed out again before the rest.
class Head : public ByteSource {
public:
	Head(ByteSource &below, std::span<char> first) : below_(below), bytes_(first.begin(), first.end()) {}
	// More of the first bytes; false at the text's end.
	bool add(std::span<char> more)
	{
		bytes_.insert(bytes_.end(), more.begin(), more.end());
		return !more.empty();
	}
	std::string_view bytes() const { return {bytes_.data(), bytes_.size()}; }
	std::span<char> next() override
	{
		if (std::exchange(given_, true))
			return below_.next();
		return {bytes_.data(), bytes_.size()};
	}

private:
	ByteSource &below_;
	std::vector<char> bytes_;
	bool given_ = false;
};

// The first block of the text the last layer decodes, long enough to tell
// what it is (a layer may hand out a byte at a time).  Compressed data that
// does not decompress from its start is no capture at all.
std::span<char> first_text(std::vector<std::unique_ptr<ByteSource>> &layers, const std::string &name)
{
	try {
		ByteSource &text = *layers.back();
		const std::span<char> first = text.next();
		if (first.size() >= kSignatureBytes || !needs_more_bytes({first.data(), first.size()}))
			return first;
		auto head = std::make_unique<Head>(text, first);
		while (head->bytes().size() < kSignatureBytes && needs_more_bytes(head->bytes()) &&
		       head->add(text.next())) {
		}
		layers.push_back(std::move(head));
		return layers.back()->next();
	} catch (const DamagedData &e) {
		throw InputError(name, 0, e.what(), InputError::Said::kOfFile);
	}
}

// Reads all of a decoded text, to its end, only to see that it decodes.
void decompress_all(ByteSource &text, const std::string &name)
{
	try {
		while (!text.next().empty())
			if (interrupted())
				throw ReadError("interrupted");
	} catch (const DamagedData &e) {
		throw InputError(name, 0, e.what(), InputError::Said::kOfFile);
	}
}

} // namespace

bool needs_more_bytes(std::string_view head)
{
	for (const Signature &s : kSignatures)
		if (match(head, s.bytes) == Match::kStart)
			return true;
	return false;
}

std::string binary_reason(std::string_view block)
{
	// The control bytes less those text has (tab, line ends, form feed,
	// backspace, escape): counted as sums of comparisons, which the
	// compiler does many bytes at a time.
	std::size_t controls = 0;
	for (const char c : block) {
		const auto u = static_cast<unsigned char>(c);
		controls += (u < 0x20) + (u == 0x7F) - (u == '\t') - (u == '\n') - (u == '\v') - (u == '\f') -
			    (u == '\r') - (u == '\b') - (u == 0x1B);
	}
	if (controls * 16 <= block.size())
		return {};
	return std::to_string(controls) + " of its first " + count_of(block.size(), "byte") +
	       " are NUL or control bytes";
}

CaptureText capture_text(ByteSource &raw, std::span<char> first, const std::string &name)
{
	CaptureText t;
	t.first = first;
	std::string shown = name; // with the entry read, for a zip archive
	const Signature *sig = find_signature({first.data(), first.size()});
	const char *container = nullptr;
	const auto open_container = [&](std::span<char> from) {
		if (sig->form == Form::kGzip) {
			t.layers.push_back(gzip_text(raw, from));
			t.decoded_from = "gzip";
			container = "the gzip data";
		} else {
			t.layers.push_back(zip_text(raw, from, name, &t.part));
			shown = name + ":" + t.part;
			t.decoded_from = "zip";
			container = "the zip entry";
		}
	};
	if (sig && (sig->form == Form::kGzip || sig->form == Form::kZip)) {
		open_container(first);
		if (raw.seekable()) {
			// From a file, all of the compressed data is checked before
			// any of it is text: damage found halfway would come after
			// the lines before it had been replayed.
			decompress_all(*t.layers.back(), shown);
			t.layers.clear();
			if (raw.seek(0, SEEK_SET) != 0)
				throw InputError(name, 0, "cannot read the file again from its start",
						 InputError::Said::kOfFile);
			open_container(raw.next());
		}
		t.first = first_text(t.layers, shown);
		sig = find_signature({t.first.data(), t.first.size()});
	}
	if (sig && sig->form == Form::kRefused)
		throw not_text(shown, std::string(sig->what) + (container ? std::string(" inside ") + container
									  : std::string(": ") + sig->advice));
	if (sig && container && (sig->form == Form::kGzip || sig->form == Form::kZip))
		throw not_text(shown, std::string(sig->what) + " inside " + container);
	if (sig && (sig->form == Form::kUtf16Le || sig->form == Form::kUtf16Be)) {
		ByteSource &below = t.layers.empty() ? raw : *t.layers.back();
		t.layers.push_back(utf16_text(below, t.first.subspan(2), sig->form == Form::kUtf16Be));
		if (t.decoded_from.empty())
			t.decoded_from = "UTF-16";
		t.first = first_text(t.layers, shown);
	}
	if (const std::string why = binary_reason({t.first.data(), t.first.size()}); !why.empty())
		throw not_text(shown, why);
	return t;
}

} // namespace qe::sim
