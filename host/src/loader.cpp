// SPDX-License-Identifier: GPL-2.0-only
// Module loader: dlopen() gives a fresh copy of the module's data on every
// load, as insmod does; unload refuses to unmap code a thread still runs.
//
// Kept mapped (Mapping::kKeptMapped), an object is opened once and stays so
// for the life of the process.  Right after that first dlopen(), before any
// init_module(), the loader copies the object's writable data: every PT_LOAD
// segment with PF_W (.data and .bss), less the range the dynamic linker
// makes read-only after relocation (PT_GNU_RELRO) and less the coverage
// instrumentation's sections (__sancov_* for libFuzzer, __llvm_prf_* for
// llvm-cov: their counters count on across loads).  Each later load writes
// that copy back.
//
// Before an object is first mapped, its file is checked (module_check.cpp),
// so that a module built against other layouts of the platform's objects is
// refused before any of its code (a constructor, a relocation against a
// symbol gone) runs.
// Under AddressSanitizer only the addressable bytes are copied, so the
// redzones between the module's globals stay poisoned.
#include <qe_host/loader.h>

#include <qe_host/platform.h>
#include <qe_host/sched.h>

#include "elf_image.h"
#include "internal.h"
#include "lock.h"

#include <dlfcn.h>
#include <elf.h>
#include <link.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#define QE_HOST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QE_HOST_ASAN 1
#endif
#endif
#if defined(QE_HOST_ASAN)
#include <sanitizer/asan_interface.h>
#endif

namespace qe::host {

using internal::ElfImage;
using internal::not_the_module;

std::string default_module_path()
{
	if (const char *env = std::getenv("QE_SMART_CHG_MODULE"); env && *env)
		return env;
	// An installed program: PREFIX/bin/NAME finds PREFIX/lib/qe-smart-chg-sim/
	// (cmake/install.cmake), wherever PREFIX was moved.  /proc/self/exe has
	// every symbolic link resolved, so its parent's parent is PREFIX.
	char exe[PATH_MAX];
	const ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe));
	if (n > 0 && static_cast<size_t>(n) < sizeof(exe)) {
		std::string prefix(exe, static_cast<size_t>(n));
		const size_t bin = prefix.rfind('/');
		const size_t up = bin == std::string::npos || bin == 0 ? std::string::npos : prefix.rfind('/', bin - 1);
		if (up != std::string::npos) {
			prefix.resize(up);
			std::string installed = prefix + "/lib/qe-smart-chg-sim/qe_smart_chg.so";
			if (access(installed.c_str(), F_OK) == 0)
				return installed;
		}
	}
	return QE_DEFAULT_MODULE_PATH;
}

namespace {

// Addresses [begin, end) in the process.
struct Range {
	uintptr_t begin;
	uintptr_t end;
};

// `ranges` less [cut.begin, cut.end).
std::vector<Range> cut_out(const std::vector<Range> &ranges, Range cut)
{
	std::vector<Range> out;
	for (const Range &r : ranges) {
		if (cut.end <= r.begin || cut.begin >= r.end) {
			out.push_back(r);
			continue;
		}
		if (r.begin < cut.begin)
			out.push_back({r.begin, cut.begin});
		if (cut.end < r.end)
			out.push_back({cut.end, r.end});
	}
	return out;
}

// The parts of `ranges` the program may touch: all of them, or under
// AddressSanitizer those its shadow does not poison.
std::vector<Range> addressable(const std::vector<Range> &ranges)
{
#if defined(QE_HOST_ASAN)
	std::vector<Range> out;
	for (const Range &r : ranges) {
		uintptr_t at = r.begin;
		while (at < r.end) {
			void *bad = __asan_region_is_poisoned(reinterpret_cast<void *>(at), r.end - at);
			const uintptr_t stop = bad ? reinterpret_cast<uintptr_t>(bad) : r.end;
			if (stop > at)
				out.push_back({at, stop});
			at = stop;
			while (at < r.end && __asan_address_is_poisoned(reinterpret_cast<void *>(at)))
				at++;
		}
	}
	return out;
#else
	return ranges;
#endif
}

// The data of a loaded object that a fresh load would have anew: its
// writable segments less what dlopen() protects after relocation and the
// coverage counters.
std::vector<Range> fresh_data_ranges(const std::string &path, void *handle)
{
	link_map *map = nullptr;
	if (dlinfo(handle, RTLD_DI_LINKMAP, &map) != 0 || !map)
		throw std::runtime_error(path + ": no link map: " + dlerror());
	const uintptr_t base = map->l_addr;
	const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
	const ElfImage image(path);

	std::vector<Range> ranges;
	for (size_t i = 0; i < image.segments(); i++) {
		const Elf64_Phdr phdr = image.segment(i);
		if (phdr.p_type == PT_LOAD && (phdr.p_flags & PF_W) && phdr.p_memsz != 0)
			ranges.push_back({base + phdr.p_vaddr, base + phdr.p_vaddr + phdr.p_memsz});
	}
	for (size_t i = 0; i < image.segments(); i++) {
		const Elf64_Phdr phdr = image.segment(i);
		// The dynamic linker protects the whole pages inside the range.
		if (phdr.p_type == PT_GNU_RELRO)
			ranges = cut_out(ranges, {(base + phdr.p_vaddr) & ~(page - 1),
						  (base + phdr.p_vaddr + phdr.p_memsz) & ~(page - 1)});
	}
	for (size_t i = 0; i < image.sections(); i++) {
		const Elf64_Shdr shdr = image.section(i);
		const std::string_view name = image.section_name(shdr);
		if ((shdr.sh_flags & SHF_ALLOC) && (name.starts_with("__sancov_") || name.starts_with("__llvm_prf_")))
			ranges = cut_out(ranges, {base + shdr.sh_addr, base + shdr.sh_addr + shdr.sh_size});
	}
	return addressable(ranges);
}

// An object kept mapped, with its data as it was before its first
// init_module().
struct KeptObject {
	void *handle = nullptr;
	std::vector<Range> ranges;
	std::string snapshot; // the bytes of `ranges`, one after the other
	bool loaded = false;  // a LoadedModule uses it now
};

// Guards the mapping mode, the kept objects and the symbols looked up.
internal::Mutex g_loader_mutex;
Mapping g_mapping QE_GUARDED_BY(g_loader_mutex) = Mapping::kFreshCopy;
std::map<std::string, KeptObject> g_kept QE_GUARDED_BY(g_loader_mutex);
// Symbols found by LoadedModule::symbol(), by object and name: their
// values, nullopt for none (an object's file is read once per name).
std::map<std::pair<std::string, std::string>, std::optional<uintptr_t>, std::less<>>
	g_symbols QE_GUARDED_BY(g_loader_mutex);

void take_snapshot(KeptObject &kept)
{
	for (const Range &r : kept.ranges)
		kept.snapshot.append(reinterpret_cast<const char *>(r.begin), r.end - r.begin);
}

void restore_snapshot(const KeptObject &kept)
{
	const char *from = kept.snapshot.data();
	for (const Range &r : kept.ranges) {
		std::memcpy(reinterpret_cast<void *>(r.begin), from, r.end - r.begin);
		from += r.end - r.begin;
	}
}

} // namespace

void set_module_mapping(Mapping mapping)
{
	internal::MutexLock guard(g_loader_mutex);
	if (mapping == Mapping::kFreshCopy) {
		for (auto it = g_kept.begin(); it != g_kept.end();) {
			if (it->second.loaded) {
				report_misuse("set_module_mapping(): %s is loaded", it->first.c_str());
				++it;
				continue;
			}
			dlclose(it->second.handle);
			it = g_kept.erase(it);
		}
	}
	g_mapping = mapping;
}

namespace {

// The object's file as dlopen() must take it: a name without a '/' as one
// of the current directory, not of the library search path.
std::string as_file(const std::string &path)
{
	return path.find('/') == std::string::npos ? "./" + path : path;
}

} // namespace

LoadedModule::LoadedModule(const std::string &path) : path_(as_file(path))
{
	internal::MutexLock guard(g_loader_mutex);
	auto kept = g_kept.find(path_);
	kept_ = g_mapping == Mapping::kKeptMapped || kept != g_kept.end();
	if (kept_ && kept != g_kept.end()) {
		if (kept->second.loaded)
			throw std::runtime_error(path_ + ": a copy of the module is already loaded");
		// Its data is about to be written back under any thread it left.
		if (const size_t threads = internal::sched_kernel_threads(); threads != 0)
			throw std::runtime_error(path_ + ": " + std::to_string(threads) +
						 " thread(s) of an earlier load still run");
		restore_snapshot(kept->second);
		handle_ = kept->second.handle;
	} else {
		check_module(path_);
		// An object the process already holds: the module loaded twice,
		// or (named by mistake) a library of the process itself.
		if (void *stale = dlopen(path_.c_str(), RTLD_NOW | RTLD_NOLOAD)) {
			const bool module = dlsym(stale, "init_module") && dlsym(stale, "cleanup_module");
			dlclose(stale);
			if (!module)
				throw std::runtime_error(not_the_module(path_));
			throw std::runtime_error(path_ + ": a copy of the module is already loaded");
		}
		handle_ = dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
		if (!handle_)
			throw std::runtime_error(std::string("cannot load module: ") + dlerror() +
						 " (QE_SMART_CHG_MODULE names the module object to load)");
	}
	init_ = reinterpret_cast<int (*)()>(dlsym(handle_, "init_module"));
	cleanup_ = reinterpret_cast<void (*)()>(dlsym(handle_, "cleanup_module"));
	if (!init_ || !cleanup_) {
		if (kept == g_kept.end())
			dlclose(handle_);
		handle_ = nullptr;
		throw std::runtime_error(not_the_module(path_));
	}
	if (kept_ && kept == g_kept.end()) {
		KeptObject object;
		object.handle = handle_;
		try {
			object.ranges = fresh_data_ranges(path_, handle_);
		} catch (...) {
			dlclose(handle_);
			handle_ = nullptr;
			throw;
		}
		take_snapshot(object);
		kept = g_kept.emplace(path_, std::move(object)).first;
	}
	if (kept_)
		kept->second.loaded = true;
}

LoadedModule::~LoadedModule()
{
	unload();
}

int LoadedModule::init()
{
	if (!handle_ || initialised_) {
		report_misuse("init_module called twice or after unload");
		return -1;
	}
	initialised_ = true;
	return init_();
}

void *LoadedModule::symbol(std::string_view name) const
{
	if (!handle_)
		return nullptr;
	std::optional<uintptr_t> value;
	{
		internal::MutexLock guard(g_loader_mutex);
		auto key = std::make_pair(path_, std::string(name));
		auto it = g_symbols.find(key);
		if (it == g_symbols.end())
			it = g_symbols.emplace(std::move(key), ElfImage(path_).symbol_value(name)).first;
		value = it->second;
	}
	link_map *map = nullptr;
	if (!value || dlinfo(handle_, RTLD_DI_LINKMAP, &map) != 0 || !map)
		return nullptr;
	return reinterpret_cast<void *>(map->l_addr + *value);
}

void LoadedModule::unload()
{
	if (!handle_)
		return;
	if (initialised_)
		cleanup_();
	initialised_ = false;

	// A thread of the module still running would run unmapped code.
	const size_t threads = internal::sched_kernel_threads();
	if (threads != 0)
		report_misuse("%zu module thread(s) alive at unload; module left mapped", threads);
	if (kept_) {
		internal::MutexLock guard(g_loader_mutex);
		g_kept.at(path_).loaded = false;
		handle_ = nullptr;
		return;
	}
	if (threads != 0) {
		handle_ = nullptr;
		return;
	}
	dlclose(handle_);
	handle_ = nullptr;
	if (void *stale = dlopen(path_.c_str(), RTLD_NOW | RTLD_NOLOAD)) {
		dlclose(stale);
		report_misuse("%s still mapped after unload", path_.c_str());
	}
}

} // namespace qe::host
