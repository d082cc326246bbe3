/* SPDX-License-Identifier: GPL-2.0-only */
// What the throughput floors share: the module's watcher, intake, gate,
// composer and upload rules on plain variables, writing the same log text
// and the same records as the simulator, and the output the shortest way
// (one buffer per file, appended to and written in large blocks).
//
// The texts, codes, thresholds and the gate's table are the module's own
// (qe_dfs_vocab.h, the catalogue, dfs_evt_conds), read here as the
// simulator reads them.  The lines of the watcher and the upload that the
// vocabulary does not give yet are written out below, each once.
//
// A floor is a lower bound only while it writes the same bytes as the path
// it bounds: bench/run.sh compares the two outputs before it times either.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <unistd.h>

#include "core/qe_dfs_catalogue.h"
#include <qe_dfs_vocab.h>
#include "monitor/qe_dfs_psy.h"
#include "report/qe_dfs_cond.h"

namespace qe::bench {

// One output file: bytes appended to a buffer, written out when it fills.
class Out {
public:
	static constexpr size_t kSize = 1 << 20;
	static constexpr size_t kSlack = 4096; // the longest line appended at once

	explicit Out(const char *path) : path_(path)
	{
		fd_ = path ? ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644) : -1;
		buf_ = static_cast<char *>(std::malloc(kSize + kSlack));
	}
	~Out() { std::free(buf_); }
	Out(const Out &) = delete;
	Out &operator=(const Out &) = delete;

	bool ok() const { return (fd_ >= 0 || !path_) && buf_; }
	const char *path() const { return path_; }

	void put(const char *s, size_t n)
	{
		std::memcpy(buf_ + len_, s, n);
		len_ += n;
	}
	template <size_t N> void lit(const char (&s)[N]) { put(s, N - 1); }
	void str(const char *s) { put(s, std::strlen(s)); }
	void ch(char c) { buf_[len_++] = c; }
	void num(long v)
	{
		char tmp[24];
		char *p = tmp + sizeof tmp;
		unsigned long u = v < 0 ? 0UL - static_cast<unsigned long>(v) : static_cast<unsigned long>(v);
		do
			*--p = static_cast<char>('0' + u % 10);
		while (u /= 10);
		if (v < 0)
			*--p = '-';
		put(p, static_cast<size_t>(tmp + sizeof tmp - p));
	}
	// Called after each line: writes the buffer out once it is full.
	bool line_done() { return len_ < kSize || flush(); }
	bool flush()
	{
		for (size_t done = 0; done < len_;) {
			const ssize_t w = ::write(fd_, buf_ + done, len_ - done);
			if (w < 0 && errno == EINTR)
				continue;
			if (w <= 0)
				return false;
			done += static_cast<size_t>(w);
		}
		len_ = 0;
		return true;
	}
	bool close() { return flush() && (fd_ < 0 || ::close(fd_) == 0); }

private:
	const char *path_;
	int fd_;
	char *buf_;
	size_t len_ = 0;
};

// Status values as the power-supply class numbers them.
enum Status : int { kUnknown = 0, kCharging = 1, kDischarging = 2, kNotCharging = 3, kFull = 4 };

// The module's state and rules, one battery, one charger, one board sensor.
// Every log line starts with the stamp of the current time, formatted once a
// time (set_time).
class Module {
public:
	Module(Out &log, Out &records) : log_(log), rec_(records)
	{
		for (int i = 0; i < QE_DFS_EVT_CONDS; ++i)
			conds_[i] = dfs_evt_conds[i];
	}

	// The supplies' properties, as the scenario or the capture gives them.
	struct Battery {
		int status = kUnknown, capacity = 0, voltage = 0, temp = 0, cycles = 0;
		bool have_status = false, have_capacity = false, have_voltage = false, have_temp = false,
		     have_cycles = false;
	} battery;
	int raw_soc = 0;
	bool have_bm = false;
	int chg_status = kUnknown; // "primary_chg"
	bool have_chg_status = false;
	int bms_temp = 0;
	bool have_bms_temp = false;

	// "[%5lu.%06lu] ", by hand: a time formatted once per time.
	void set_time(std::int64_t ns)
	{
		if (ns == now_ && stamp_len_)
			return;
		now_ = ns;
		unsigned long s = static_cast<unsigned long>(ns / 1'000'000'000);
		unsigned long us = static_cast<unsigned long>(ns % 1'000'000'000 / 1000);
		char tmp[32];
		char *p = tmp + sizeof tmp;
		*--p = ' ';
		*--p = ']';
		for (int i = 0; i < 6; ++i, us /= 10)
			*--p = static_cast<char>('0' + us % 10);
		*--p = '.';
		int width = 0;
		do {
			*--p = static_cast<char>('0' + s % 10);
			++width;
		} while (s /= 10);
		for (; width < 5; ++width)
			*--p = ' ';
		*--p = '[';
		stamp_len_ = static_cast<size_t>(tmp + sizeof tmp - p);
		std::memcpy(stamp_, p, stamp_len_);
	}
	std::int64_t now() const { return now_; }

	// The module's load: its lines, the charger probed.
	bool load(bool chg_online)
	{
		line(QE_DFS_LOG_START);
		line(QE_DFS_LOG_START); // the plug-out reset
		reset();
		online_ = chg_online;
		begin();
		log_.lit("charger_online:");
		log_.num(online_);
		end(" \n");
		line(QE_DFS_LOG_PASS_START); // the worker's start
		return ok_;
	}
	// The module's unload: the worker's last pass, with nothing pending.
	bool unload()
	{
		line(QE_DFS_LOG_PASS_START);
		return ok_;
	}

	// A change notified for the battery.
	bool battery_changed()
	{
		supply_line(QE_DFS_PSY_BATTERY);
		if (!have_bm)
			return fail("the battery's gauge");
		if (!battery.have_status)
			return fail("the battery's status");
		if (pre_full_ != kFull && battery.status == kFull) {
			pre_full_ = battery.status;
			if (!battery.have_capacity)
				return fail("the battery's capacity");
			if (battery.capacity != 100) {
				if (!battery.have_voltage)
					return fail("the battery's voltage");
				soc_ = battery.capacity;
				vbat_ = battery.voltage;
				rsoc_ = raw_soc;
				begin();
				log_.lit("uisoc:");
				log_.num(soc_);
				log_.lit(" vbat:");
				log_.num(vbat_);
				log_.lit(" rawsoc:");
				log_.num(rsoc_);
				end(" \n");
				raise(QE_DFS_EVT_SOC_NOT_FULL);
			}
		} else {
			pre_full_ = battery.status;
		}
		if (!battery.have_cycles)
			return fail("the battery's cycle count");
		begin();
		log_.lit("pre_cycle:");
		log_.num(pre_cycle_);
		log_.lit(" cycle:");
		log_.num(battery.cycles);
		end(" \n");
		if (battery.cycles != pre_cycle_) {
			pre_cycle_ = battery.cycles;
			cycle_cnt_ = battery.cycles;
			raise(QE_DFS_EVT_CHG_BATT_CYCLE);
		}
		if (!battery.have_temp || !have_chg_status || !have_bms_temp)
			return fail("the temperatures or the charger's status");
		const int t = battery.temp;
		tbat_ = t;
		if (tbat_max_ == QE_DFS_TBAT_NONE || t > tbat_max_)
			tbat_max_ = t;
		if (tbat_min_ == QE_DFS_TBAT_NONE || t < tbat_min_)
			tbat_min_ = t;
		const bool limits = chg_status == kNotCharging && online_;
		if (t >= QE_DFS_LOW_TEMP_MIN_DC && t <= QE_DFS_LOW_TEMP_MAX_DC) {
			if (limits)
				raise(QE_DFS_EVT_NOT_CHG_IN_LOW_TEMP);
		} else if (t >= QE_DFS_HIGH_TEMP_MIN_DC && t <= QE_DFS_HIGH_TEMP_MAX_DC) {
			if (limits)
				raise(QE_DFS_EVT_NOT_CHG_IN_HIGH_TEMP);
		}
		is_charging_ = chg_status == kCharging;
		tboard_ = bms_temp;
		if (t >= QE_DFS_HOT_DC || t < QE_DFS_COLD_BELOW_DC) {
			if (now_ - pre_report_time_ > kHotColdIntervalNs) {
				raise(t >= QE_DFS_HOT_DC ? QE_DFS_EVT_TBAT_HOT : QE_DFS_EVT_TBAT_COLD);
				pre_report_time_ = now_;
			}
		}
		return ok_;
	}

	// A change notified for a charger supply, with its online property.
	bool charger_changed(const char *name, bool online)
	{
		supply_line(name);
		if (online) {
			online_ = true;
		} else {
			line(QE_DFS_LOG_START);
			online_ = false;
			reset();
		}
		return ok_;
	}
	// A change notified for another watched supply ("bms").
	bool other_changed(const char *name)
	{
		supply_line(name);
		return ok_;
	}

	bool ok() const { return ok_; }
	const char *missing() const { return missing_; }
	long changes() const { return changes_; }

private:
	static constexpr std::int64_t kHotColdIntervalNs = 300'000'000'000LL;

	void begin() { log_.put(stamp_, stamp_len_); }
	template <size_t N> void end(const char (&s)[N])
	{
		log_.lit(s);
		if (!log_.line_done())
			ok_ = false;
	}
	template <size_t N> void line(const char (&s)[N])
	{
		begin();
		end(s);
	}
	bool fail(const char *what)
	{
		missing_ = what;
		return ok_ = false;
	}

	void supply_line(const char *name)
	{
		++changes_;
		begin();
		log_.lit("Receive power supply change from [");
		log_.str(name);
		end("] \n");
		if (pre_report_time_ == 0)
			pre_report_time_ = now_;
	}

	void reset()
	{
		pending_ = 0;
		enabled_ = ~0ULL;
		for (dfs_evt_cond &c : conds_)
			c.times = 0;
	}

	// The intake and, the worker woken, its pass at once (as the
	// simulator's scheduler runs it).
	void raise(unsigned n)
	{
		begin();
		log_.lit(QE_DFS_LOG_RECEIVE_PREFIX);
		log_.num(n);
		log_.lit(QE_DFS_LOG_RECEIVE_FROM QE_DFS_UNKNOWN_SENDER);
		end(QE_DFS_LOG_RECEIVE_END);
		if (!(enabled_ >> n & 1)) {
			begin();
			log_.lit(QE_DFS_LOG_EVENT_PREFIX);
			log_.num(n);
			end(QE_DFS_LOG_DISABLED_END);
			return;
		}
		pending_ |= 1ULL << n;
		line(QE_DFS_LOG_PASS_START);
		for (unsigned e = 0; e < QE_DFS_EVT_MAX; ++e) {
			if (!((pending_ & enabled_) >> e & 1))
				continue;
			if (gate(e))
				report(e);
			pending_ &= ~(1ULL << e);
		}
	}

	bool gate(unsigned n)
	{
		begin();
		log_.lit(QE_DFS_LOG_DECIDE_PREFIX);
		log_.num(n);
		end(QE_DFS_LOG_DECIDE_START_END);
		dfs_evt_cond *c = nullptr;
		for (dfs_evt_cond &row : conds_)
			if (row.evt == static_cast<s32>(n)) {
				c = &row;
				break;
			}
		int met = 0;
		if (!c) {
			begin();
			log_.lit(QE_DFS_LOG_NO_CONDITION_PREFIX);
			log_.num(n);
			end(" , disable it!\n");
			enabled_ &= ~(1ULL << n);
		} else {
			begin();
			log_.lit(QE_DFS_LOG_CONDITION_PREFIX);
			log_.num(n);
			log_.lit(QE_DFS_LOG_CONDITION_MID);
			for (long v : {long{c->first}, long{c->first_always}, long{c->online_only}, long{c->max_times},
				       long{c->times}}) {
				log_.num(v);
				log_.ch(' ');
			}
			end(" \n");
			if (c->first_always && c->first) {
				c->first = 0;
				if (online_)
					c->times++;
				met = 1;
			} else if (c->online_only) {
				if (online_) {
					c->times++;
					met = 1;
				}
			} else if (c->evt == QE_DFS_EVT_CHG_BATT_CYCLE) {
				met = cycle_cnt_ > 0 && cycle_cnt_ % 100 == 0;
			} else {
				c->times++;
				met = 1;
			}
			if (c->times >= c->max_times)
				enabled_ &= ~(1ULL << n);
		}
		begin();
		log_.lit(QE_DFS_LOG_DECIDE_PREFIX);
		log_.num(n);
		log_.lit(QE_DFS_LOG_MET_MID);
		log_.num(met);
		end(QE_DFS_LOG_MET_END);
		return met;
	}

	// The composer's fields and their upload: each field's three lines and
	// the record's member, written directly.
	void field(int code, const char *key, const char *text, long value, bool first)
	{
		char digits[24];
		if (!text) {
			std::snprintf(digits, sizeof digits, "%ld", value);
			text = digits;
		}
		begin();
		log_.lit("[CHG_DFX] key:");
		log_.str(key);
		end("\n");
		begin();
		log_.lit("[CHG_DFX] value:");
		log_.str(text);
		end("\n");
		begin();
		log_.lit("code:");
		log_.num(code);
		log_.lit(" key:");
		log_.str(key);
		log_.lit(" value:");
		log_.str(text);
		end(" \n");
		if (!first)
			rec_.ch(',');
		rec_.ch('"');
		rec_.str(key);
		rec_.lit("\":");
		if (text == digits) {
			rec_.str(digits);
		} else {
			rec_.ch('"');
			rec_.str(text);
			rec_.ch('"');
		}
	}

	void report(unsigned n)
	{
		const dfx_report_text &text = qe_dfx_chg_report_text[n];
		const int code = qe_dfx_chg_report_code[n];
		begin();
		log_.lit(QE_DFS_LOG_REPORT_PREFIX);
		log_.str(text.label);
		end("\n");
		rec_.lit("{\"time\":");
		rec_.num(static_cast<long>(now_));
		rec_.lit(",\"code\":");
		rec_.num(code);
		rec_.lit(",\"fields\":{");
		field(code, text.category, text.label, 0, true);
		switch (n) {
		case QE_DFS_EVT_CHG_BATT_CYCLE:
			field(code, "cycleCnt", nullptr, cycle_cnt_, false);
			break;
		case QE_DFS_EVT_SOC_NOT_FULL:
			field(code, "vbat", nullptr, vbat_, false);
			field(code, "soc", nullptr, soc_, false);
			field(code, "rsoc", nullptr, rsoc_, false);
			break;
		case QE_DFS_EVT_NOT_CHG_IN_LOW_TEMP:
		case QE_DFS_EVT_NOT_CHG_IN_HIGH_TEMP:
			field(code, "tbat", nullptr, tbat_, false);
			break;
		case QE_DFS_EVT_TBAT_HOT:
		case QE_DFS_EVT_TBAT_COLD:
			field(code, "tbat", nullptr, tbat_, false);
			if (n == QE_DFS_EVT_TBAT_HOT)
				field(code, "tbatMax", nullptr, tbat_max_ / 10, false);
			else
				field(code, "tbatMin", nullptr, tbat_min_ / 10, false);
			field(code, "isCharging", nullptr, is_charging_, false);
			field(code, "tboard", nullptr, tboard_, false);
			break;
		default: // the watcher raises no other event
			break;
		}
		rec_.lit("}}\n");
		if (!rec_.line_done())
			ok_ = false;
	}

	Out &log_;
	Out &rec_;
	dfs_evt_cond conds_[QE_DFS_EVT_CONDS];
	std::uint64_t pending_ = 0, enabled_ = ~0ULL;
	bool online_ = false;
	std::int64_t now_ = 0, pre_report_time_ = 0;
	int pre_full_ = -1, pre_cycle_ = -1, tbat_max_ = QE_DFS_TBAT_NONE, tbat_min_ = QE_DFS_TBAT_NONE;
	int soc_ = 0, vbat_ = 0, rsoc_ = 0, cycle_cnt_ = 0, tbat_ = 0, tboard_ = 0;
	bool is_charging_ = false;
	char stamp_[32] = "";
	size_t stamp_len_ = 0;
	long changes_ = 0;
	bool ok_ = true;
	const char *missing_ = nullptr;
};

} // namespace qe::bench
