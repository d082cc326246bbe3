// Loads the module object as the kernel's loader would: a fresh copy of its
// data on every load (dlopen), init_module(), and on unload cleanup_module()
// then dlclose(), checked to have really unmapped the object.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace qe::host {

using ModInfo = std::vector<std::pair<std::string, std::string>>; // tag, value

// The built module object; QE_SMART_CHG_MODULE in the environment overrides.
std::string default_module_path();

// The "tag=value" entries of the object's .modinfo section, in order.
// Throws std::runtime_error when the file cannot be read as an ELF object.
ModInfo read_modinfo(const std::string &path);

class LoadedModule {
public:
	// Maps the object; throws std::runtime_error (with dlerror()) on failure,
	// or when a copy is already loaded.
	explicit LoadedModule(const std::string &path = default_module_path());
	// Calls cleanup_module() if init_module() ran and unload() did not, then
	// unmaps the object.
	~LoadedModule();
	LoadedModule(const LoadedModule &) = delete;
	LoadedModule &operator=(const LoadedModule &) = delete;

	int init();    // init_module(); at most once
	void unload(); // cleanup_module() and unmap; at most once

private:
	std::string path_;
	void *handle_ = nullptr;
	int (*init_)() = nullptr;
	void (*cleanup_)() = nullptr;
	bool initialised_ = false;
};

} // namespace qe::host
