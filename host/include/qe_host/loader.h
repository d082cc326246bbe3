/* SPDX-License-Identifier: GPL-2.0-only */
// Loads the module object as the kernel's loader would: a fresh copy of its
// data on every load (dlopen), init_module(), and on unload cleanup_module()
// then dlclose(), checked to have really unmapped the object.
#pragma once

#include <platform/types.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qe::host {

// How a load gets the module's fresh data.
enum class Mapping : u8 {
	// dlopen() on every load and dlclose() on unload, as insmod and rmmod.
	kFreshCopy,
	// Mapped at its first load and kept so for the life of the process;
	// every load restores the object's writable data (.data and .bss, not
	// the read-only-after-relocation part, not the coverage counters) as it
	// was before its first init_module().  For the fuzzers: libFuzzer reads
	// the counters of every object it saw mapped after each input.
	kKeptMapped,
};

// The mapping of loads from now on, for the whole process (kFreshCopy at
// start).  Going back to kFreshCopy unmaps the objects kept so far, which a
// fuzzer must never do.  Not while a module is loaded.
void set_module_mapping(Mapping mapping);

using ModInfo = std::vector<std::pair<std::string, std::string>>; // tag, value

// The module object to load: QE_SMART_CHG_MODULE from the environment when set
// and not empty; else, for an installed program, PREFIX/lib/qe-smart-chg-sim/
// qe_smart_chg.so beside its PREFIX/bin/ when that file exists; else the
// build tree's object.
std::string default_module_path();

// The "tag=value" entries of the object's .modinfo section, in order.
// Throws std::runtime_error when the file cannot be read as an ELF object.
ModInfo read_modinfo(const std::string &path);

// The platform interface's fingerprint: the SHA-256 of the files of
// include/platform/ and host/backend/ with their paths, made by the build
// (cmake/platform_fingerprint.cmake tells how), as 64 lowercase hex digits.
// A module object built against other layouts of the platform's objects
// would corrupt memory silently, so the loader maps none whose fingerprint
// is not the platform's.

// The fingerprint this host platform library was built with (it carries it
// as a note too).
std::string platform_fingerprint();

// The fingerprint the object at `path` carries in its note, or "" when it
// carries none (not the module, or a build from before fingerprints).
// Throws std::runtime_error when the file cannot be read as an ELF object
// or its note is malformed.  Maps nothing.
std::string module_fingerprint(const std::string &path);

// Whether the object at `path` can be loaded into this platform, from its
// file alone (nothing of it is mapped or run): it must be the module
// (init_module and cleanup_module defined) and carry the platform's
// fingerprint.  Throws std::runtime_error naming the object and what is
// wrong: "PATH: not the module: ...", "PATH: not built against this
// platform: ..." (naming both fingerprints when they differ), or that it
// cannot be read.  LoadedModule checks so before mapping an object.
void check_module(const std::string &path);

class LoadedModule {
public:
	// Checks the object (check_module()), then maps it (or, kept mapped,
	// restores its data); throws std::runtime_error (with dlerror()) on
	// failure, or when a copy is already loaded.  A path without a '/'
	// names a file of the current directory, never one of the library
	// search path: the object mapped is the one checked.
	explicit LoadedModule(const std::string &path = default_module_path());
	// Calls cleanup_module() if init_module() ran and unload() did not, then
	// unmaps the object.
	~LoadedModule();
	LoadedModule(const LoadedModule &) = delete;
	LoadedModule &operator=(const LoadedModule &) = delete;

	int init();    // init_module(); at most once
	void unload(); // cleanup_module() and unmap (or keep); at most once

	// Where the object's symbol `name` is in this load, as a debugger (or
	// the kernel's kallsyms) finds it: by the object's symbol table, its
	// local symbols included; nullptr when it has no such symbol or is no
	// longer mapped.  For tests that look at the module's state.  Throws
	// std::runtime_error when the object file cannot be read.
	void *symbol(std::string_view name) const;

private:
	std::string path_;
	bool kept_ = false; // Mapping::kKeptMapped: unload leaves the object mapped
	void *handle_ = nullptr;
	int (*init_)() = nullptr;
	void (*cleanup_)() = nullptr;
	bool initialised_ = false;
};

} // namespace qe::host
