// Module loader: dlopen() gives a fresh copy of the module's data on every
// load, as insmod does; unload refuses to unmap code a thread still runs.
#include <qe_host/loader.h>

#include <qe_host/platform.h>
#include <qe_host/sched.h>

#include <dlfcn.h>
#include <elf.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace qe::host {

std::string default_module_path()
{
	if (const char *env = std::getenv("QE_SMART_CHG_MODULE"); env && *env)
		return env;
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

} // namespace

ModInfo read_modinfo(const std::string &path)
{
	std::ifstream in(path, std::ios::binary);
	if (!in)
		throw std::runtime_error(path + ": cannot open");
	const std::string image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

	const auto ehdr = read_at<Elf64_Ehdr>(image, 0, path);
	if (std::memcmp(ehdr.e_ident, ELFMAG, SELFMAG) != 0 || ehdr.e_ident[EI_CLASS] != ELFCLASS64 ||
	    ehdr.e_ident[EI_DATA] != ELFDATA2LSB || ehdr.e_shentsize != sizeof(Elf64_Shdr))
		throw std::runtime_error(path + ": not a 64-bit little-endian ELF object");

	auto section = [&](size_t index) {
		if (index >= ehdr.e_shnum)
			throw std::runtime_error(path + ": bad section index");
		return read_at<Elf64_Shdr>(image, ehdr.e_shoff + index * sizeof(Elf64_Shdr), path);
	};
	const Elf64_Shdr names = section(ehdr.e_shstrndx);
	ModInfo info;
	for (size_t i = 0; i < ehdr.e_shnum; i++) {
		const Elf64_Shdr shdr = section(i);
		if (shdr.sh_name >= names.sh_size)
			throw std::runtime_error(path + ": bad section name");
		const char *name = image.c_str() + names.sh_offset + shdr.sh_name;
		if (names.sh_offset + shdr.sh_name >= image.size() || std::strcmp(name, ".modinfo") != 0)
			continue;
		if (shdr.sh_offset > image.size() || image.size() - shdr.sh_offset < shdr.sh_size)
			throw std::runtime_error(path + ": truncated .modinfo");
		const std::string_view data(image.data() + shdr.sh_offset, shdr.sh_size);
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

LoadedModule::LoadedModule(const std::string &path) : path_(path)
{
	if (void *stale = dlopen(path_.c_str(), RTLD_NOW | RTLD_NOLOAD)) {
		dlclose(stale);
		throw std::runtime_error(path_ + ": a copy of the module is already loaded");
	}
	handle_ = dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
	if (!handle_)
		throw std::runtime_error(std::string("cannot load module: ") + dlerror());
	init_ = reinterpret_cast<int (*)()>(dlsym(handle_, "init_module"));
	cleanup_ = reinterpret_cast<void (*)()>(dlsym(handle_, "cleanup_module"));
	if (!init_ || !cleanup_) {
		dlclose(handle_);
		handle_ = nullptr;
		throw std::runtime_error(path_ + ": no init_module/cleanup_module entry");
	}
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

void LoadedModule::unload()
{
	if (!handle_)
		return;
	if (initialised_)
		cleanup_();
	initialised_ = false;

	// A thread of the module still running would run unmapped code.
	if (const size_t threads = kthread_live_count(); threads != 0) {
		report_misuse("%zu module thread(s) alive at unload; module left mapped", threads);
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
