/* SPDX-License-Identifier: GPL-2.0-only */
// The report's deflate stream of one battery track, shared by the page's
// writer (report.cpp), which holds one a track, and the tracks' coding
// (report_tracks.cpp).
#pragma once

#include <sim/output/report.h>

#include <string>
#include <string_view>
#include <zlib.h>

namespace qe::sim {

// A track's raw deflate stream (no header: the page inflates it with
// DecompressionStream("deflate-raw")).
class ReportWriter::Deflater {
public:
	Deflater();
	~Deflater();
	Deflater(const Deflater &) = delete;
	Deflater &operator=(const Deflater &) = delete;

	// `in` deflated into `out` (replaced), the stream flushed to a byte
	// boundary after it, or ended when `last`.
	void pack(std::string_view in, std::string &out, bool last);

private:
	z_stream z_{};
};

} // namespace qe::sim
