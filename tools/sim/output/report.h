/* SPDX-License-Identifier: GPL-2.0-only */
// --report: the run as one self-contained HTML page to explore in a
// browser: the timeline (battery temperature with the watcher's bands, the
// charger online, the battery status, the events raised, admitted and
// uploaded, a capture's reboots) that zooms and pans, the summary with the
// reboots listed, the input's warnings, and a table of every uploaded
// record.
//
// The page is written as the run goes, so the run's memory stays flat in
// its length: the head and the page's frame first, then the run's data in
// <script> elements of a bounded size, each appended when its buffer fills,
// and at the end the summary and the page's code, which builds the view
// from the data.  Nothing in it is fetched: scripts, styles and data are
// all inline, and the page's content security policy forbids any request.
//
// Times in the data are whole microseconds of device time, as the log shows
// them; a record's time is also given exactly, as text.  The battery's
// readings are tracks of their own: the temperature (0.1 degC), the capacity
// (%), the voltage (uV) and the current (uA) a capture logged.  A track is
// one raw deflate stream (zlib) written in pieces, each a block of readings
// as three columns of zigzag varints (LEB128): the time, the value and the
// line of each reading, each the difference from the reading before.  A
// piece is [readings, bytes inflated, base64 of the deflated bytes], the
// stream flushed to a byte at its end (the last one ends the stream), so
// that the page inflates a track as one stream and reads each block as it
// comes.  Columns of differences repeat, which deflate takes in: a reading
// costs a few bits, not a JSON number string.
#pragma once

#include <sim/output/batch_rows.h>
#include <sim/output/output.h>
#include <sim/output/run_marks.h>
#include <sim/replay/step.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qe::host {
struct TeventRecord;
}

namespace qe::sim {

class Summary;

class ReportWriter {
public:
	// Writes the head of the page at once.  `title` heads the page (the
	// input's name); `input` and `world` name the files whose line numbers
	// readings carry (`world` empty: none).
	ReportWriter(Output &out, std::string_view title, std::string_view input, std::string_view world);
	~ReportWriter();
	ReportWriter(const ReportWriter &) = delete;
	ReportWriter &operator=(const ReportWriter &) = delete;

	// As the trace's writer: a set-up step, a step carried out (a reboot's
	// load is the new boot's mark), one log message, one uploaded record.
	void on_setup_step(const Step &step);
	void on_step(const Step &step);
	void on_log(TimeNs time_ns, std::string_view text);
	void on_record(const host::TeventRecord &record);
	// A warning of the input, as told on standard error.
	void on_warning(std::string_view text);
	// The end: open periods end at the run's last time, then the summary
	// (the run's own, with its counts set), how the run ended, the
	// capture's wall clock (null: it has none) and the page's code.
	// Nothing is written after it.
	void finish(const Summary &summary, int status, const WallAnchor *wall = nullptr);

	// The size of the data buffer that is written as one <script>.
	static constexpr std::size_t kChunkBytes = 64 * 1024;
	// A track's columns are a block at this size: deflated and in base64
	// (a third more), a block stays within one chunk whatever it holds.
	static constexpr std::size_t kBlockBytes = 45 * 1024;

private:
	class Deflater;

	// One track of battery readings: the data's key of its blocks of
	// readings and of its gaps (the index of the reading after one), its
	// readings delta-coded against the one before.  A track that `thins`
	// writes only a reading that differs from the one before and the last
	// of a run of equal ones (held until a different one, a gap or the
	// end), so its curve is drawn the same from far fewer.  The
	// temperature's keeps every reading, each shown.
	struct Track {
		char data, gap;
		bool thins = false;
		long long prev_us = 0;
		long long prev_line = 0;
		std::int32_t prev_value = 0;
		// The block being filled: its columns and its count of readings.
		std::string times, values, lines;
		std::uint64_t block_readings = 0;
		std::uint64_t readings = 0; // written
		std::uint64_t setup_readings = 0;
		bool gap_next = false; // the next reading starts a new run of them
		// The last of a run of readings equal to the one written before.
		bool held = false;
		long long held_us = 0, held_line = 0;
		bool held_setup = false;
	};
	enum TrackIndex { kTempTrack, kCapacityTrack, kVoltageTrack, kCurrentTrack, kTrackCount };

	void at(TimeNs t);
	void apply(const Step &step, TimeNs t, bool setup);
	// A reading of `step` on track `k`; nullopt: none, a gap.
	void reading(std::size_t k, const Step &step, TimeNs t, bool setup, std::optional<std::int32_t> value);
	void write_reading(Track &track, long long us, std::int32_t value, long long line, bool setup);
	void write_held(Track &track);
	// The block of `track` into the data, its columns emptied; `last`: the
	// track's stream ends with it.
	void write_block(Track &track, bool last = false);
	void item(char kind);
	void flush_chunk();
	void set_status(TimeNs t, bool present, std::int32_t value);
	void set_charger(std::size_t i, bool on, TimeNs t);
	void flush_online();

	Output &out_;
	bool started_ = false;
	bool finished_ = false;
	TimeNs first_ = 0, last_ = 0;
	std::vector<Step> setup_;

	std::array<Track, kTrackCount> tracks_{{{'t', 'g'}, {'k', 'K', true}, {'v', 'V', true}, {'i', 'I', true}}};
	// Each track's stream (none before its first block).
	std::array<std::unique_ptr<Deflater>, kTrackCount> deflaters_;

	// The battery status in force, and since when.
	bool status_present_ = false;
	std::int32_t status_value_ = 0;
	TimeNs status_since_ = 0;

	// Charger online: any of the charger supplies; a period that ended is
	// held until it is clear it does not go on at the same time.
	std::array<bool, 3> charger_online_{};
	bool online_ = false;
	TimeNs online_since_ = 0;
	bool online_pending_ = false;
	TimeNs pending_start_ = 0, pending_end_ = 0;

	MarkReader marks_;
	std::array<long long, kEventCount> last_raised_us_{}; // -1: never

	std::string chunk_;  // the calls of the next <script>
	std::string packed_; // a block being deflated
	char open_kind_ = 0; // the kind of the call open at the chunk's end
};

// The end of every report page: its code, which builds the view from the
// data before it (a comparison of two builds adds its own data just before
// it).
std::string report_page_end();

// The page beside the reports of many captures: the table of every capture,
// each row linking to its report (`reports[i]`, relative to the index, or
// empty when it was not written).  Yields an empty string or what went
// wrong ("PATH: cannot write: why", or the failed write).
std::string write_report_index(const std::string &path, const std::vector<BatchRow> &rows,
			       const std::vector<std::string> &reports, int status);

} // namespace qe::sim
