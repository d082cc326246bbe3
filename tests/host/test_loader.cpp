// SPDX-License-Identifier: GPL-2.0-only
// Module loader: a module kept mapped for the life of the process (the
// fuzzers' way) starts every load from its initial data, exactly as a fresh
// copy does; an object not built against this platform (its fingerprint)
// is refused before it is mapped.
#include <qe_host/chain.h>
#include <qe_host/clock.h>
#include <qe_host/event_service.h>
#include <qe_host/loader.h>
#include <qe_host/log.h>
#include <qe_host/platform.h>
#include <qe_host/power_supply.h>
#include <qe_host/world.h>

#include <dlfcn.h>
#include <gnu/libc-version.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <stdexcept>
#include <string>
#include <vector>

namespace qe::host::testing {
namespace {

// What one load did, as the outside saw it.
struct LoadRun {
	std::vector<int> chain_results;
	std::vector<std::string> log;
	std::vector<std::string> records;

	bool operator==(const LoadRun &) const = default;
};

void PrintTo(const LoadRun &run, std::ostream *os)
{
	*os << ::testing::PrintToString(run.chain_results) << ::testing::PrintToString(run.log)
	    << ::testing::PrintToString(run.records);
}

// One session: load the module, drive it through every piece of state it
// keeps in its own data (the gate's counts and plug-in period, the
// watcher's last cycle count, full status, temperature extremes and report
// time), then unload.
LoadRun load_and_run()
{
	LoadRun run;
	Session session;
	LogCapture log;
	TeventCapture records;
	world_set_up();
	{
		LoadedModule module;
		EXPECT_EQ(module.init(), 0);
		run.chain_results.push_back(chain_notify(2, nullptr));
		run.chain_results.push_back(chain_notify(2, nullptr)); // once per plug-in period
		psy_set("battery", POWER_SUPPLY_PROP_CYCLE_COUNT, 300);
		psy_changed("battery");
		clock_advance_ns(400'000'000'000);
		psy_set("battery", POWER_SUPPLY_PROP_TEMP, 600);
		psy_changed("battery");
		psy_set("battery", POWER_SUPPLY_PROP_STATUS, POWER_SUPPLY_STATUS_FULL);
		psy_set("battery", POWER_SUPPLY_PROP_CAPACITY, 98);
		psy_changed("battery");
		psy_set("usb", POWER_SUPPLY_PROP_ONLINE, 0);
		psy_changed("usb");
	}
	run.log = log.texts();
	for (const TeventRecord &record : records.records())
		run.records.push_back(tevent_to_json(record));
	const Leaks held = leaks();
	EXPECT_TRUE(held.clean()) << held.describe();
	return run;
}

bool mapped(const std::string &path)
{
	void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
	if (handle)
		dlclose(handle);
	return handle != nullptr;
}

// Kept mapping for one test; back to fresh copies (and unmapped) after it.
class KeptMapping {
public:
	KeptMapping() { set_module_mapping(Mapping::kKeptMapped); }
	~KeptMapping() { set_module_mapping(Mapping::kFreshCopy); }
	KeptMapping(const KeptMapping &) = delete;
	KeptMapping &operator=(const KeptMapping &) = delete;
};

TEST(Loader, KeptMappedModuleStartsEveryLoadAsAFreshCopyDoes)
{
	const LoadRun fresh = load_and_run();
	ASSERT_EQ(load_and_run(), fresh) << "a fresh copy is the reference";
	ASSERT_THAT(fresh.chain_results, ::testing::ElementsAre(1, -22));
	ASSERT_THAT(fresh.log, ::testing::Contains("pre_cycle:-1 cycle:300 \n"));

	KeptMapping kept;
	for (int load = 0; load < 3; load++)
		EXPECT_EQ(load_and_run(), fresh) << "load " << load << " of the kept object";
}

TEST(Loader, KeptMappedModuleStaysMappedUntilFreshCopiesAreAskedFor)
{
	const std::string path = default_module_path();
	{
		KeptMapping kept;
		Session session;
		world_set_up();
		for (int load = 0; load < 2; load++) {
			LoadedModule module;
			EXPECT_EQ(module.init(), 0);
			EXPECT_THROW(LoadedModule second, std::runtime_error);
			module.unload();
			EXPECT_TRUE(mapped(path));
		}
		EXPECT_TRUE(leaks().clean()) << leaks().describe();
	}
	EXPECT_FALSE(mapped(path));
}

// An object that is not the module, whether the process already holds it
// (its own C library) or not, is named as that.
TEST(Loader, ObjectThatIsNotTheModuleIsNamedSo)
{
	Dl_info libc;
	// A function of the C library no sanitizer runtime stands in for.
	ASSERT_NE(dladdr(reinterpret_cast<void *>(&gnu_get_libc_version), &libc), 0);
	ASSERT_TRUE(mapped(libc.dli_fname));
	Session session;
	try {
		LoadedModule module(libc.dli_fname);
		FAIL() << "loaded " << libc.dli_fname;
	} catch (const std::runtime_error &e) {
		EXPECT_EQ(std::string(e.what()), std::string(libc.dli_fname) +
							 ": not the module: no init_module/cleanup_module entry "
							 "(QE_SMART_CHG_MODULE names the module object to load)");
	}
	EXPECT_TRUE(leaks().clean()) << leaks().describe();
}

// The build's fingerprint is the platform library's, which carries it in
// its own note as the module object does.
TEST(Loader, ModuleAndPlatformLibraryCarryTheBuildsFingerprint)
{
	const std::string mine = platform_fingerprint();
	EXPECT_THAT(mine, ::testing::MatchesRegex("[0-9a-f]{64}"));
	EXPECT_EQ(module_fingerprint(default_module_path()), mine);
	Dl_info library;
	ASSERT_NE(dladdr(reinterpret_cast<void *>(&platform_fingerprint), &library), 0);
	EXPECT_EQ(module_fingerprint(library.dli_fname), mine) << library.dli_fname;
	EXPECT_NO_THROW(check_module(default_module_path()));
}

// Objects with the entry points but not this platform's fingerprint are
// refused from their files, by either mapping, and never mapped: another
// platform's (both fingerprints named), none (an older build), a note that
// is not a fingerprint.  A name without a '/' is a file of the current
// directory.
TEST(Loader, ObjectNotBuiltAgainstThisPlatformIsRefusedUnmapped)
{
	const std::string dir = QE_STAND_IN_DIR;
	const std::string mine = platform_fingerprint();
	std::string other;
	for (int i = 0; i < 32; i++)
		other += "5a";
	struct Case {
		std::string object;
		std::string fingerprint; // "-": module_fingerprint() throws the error too
		std::string error;	 // after the object's path
	};
	const Case cases[] = {
		{dir + "/stand_in_other.so", other,
		 ": not built against this platform: its platform fingerprint is " + other + ", this platform's is " +
			 mine + " (include/platform/ or host/backend/ differ between their sources)"},
		{dir + "/stand_in_none.so", "",
		 ": not built against this platform: it carries no platform fingerprint (it may be a build from "
		 "before fingerprints)"},
		{dir + "/stand_in_short.so", "-", ": malformed platform fingerprint (16 bytes, not 32)"},
		{"stand_in_none.so", "",
		 ": not built against this platform: it carries no platform fingerprint (it may be a build from "
		 "before fingerprints)"},
	};
	char cwd[PATH_MAX];
	ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
	ASSERT_EQ(chdir(dir.c_str()), 0);
	for (const Mapping mapping : {Mapping::kFreshCopy, Mapping::kKeptMapped}) {
		for (const Case &c : cases) {
			const std::string as_named = c.object.find('/') == std::string::npos ? "./" + c.object
											     : c.object;
			SCOPED_TRACE(c.object + (mapping == Mapping::kKeptMapped ? ", kept mapped" : ""));
			if (c.fingerprint == "-")
				EXPECT_THROW(module_fingerprint(c.object), std::runtime_error);
			else
				EXPECT_EQ(module_fingerprint(c.object), c.fingerprint);
			set_module_mapping(mapping);
			Session session;
			try {
				LoadedModule module(c.object);
				ADD_FAILURE() << "loaded";
			} catch (const std::runtime_error &e) {
				EXPECT_EQ(std::string(e.what()), as_named + c.error);
			}
			set_module_mapping(Mapping::kFreshCopy);
			EXPECT_FALSE(mapped(as_named));
			EXPECT_TRUE(leaks().clean()) << leaks().describe();
		}
	}
	ASSERT_EQ(chdir(cwd), 0);
}

} // namespace
} // namespace qe::host::testing
