// SPDX-License-Identifier: GPL-2.0-only
// The floor of the replay benchmark: the least work that writes the same
// log and the same records as the simulator replaying a scenario of supply
// changes.  It reads the scenario in large blocks, parses each line in
// place, applies the module's rules on plain variables (floor_module.h) and
// writes both files in large blocks.  It knows the scenario lines the
// benchmark's trace is made of (set, change, bm, load, unload, times and
// comments) and refuses any other.  The replay's time over this program's
// is the ratio the benchmark reports; bench/run.sh checks first that both
// wrote the same bytes.
//
//   qe_bench_floor_replay SCENARIO LOG RECORDS
#include "floor_module.h"
#include "floor_text.h"

namespace {

using qe::bench::Module;
using qe::bench::Out;
using qe::bench::read_lines;

constexpr int kMaxWords = 16;

struct Charger {
	const char *name;
	int online = 0;
	bool have_online = false;
};

int status_of(const char *name)
{
	static constexpr const char *kNames[] = {"Unknown", "Charging", "Discharging", "Not_charging", "Full"};
	for (int i = 0; i < 5; ++i)
		if (std::strcmp(name, kNames[i]) == 0)
			return i;
	return -1;
}

class Replay {
public:
	Replay(const char *path, Out &log, Out &records) : path_(path), m_(log, records) { m_.set_time(1'000'000'000); }

	// One line, in place; false on a line it cannot take (error_ says why).
	bool line(char *text)
	{
		++line_no_;
		if (char *hash = std::strchr(text, '#'))
			*hash = '\0';
		char *words[kMaxWords];
		const int n = qe::bench::split(text, words, kMaxWords);
		int w = 0;
		if (n == 0)
			return true;
		if (words[0][0] == '+' || words[0][0] == '@') {
			long seconds;
			if (!qe::bench::parse_long(words[0] + 1, &seconds) || seconds < 0)
				return error("bad time");
			m_.set_time((words[0][0] == '+' ? m_.now() : 0) + seconds * 1'000'000'000);
			w = 1;
		}
		if (w == n)
			return true;
		const char *verb = words[w];
		if (std::strcmp(verb, "load") == 0) {
			if (loaded_ || !chargers_[0].have_online)
				return error("load: loaded already, or primary_chg's online not given");
			loaded_ = true;
			return m_.load(chargers_[0].online != 0) || error("output");
		}
		if (std::strcmp(verb, "unload") == 0) {
			if (!loaded_)
				return error("unload: not loaded");
			loaded_ = false;
			unloaded_ = true;
			return m_.unload() || error("output");
		}
		if (unloaded_)
			return error("a line after the unload");
		const bool change = std::strcmp(verb, "change") == 0;
		if (std::strcmp(verb, "bm") == 0)
			return props(nullptr, words + w + 1, n - w - 1);
		if ((!change && std::strcmp(verb, "set") != 0) || n - w < 2)
			return error("a line the floor does not take");
		const char *supply = words[w + 1];
		if (!props(supply, words + w + 2, n - w - 2))
			return false;
		if (!change)
			return true;
		if (!loaded_)
			return error("change before the load");
		if (std::strcmp(supply, QE_DFS_PSY_BATTERY) == 0)
			return m_.battery_changed() || error(m_.missing() ? m_.missing() : "output");
		for (Charger &c : chargers_)
			if (std::strcmp(supply, c.name) == 0) {
				if (!c.have_online)
					return error("a charger's change without its online property");
				return m_.charger_changed(c.name, c.online != 0) || error("output");
			}
		return m_.other_changed(supply) || error("output");
	}

	long changes() const { return m_.changes(); }

private:
	bool error(const char *what)
	{
		std::fprintf(stderr, "%s:%ld: %s\n", path_, line_no_, what);
		return false;
	}

	// key=value words of a supply (or of the gauge, supply null).
	bool props(const char *supply, char **words, int n)
	{
		Module::Battery &b = m_.battery;
		Charger *chg = nullptr;
		const bool battery = supply && std::strcmp(supply, QE_DFS_PSY_BATTERY) == 0;
		const bool bms = supply && std::strcmp(supply, QE_DFS_PSY_BMS) == 0;
		for (Charger &c : chargers_)
			if (supply && std::strcmp(supply, c.name) == 0)
				chg = &c;
		if (supply && !battery && !bms && !chg)
			return error("a supply the floor does not know");
		for (int i = 0; i < n; ++i) {
			char *eq = std::strchr(words[i], '=');
			if (!eq)
				return error("a property without '='");
			*eq = '\0';
			const char *key = words[i];
			const char *text = eq + 1;
			long v = 0;
			const bool number = qe::bench::parse_long(text, &v);
			if (std::strcmp(key, "status") == 0) {
				const int st = status_of(text);
				if (st < 0)
					return error("bad status");
				if (battery) {
					b.status = st;
					b.have_status = true;
				} else if (chg == &chargers_[0]) {
					m_.chg_status = st;
					m_.have_chg_status = true;
				}
				continue;
			}
			if (!number)
				return error("bad number");
			const int iv = static_cast<int>(v);
			if (!supply && std::strcmp(key, "raw_soc") == 0) {
				m_.raw_soc = iv;
				m_.have_bm = true;
			} else if (chg && std::strcmp(key, "online") == 0) {
				chg->online = iv;
				chg->have_online = true;
			} else if (bms && std::strcmp(key, "temp") == 0) {
				m_.bms_temp = iv;
				m_.have_bms_temp = true;
			} else if (battery && std::strcmp(key, "temp") == 0) {
				b.temp = iv;
				b.have_temp = true;
			} else if (battery && std::strcmp(key, "capacity") == 0) {
				b.capacity = iv;
				b.have_capacity = true;
			} else if (battery && std::strcmp(key, "voltage_now") == 0) {
				b.voltage = iv;
				b.have_voltage = true;
			} else if (battery && std::strcmp(key, "cycle_count") == 0) {
				b.cycles = iv;
				b.have_cycles = true;
			} else {
				return error("a property the floor does not know");
			}
		}
		return true;
	}

	const char *path_;
	Module m_;
	Charger chargers_[3] = {{QE_DFS_PSY_PRIMARY_CHG}, {QE_DFS_PSY_MTK_MASTER_CHG}, {QE_DFS_PSY_USB}};
	long line_no_ = 0;
	bool loaded_ = false, unloaded_ = false;
};

} // namespace

int main(int argc, char **argv)
{
	if (argc != 4) {
		std::fprintf(stderr, "usage: %s SCENARIO LOG RECORDS\n", argv[0]);
		return 2;
	}
	const int in = ::open(argv[1], O_RDONLY | O_CLOEXEC);
	Out log(argv[2]);
	Out records(argv[3]);
	if (in < 0 || !log.ok() || !records.ok()) {
		std::fprintf(stderr, "%s: %s\n",
			     in < 0	 ? argv[1]
			     : !log.ok() ? argv[2]
					 : argv[3],
			     std::strerror(errno));
		return 1;
	}
	Replay replay(argv[1], log, records);

	if (!read_lines(in, argv[1], [&](char *text) { return replay.line(text); }))
		return 1;
	::close(in);
	if (!log.close() || !records.close()) {
		std::fprintf(stderr, "%s: %s\n", argv[2], std::strerror(errno));
		return 1;
	}
	std::fprintf(stderr, "%ld changes\n", replay.changes());
	return 0;
}
