// SPDX-License-Identifier: GPL-2.0-only
// The decoders of a capture's bytes (see text_decoders.h).
//
// The decompressors are Debian's libraries, not this tool's own.  gzip goes
// through zlib's inflate, which checks each member's CRC-32 and length
// (libarchive's gzip filter reads past a damaged trailer without a word).
// zip goes through libarchive, which reads an archive from a pipe entry by
// entry, or from a file by the directory at its end, and checks each
// entry's CRC-32; zlib alone reads no zip archive, and minizip only one it
// can seek in.
#include <sim/replay/text_decoders.h>

#include <sim/replay/text.h>

#include <archive.h>
#include <archive_entry.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <new>
#include <utility>

namespace qe::sim {

namespace {

// gzip, each member in turn (gzip -c a b > c concatenates two): a member's
// end is the text's end only where the input ends too.
class GzipText : public ByteSource {
public:
	GzipText(ByteSource &below, std::span<char> first) : below_(below)
	{
		if (inflateInit2(&zs_, 15 + 16) != Z_OK) // 16: gzip's header and trailer
			throw std::bad_alloc();
		take(first);
	}
	~GzipText() override { inflateEnd(&zs_); }
	GzipText(const GzipText &) = delete;
	GzipText &operator=(const GzipText &) = delete;

	std::span<char> next() override
	{
		if (!damage_.empty())
			throw DamagedData(damage_);
		for (;;) {
			if (zs_.avail_in == 0 && !input_ended_) {
				const std::span<char> block = below_.next();
				input_ended_ = block.empty();
				take(block);
			}
			if (zs_.avail_in == 0 && input_ended_) {
				if (!member_ended_)
					throw DamagedData("damaged gzip data: truncated");
				return {};
			}
			if (member_ended_ && inflateReset(&zs_) == Z_OK)
				member_ended_ = false;
			zs_.next_out = reinterpret_cast<Bytef *>(out_);
			zs_.avail_out = sizeof out_;
			const int r = inflate(&zs_, Z_NO_FLUSH);
			if (r == Z_STREAM_END)
				member_ended_ = true;
			else if (r == Z_MEM_ERROR)
				throw std::bad_alloc();
			else if (r != Z_OK && r != Z_BUF_ERROR)
				damage_ = std::string("damaged gzip data: ") + (zs_.msg ? zs_.msg : "does not inflate");
			// What inflated before the damage is handed out first.
			const std::size_t n = sizeof out_ - zs_.avail_out;
			if (n != 0)
				return {out_, n};
			if (!damage_.empty())
				throw DamagedData(damage_);
		}
	}

private:
	void take(std::span<char> block)
	{
		zs_.next_in = reinterpret_cast<Bytef *>(block.data());
		zs_.avail_in = static_cast<uInt>(block.size());
	}

	ByteSource &below_;
	z_stream zs_{};
	bool input_ended_ = false;
	bool member_ended_ = false;
	std::string damage_; // found after the last block handed out
	char out_[64 * 1024];
};

// UTF-16 (the byte-order mark already read past) as UTF-8; a unit that is
// half a pair, or a last odd byte, is U+FFFD.
class Utf16Text : public ByteSource {
public:
	Utf16Text(ByteSource &below, std::span<char> pending, bool big_endian)
	    : below_(below), pending_(pending), big_endian_(big_endian)
	{
	}

	std::span<char> next() override
	{
		for (;;) {
			std::span<char> in = std::exchange(pending_, {});
			if (in.empty() && !ended_)
				in = below_.next();
			out_.clear();
			if (in.empty()) {
				if (!ended_ && (have_byte_ || high_ != 0))
					put(0xFFFD);
				ended_ = true;
				return {out_.data(), out_.size()};
			}
			for (const char c : in) {
				const auto b = static_cast<unsigned char>(c);
				if (!have_byte_) {
					byte_ = b;
					have_byte_ = true;
					continue;
				}
				have_byte_ = false;
				take(big_endian_ ? (byte_ << 8 | b) : (b << 8 | byte_));
			}
			if (!out_.empty())
				return {out_.data(), out_.size()};
		}
	}

private:
	void take(unsigned unit)
	{
		const bool high = unit >= 0xD800 && unit < 0xDC00, low = unit >= 0xDC00 && unit < 0xE000;
		if (high_ != 0) {
			const unsigned first = std::exchange(high_, 0);
			if (low) {
				put(0x10000 + ((first - 0xD800) << 10) + (unit - 0xDC00));
				return;
			}
			put(0xFFFD);
		}
		if (high)
			high_ = unit;
		else
			put(low ? 0xFFFD : unit);
	}
	void put(unsigned cp)
	{
		if (cp < 0x80) {
			out_.push_back(static_cast<char>(cp));
		} else if (cp < 0x800) {
			out_.push_back(static_cast<char>(0xC0 | cp >> 6));
			out_.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
		} else if (cp < 0x10000) {
			out_.push_back(static_cast<char>(0xE0 | cp >> 12));
			out_.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
			out_.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
		} else {
			out_.push_back(static_cast<char>(0xF0 | cp >> 18));
			out_.push_back(static_cast<char>(0x80 | (cp >> 12 & 0x3F)));
			out_.push_back(static_cast<char>(0x80 | (cp >> 6 & 0x3F)));
			out_.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
		}
	}

	ByteSource &below_;
	std::span<char> pending_;
	bool big_endian_;
	bool ended_ = false;
	bool have_byte_ = false;
	unsigned byte_ = 0; // the first byte of a unit not yet whole
	unsigned high_ = 0; // the first half of a pair not yet whole
	std::vector<char> out_;
};

// The entry of a zip archive that a capture is: the first bugreport-*.txt
// (a phone's bug report), else the only .txt entry.  From a file, the
// archive is read by its directory, and again from its start when the
// entry chosen was passed; from a pipe it is read once, front to back, and
// a .txt entry that may turn out to be the only one is held until the
// archive's end shows whether it is.
class ZipText : public ByteSource {
public:
	ZipText(ByteSource &below, std::span<char> first, const std::string &name)
	    : below_(below), pending_(first), name_(name)
	{
		choose();
	}
	ZipText(const ZipText &) = delete;
	ZipText &operator=(const ZipText &) = delete;

	// The entry read, as messages name it.
	std::string entry() const { return printable(entry_); }

	std::span<char> next() override
	{
		if (from_held_) {
			const std::size_t n = std::min(held_.size() - held_at_, sizeof out_);
			const std::span<char> block(held_.data() + held_at_, n);
			held_at_ += n;
			return block;
		}
		if (!archive_)
			return {};
		const la_ssize_t n = archive_read_data(archive_.get(), out_, sizeof out_);
		if (n > 0)
			return {out_, static_cast<std::size_t>(n)};
		if (n == 0) {
			close();
			return {};
		}
		rethrow_read_error();
		throw DamagedData(std::string("damaged zip entry: ") + error_text());
	}

private:
	// What a bug report holds besides its text is a few files named in a
	// message that lists them.
	static constexpr std::size_t kListed = 8;
	// From a pipe, the most of an entry held while the rest of the archive
	// is read.
	static constexpr std::size_t kHeldMax = 64 << 20;

	static bool is_text(std::string_view entry)
	{
		return entry.size() > 4 && iequals(entry.substr(entry.size() - 4), ".txt");
	}
	static bool is_bug_report(std::string_view entry)
	{
		const std::size_t slash = entry.rfind('/');
		const std::string_view base = slash == std::string_view::npos ? entry : entry.substr(slash + 1);
		return base.starts_with("bugreport-") && is_text(base);
	}

	void choose()
	{
		open();
		std::string listed;
		std::size_t files = 0, texts = 0, text_index = 0;
		std::string text_entry;
		bool held = false;
		for (std::size_t index = 0;; ++index) {
			archive_entry *e = nullptr;
			if (!next_header(&e))
				break;
			if (archive_entry_filetype(e) != AE_IFREG)
				continue; // a directory, a link
			const std::string entry = entry_name(e);
			if (files++ < kListed)
				listed += (listed.empty() ? "" : ", ") + excerpt(entry);
			if (is_bug_report(entry)) {
				entry_ = entry;
				std::vector<char>().swap(held_);
				return; // its data is next
			}
			if (!is_text(entry) || ++texts != 1)
				continue;
			text_entry = entry;
			text_index = index;
			if (!below_.seekable())
				held = hold(entry);
		}
		if (files > kListed)
			listed += " and " + std::to_string(files - kListed) + " more";
		if (texts == 1) {
			entry_ = text_entry;
			if (below_.seekable())
				reopen_at(text_index);
			else if (held)
				from_held_ = true;
			else
				throw InputError(
					name_ + ":" + entry(), 0,
					"read from a pipe, the zip archive's only .txt entry is held until the "
					"archive's end, and this one is larger than " +
						std::to_string(kHeldMax >> 20) + " MiB: name the file itself",
					InputError::Said::kOfFile);
			return;
		}
		std::string why = files == 0   ? "the zip archive holds no file"
				  : texts == 0 ? "no bugreport-*.txt entry and no other .txt entry in the zip archive"
					       : "no bugreport-*.txt entry in the zip archive, and " +
							 std::to_string(texts) + " other .txt entries to choose from";
		if (files != 0)
			why += "; it holds " + listed;
		throw InputError(name_, 0, why, InputError::Said::kOfFile);
	}

	// The chosen entry's bytes, whole, when they are at most kHeldMax.
	bool hold(const std::string &entry)
	{
		held_.clear();
		for (;;) {
			const la_ssize_t n = archive_read_data(archive_.get(), out_, sizeof out_);
			if (n == 0)
				return true;
			if (n < 0) {
				rethrow_read_error();
				throw InputError(name_ + ":" + printable(entry), 0,
						 std::string("damaged zip entry: ") + error_text(),
						 InputError::Said::kOfFile);
			}
			if (held_.size() + static_cast<std::size_t>(n) > kHeldMax) {
				std::vector<char>().swap(held_);
				return false; // the rest is read past with the next header
			}
			held_.insert(held_.end(), out_, out_ + n);
		}
	}

	void reopen_at(std::size_t index)
	{
		close();
		pending_ = {};
		if (below_.seek(0, SEEK_SET) != 0)
			throw InputError(name_, 0, "cannot read the zip archive again from its start",
					 InputError::Said::kOfFile);
		open();
		archive_entry *e = nullptr;
		for (std::size_t i = 0; i <= index; ++i)
			if (!next_header(&e))
				throw InputError(name_, 0, "the zip archive changed while it was read",
						 InputError::Said::kOfFile);
	}

	void open()
	{
		archive_.reset(archive_read_new());
		archive *a = archive_.get();
		if (!a)
			throw std::bad_alloc();
		archive_read_support_format_zip(a);
		archive_read_set_callback_data(a, this);
		archive_read_set_read_callback(a, &ZipText::read);
		if (below_.seekable())
			archive_read_set_seek_callback(a, &ZipText::seek);
		if (archive_read_open1(a) != ARCHIVE_OK)
			fail_archive();
	}
	void close() { archive_.reset(); }
	// The next entry's header; false at the archive's end.
	bool next_header(archive_entry **e)
	{
		const int r = archive_read_next_header(archive_.get(), e);
		if (r == ARCHIVE_EOF)
			return false;
		if (r != ARCHIVE_OK && r != ARCHIVE_WARN) // a warning: a name in another character set
			fail_archive();
		return true;
	}
	static std::string entry_name(archive_entry *e)
	{
		const char *name = archive_entry_pathname_utf8(e);
		if (!name)
			name = archive_entry_pathname(e);
		return name ? name : "";
	}
	[[noreturn]] void fail_archive()
	{
		rethrow_read_error();
		throw InputError(name_, 0, std::string("damaged zip archive: ") + error_text(),
				 InputError::Said::kOfFile);
	}
	std::string error_text() const
	{
		const char *text = archive_error_string(archive_.get());
		return text ? printable(text) : "it does not read";
	}
	// A failed read of the input itself, which the archive took for its
	// own failure, is that read's error.
	void rethrow_read_error()
	{
		if (read_error_)
			std::rethrow_exception(std::exchange(read_error_, nullptr));
	}

	// The archive's reads: the first block, then the input's; an exception
	// never crosses the library's frames.
	static la_ssize_t read(archive *a, void *self, const void **buffer)
	{
		auto *z = static_cast<ZipText *>(self);
		std::span<char> block = std::exchange(z->pending_, {});
		try {
			if (block.empty())
				block = z->below_.next();
		} catch (...) {
			z->read_error_ = std::current_exception();
			archive_set_error(a, EIO, "read failed");
			return ARCHIVE_FATAL;
		}
		*buffer = block.data();
		return static_cast<la_ssize_t>(block.size());
	}
	static la_int64_t seek(archive *, void *self, la_int64_t offset, int whence)
	{
		auto *z = static_cast<ZipText *>(self);
		if (whence == SEEK_CUR) // from what the archive has read, not from the input's offset
			offset -= static_cast<la_int64_t>(z->pending_.size());
		z->pending_ = {};
		return z->below_.seek(offset, whence);
	}

	ByteSource &below_;
	std::span<char> pending_; // the input's first block, not yet handed to the archive
	std::string name_;
	std::string entry_;
	struct Free {
		void operator()(archive *a) const { archive_read_free(a); }
	};
	// Freed by its owner also when the constructor throws.
	std::unique_ptr<archive, Free> archive_;
	std::exception_ptr read_error_;
	std::vector<char> held_;
	std::size_t held_at_ = 0;
	bool from_held_ = false;
	char out_[64 * 1024];
};

} // namespace

std::unique_ptr<ByteSource> gzip_text(ByteSource &below, std::span<char> first)
{
	return std::make_unique<GzipText>(below, first);
}

std::unique_ptr<ByteSource> zip_text(ByteSource &below, std::span<char> first, const std::string &name,
				     std::string *entry)
{
	auto zip = std::make_unique<ZipText>(below, first, name);
	*entry = zip->entry();
	return zip;
}

std::unique_ptr<ByteSource> utf16_text(ByteSource &below, std::span<char> after_mark, bool big_endian)
{
	return std::make_unique<Utf16Text>(below, after_mark, big_endian);
}

} // namespace qe::sim
