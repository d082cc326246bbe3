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
// Before an object is first mapped, its file is checked: the two entry
// points in its dynamic symbols, and the platform fingerprint note
// (fingerprint_note.cpp) equal to the library's own, so that a module built
// against other layouts of the platform's objects is refused before any of
// its code (a constructor, a relocation against a symbol gone) runs.
// Under AddressSanitizer only the addressable bytes are copied, so the
// redzones between the module's globals stay poisoned.
#include <qe_host/loader.h>

#include <qe_host/platform.h>
#include <qe_host/sched.h>

#include "internal.h"
#include "lock.h"
#include "qe_platform_fingerprint.h"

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

template <typename T> T read_at(const std::string &image, size_t offset, const std::string &path)
{
	T value;
	if (offset > image.size() || image.size() - offset < sizeof(T))
		throw std::runtime_error(path + ": truncated ELF object");
	std::memcpy(&value, image.data() + offset, sizeof(T));
	return value;
}

// An object file read whole, its ELF header checked; the accessors throw
// std::runtime_error on anything out of the file's bounds.
class ElfImage {
public:
	explicit ElfImage(const std::string &path) : path_(path)
	{
		std::ifstream in(path, std::ios::binary);
		if (!in)
			throw std::runtime_error(path + ": cannot open: " + std::strerror(errno));
		image_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
		ehdr_ = read_at<Elf64_Ehdr>(image_, 0, path);
		if (std::memcmp(ehdr_.e_ident, ELFMAG, SELFMAG) != 0 || ehdr_.e_ident[EI_CLASS] != ELFCLASS64 ||
		    ehdr_.e_ident[EI_DATA] != ELFDATA2LSB || ehdr_.e_shentsize != sizeof(Elf64_Shdr))
			throw std::runtime_error(path + ": not a 64-bit little-endian ELF object");
	}

	size_t sections() const { return ehdr_.e_shnum; }
	Elf64_Shdr section(size_t index) const
	{
		if (index >= ehdr_.e_shnum)
			throw std::runtime_error(path_ + ": bad section index");
		return read_at<Elf64_Shdr>(image_, ehdr_.e_shoff + index * sizeof(Elf64_Shdr), path_);
	}
	std::string_view section_name(const Elf64_Shdr &shdr) const
	{
		const Elf64_Shdr names = section(ehdr_.e_shstrndx);
		if (shdr.sh_name >= names.sh_size || names.sh_offset + shdr.sh_name >= image_.size())
			throw std::runtime_error(path_ + ": bad section name");
		const char *name = image_.c_str() + names.sh_offset + shdr.sh_name;
		return std::string_view(name, strnlen(name, image_.size() - names.sh_offset - shdr.sh_name));
	}
	std::string_view section_data(const Elf64_Shdr &shdr, const char *what) const
	{
		if (shdr.sh_offset > image_.size() || image_.size() - shdr.sh_offset < shdr.sh_size)
			throw std::runtime_error(path_ + ": truncated " + what);
		return std::string_view(image_.data() + shdr.sh_offset, shdr.sh_size);
	}

	// The NUL-terminated string at `offset` of the string table section
	// `index`.
	std::string_view string_at(size_t index, size_t offset) const
	{
		const std::string_view table = section_data(section(index), "string table");
		if (offset >= table.size())
			throw std::runtime_error(path_ + ": bad string table offset");
		const std::string_view rest = table.substr(offset);
		return rest.substr(0, rest.find('\0'));
	}

	// The value of the symbol `name` in the symbol table (.symtab), nullopt
	// when it has none of that name (or no table: a stripped object).
	std::optional<uintptr_t> symbol_value(std::string_view name) const
	{
		for (size_t i = 0; i < sections(); i++) {
			const Elf64_Shdr table = section(i);
			if (table.sh_type != SHT_SYMTAB || table.sh_entsize != sizeof(Elf64_Sym))
				continue;
			const std::string_view symbols = section_data(table, "symbol table");
			for (size_t at = 0; at + sizeof(Elf64_Sym) <= symbols.size(); at += sizeof(Elf64_Sym)) {
				Elf64_Sym sym;
				std::memcpy(&sym, symbols.data() + at, sizeof sym);
				if (sym.st_shndx != SHN_UNDEF && string_at(table.sh_link, sym.st_name) == name)
					return sym.st_value;
			}
		}
		return std::nullopt;
	}

	size_t segments() const { return ehdr_.e_phnum; }
	Elf64_Phdr segment(size_t index) const
	{
		if (ehdr_.e_phentsize != sizeof(Elf64_Phdr) || index >= ehdr_.e_phnum)
			throw std::runtime_error(path_ + ": bad program header");
		return read_at<Elf64_Phdr>(image_, ehdr_.e_phoff + index * sizeof(Elf64_Phdr), path_);
	}

private:
	std::string path_;
	std::string image_;
	Elf64_Ehdr ehdr_;
};

} // namespace

ModInfo read_modinfo(const std::string &path)
{
	const ElfImage image(path);
	ModInfo info;
	for (size_t i = 0; i < image.sections(); i++) {
		const Elf64_Shdr shdr = image.section(i);
		if (image.section_name(shdr) != ".modinfo")
			continue;
		const std::string_view data = image.section_data(shdr, ".modinfo");
		size_t pos = 0;
		while (pos < data.size()) {
			size_t end = data.find('\0', pos);
			if (end == std::string_view::npos)
				end = data.size();
			const std::string_view entry = data.substr(pos, end - pos);
			pos = end + 1;
			if (entry.empty())
				continue; // alignment padding
			const size_t eq = entry.find('=');
			if (eq == std::string_view::npos)
				throw std::runtime_error(path + ": .modinfo entry without '='");
			info.emplace_back(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
		}
	}
	return info;
}

namespace {

constexpr std::string_view kNoteOwner{"qe_smart_chg\0", 13}; // with its NUL, as the note holds it
constexpr u32 kNoteFingerprint = 1;
constexpr size_t kFingerprintBytes = 32;

size_t round_up(size_t n, size_t align)
{
	return (n + align - 1) / align * align;
}

// The fingerprint of the object's notes (those of owner kNoteOwner and type
// kNoteFingerprint) in hex, or "" when it has none.  A note section is a
// run of records, each a header (the owner's size, the description's, the
// type), the owner and the description, each padded to the section's
// alignment (4, or 8 for the notes that ask for it).
std::string fingerprint_of(const ElfImage &image, const std::string &path)
{
	std::string found;
	for (size_t i = 0; i < image.sections(); i++) {
		const Elf64_Shdr shdr = image.section(i);
		if (shdr.sh_type != SHT_NOTE)
			continue;
		const std::string_view data = image.section_data(shdr, "note section");
		const size_t align = shdr.sh_addralign == 8 ? 8 : 4;
		const auto malformed = [&] {
			return std::runtime_error(path + ": malformed note in section " +
						  std::string(image.section_name(shdr)));
		};
		size_t pos = 0;
		while (pos < data.size()) {
			if (data.size() - pos < sizeof(Elf64_Nhdr))
				throw malformed();
			Elf64_Nhdr note;
			std::memcpy(&note, data.data() + pos, sizeof(note));
			pos += sizeof(note);
			if (note.n_namesz > data.size() - pos)
				throw malformed();
			const std::string_view owner = data.substr(pos, note.n_namesz);
			pos = round_up(pos + note.n_namesz, align);
			if (pos > data.size() || note.n_descsz > data.size() - pos)
				throw malformed();
			const std::string_view desc = data.substr(pos, note.n_descsz);
			pos = std::min(round_up(pos + note.n_descsz, align), data.size());
			if (owner != kNoteOwner || note.n_type != kNoteFingerprint)
				continue;
			if (desc.size() != kFingerprintBytes)
				throw std::runtime_error(path + ": malformed platform fingerprint (" +
							 std::to_string(desc.size()) + " bytes, not " +
							 std::to_string(kFingerprintBytes) + ")");
			std::string hex;
			for (const char c : desc) {
				static constexpr char kDigits[] = "0123456789abcdef";
				const auto byte = static_cast<unsigned char>(c);
				hex += kDigits[byte >> 4];
				hex += kDigits[byte & 0xf];
			}
			if (!found.empty() && found != hex)
				throw std::runtime_error(path + ": two platform fingerprints, " + found + " and " +
							 hex);
			found = hex;
		}
	}
	return found;
}

// Whether the object's dynamic symbols define both entry points as
// functions, as dlsym() would then find them.
bool defines_entry_points(const ElfImage &image, const std::string &path)
{
	bool init = false;
	bool cleanup = false;
	for (size_t i = 0; i < image.sections(); i++) {
		const Elf64_Shdr shdr = image.section(i);
		if (shdr.sh_type != SHT_DYNSYM)
			continue;
		if (shdr.sh_entsize != sizeof(Elf64_Sym))
			throw std::runtime_error(path + ": bad dynamic symbol table");
		const std::string_view table = image.section_data(shdr, "dynamic symbol table");
		for (size_t at = 0; at + sizeof(Elf64_Sym) <= table.size(); at += sizeof(Elf64_Sym)) {
			Elf64_Sym sym;
			std::memcpy(&sym, table.data() + at, sizeof(sym));
			if (sym.st_shndx == SHN_UNDEF || ELF64_ST_TYPE(sym.st_info) != STT_FUNC ||
			    ELF64_ST_BIND(sym.st_info) == STB_LOCAL)
				continue;
			const std::string_view name = image.string_at(shdr.sh_link, sym.st_name);
			init = init || name == "init_module";
			cleanup = cleanup || name == "cleanup_module";
		}
	}
	return init && cleanup;
}

std::string not_the_module(const std::string &path)
{
	return path + ": not the module: no init_module/cleanup_module entry (QE_SMART_CHG_MODULE names the module "
		      "object to load)";
}

} // namespace

std::string platform_fingerprint()
{
	return QE_PLATFORM_FINGERPRINT;
}

std::string module_fingerprint(const std::string &path)
{
	return fingerprint_of(ElfImage(path), path);
}

void check_module(const std::string &path)
{
	std::optional<ElfImage> image;
	try {
		image.emplace(path);
	} catch (const std::runtime_error &e) {
		throw std::runtime_error(std::string("cannot load module: ") + e.what() +
					 " (QE_SMART_CHG_MODULE names the module object to load)");
	}
	if (!defines_entry_points(*image, path))
		throw std::runtime_error(not_the_module(path));
	const std::string theirs = fingerprint_of(*image, path);
	if (theirs.empty())
		throw std::runtime_error(path + ": not built against this platform: it carries no platform "
						"fingerprint (it may be a build from before fingerprints)");
	if (theirs != platform_fingerprint())
		throw std::runtime_error(path + ": not built against this platform: its platform fingerprint is " +
					 theirs + ", this platform's is " + platform_fingerprint() +
					 " (include/platform/ or host/backend/ differ between their sources)");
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
