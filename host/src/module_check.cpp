// SPDX-License-Identifier: GPL-2.0-only
// The check of a module object's file before it is first mapped (see
// qe_host/loader.h): the two entry points in its dynamic symbols, and the
// platform fingerprint note (fingerprint_note.cpp) equal to the library's
// own, so that a module built against other layouts of the platform's
// objects is refused before any of its code runs; and its .modinfo.
#include <qe_host/loader.h>

#include "elf_image.h"
#include "qe_platform_fingerprint.h"

#include <algorithm>

namespace qe::host {

using internal::ElfImage;
using internal::not_the_module;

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

} // namespace

namespace internal {

std::string not_the_module(const std::string &path)
{
	return path + ": not the module: no init_module/cleanup_module entry (QE_SMART_CHG_MODULE names the module "
		      "object to load)";
}

} // namespace internal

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

} // namespace qe::host
