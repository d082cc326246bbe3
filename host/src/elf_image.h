/* SPDX-License-Identifier: GPL-2.0-only */
// A module object's file read whole as an ELF image, for the check of the
// file before it is mapped (module_check.cpp) and for the loader's own
// look-ups (loader.cpp).
#pragma once

#include <elf.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace qe::host::internal {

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

// "PATH: not the module: ...": what check_module() and a load say of an
// object without the module's entry points.
std::string not_the_module(const std::string &path);

} // namespace qe::host::internal
