// SPDX-License-Identifier: GPL-2.0-only
// The report's battery tracks coded: each reading as zigzag varints in three
// columns, each block of them deflated and written as base64 (see report.h).
#include <sim/output/report.h>

#include <sim/output/report_deflate.h>
#include <sim/replay/failure.h>

#include <memory>
#include <zlib.h>

namespace qe::sim {

namespace {

// `v` zigzag-coded (0, -1, 1, -2, ... as 0, 1, 2, 3, ...) as a LEB128
// varint: seven bits a byte, low first, the top bit set on all but the last.
void append_varint(std::string &out, long long v)
{
	unsigned long long u = (static_cast<unsigned long long>(v) << 1) ^ static_cast<unsigned long long>(v >> 63);
	while (u >= 0x80) {
		out += static_cast<char>((u & 0x7F) | 0x80);
		u >>= 7;
	}
	out += static_cast<char>(u);
}

// `bytes` as base64 (RFC 4648, padded), which the page's atob() reads.
void append_base64(std::string &out, std::string_view bytes)
{
	static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
	std::size_t i = 0;
	for (; i + 3 <= bytes.size(); i += 3) {
		const unsigned w = static_cast<unsigned char>(bytes[i]) << 16 |
				   static_cast<unsigned char>(bytes[i + 1]) << 8 |
				   static_cast<unsigned char>(bytes[i + 2]);
		out += kDigits[w >> 18];
		out += kDigits[(w >> 12) & 63];
		out += kDigits[(w >> 6) & 63];
		out += kDigits[w & 63];
	}
	if (i < bytes.size()) {
		const bool two = i + 2 == bytes.size();
		const unsigned w = static_cast<unsigned char>(bytes[i]) << 16 |
				   (two ? static_cast<unsigned char>(bytes[i + 1]) << 8 : 0u);
		out += kDigits[w >> 18];
		out += kDigits[(w >> 12) & 63];
		out += two ? kDigits[(w >> 6) & 63] : '=';
		out += '=';
	}
}

} // namespace

ReportWriter::Deflater::Deflater()
{
	// -15: raw, a window of 32 KiB.  The fastest level, as the trace's:
	// the page is written as the run goes, and the default level costs
	// a tenth more of the run for a few per cent less.
	if (deflateInit2(&z_, Z_BEST_SPEED, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
		throw Failure(kExitFailed, std::string(kProgram) + ": cannot start deflate for the report");
}

ReportWriter::Deflater::~Deflater()
{
	deflateEnd(&z_);
}

void ReportWriter::Deflater::pack(std::string_view in, std::string &out, bool last)
{
	out.clear();
	z_.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in.data()));
	z_.avail_in = static_cast<uInt>(in.size());
	int ret;
	do {
		const std::size_t at = out.size();
		out.resize(at + 16 * 1024);
		z_.next_out = reinterpret_cast<Bytef *>(out.data() + at);
		z_.avail_out = 16 * 1024;
		ret = deflate(&z_, last ? Z_FINISH : Z_SYNC_FLUSH);
		out.resize(out.size() - z_.avail_out);
		if (ret == Z_STREAM_ERROR)
			throw Failure(kExitFailed, std::string(kProgram) + ": deflate failed for the report");
		// Output space left over: all of it is out.
	} while (last ? ret != Z_STREAM_END : z_.avail_out == 0);
}

void ReportWriter::write_held(Track &track)
{
	if (!track.held)
		return;
	track.held = false;
	write_reading(track, track.held_us, track.prev_value, track.held_line, track.held_setup);
}

void ReportWriter::write_reading(Track &track, long long us, std::int32_t value, long long line, bool setup)
{
	append_varint(track.times, us - track.prev_us);
	append_varint(track.values, static_cast<long long>(value) - track.prev_value);
	append_varint(track.lines, line - track.prev_line);
	track.prev_us = us;
	track.prev_line = line;
	track.prev_value = value;
	++track.readings;
	++track.block_readings;
	if (setup)
		++track.setup_readings;
	if (track.times.size() + track.values.size() + track.lines.size() >= kBlockBytes)
		write_block(track);
}

void ReportWriter::write_block(Track &track, bool last)
{
	std::unique_ptr<Deflater> &deflater = deflaters_[static_cast<std::size_t>(&track - tracks_.data())];
	if (track.block_readings == 0 && !(last && deflater))
		return;
	if (!deflater)
		deflater = std::make_unique<Deflater>();
	const std::size_t inflated = track.times.size() + track.values.size() + track.lines.size();
	track.times += track.values;
	track.times += track.lines;
	deflater->pack(track.times, packed_, last);
	track.times.clear();
	track.values.clear();
	track.lines.clear();
	// The piece in one chunk: the chunk before it written when the two
	// would not fit.
	const std::size_t size = (packed_.size() + 2) / 3 * 4 + 48;
	if (chunk_.size() + size > kChunkBytes)
		flush_chunk();
	item(track.data);
	chunk_ += std::to_string(track.block_readings) + ',' + std::to_string(inflated) + ",\"";
	append_base64(chunk_, packed_);
	chunk_ += '"';
	track.block_readings = 0;
	if (last)
		deflater.reset();
}

} // namespace qe::sim
