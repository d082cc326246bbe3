/* SPDX-License-Identifier: GPL-2.0-only */
// A capture's bytes as the text its importer reads, told from its first
// bytes, never from its name: text as it is; gzip (each member in turn);
// the text entry of a zip archive (a phone's bug report); UTF-16 with a
// byte-order mark, as UTF-8.  Anything else that is no text (compressed
// some other way, mostly NUL or control bytes) is refused, said of the file.
// Nothing here waits for more of the input than the decoding needs, so a
// pipe's text is read as it arrives.  From a file, compressed data is
// decompressed whole once, to see that it is sound, before any of it is
// read as text: damage is refused before a line of it is replayed.
#pragma once

#include <sim/replay/step.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qe::sim {

// An input's bytes a block at a time.
class ByteSource {
public:
	virtual ~ByteSource() = default;
	// The next block, valid until the next call; empty at the end only.
	// Throws ReadError.
	virtual std::span<char> next() = 0;
	// Whether seek() can move in the input (a regular file).
	virtual bool seekable() const { return false; }
	// Moves to `offset` as lseek() does, for an archive whose directory is
	// at its end: the next block is read from there.  The new offset, or
	// -1 when the input cannot seek.
	virtual std::int64_t seek(std::int64_t /*offset*/, int /*whence*/) { return -1; }
};

// Compressed data that does not decompress, found while reading: the
// capture's ReadError at the line being read.
class DamagedData : public ReadError {
public:
	using ReadError::ReadError;
};

// The most bytes telling what an input is takes: a first read shorter than
// this that could still be the start of a known signature is read on.
inline constexpr std::size_t kSignatureBytes = 10;
// Whether `head`, an input's first bytes, is too short to tell what the
// input is (it could yet be the start of a signature).
bool needs_more_bytes(std::string_view head);

// The text of a capture whose first bytes are `first`, the rest to come
// from `raw` (after `first`).
struct CaptureText {
	// The layers that decode the input; the last gives the text.  None:
	// the input's bytes are its text.
	std::vector<std::unique_ptr<ByteSource>> layers;
	std::span<char> first;	       // the text's first block; empty: no text at all
	std::string part;	       // the zip entry read
	std::string_view decoded_from; // "gzip", "zip", "UTF-16"; empty: as it is
};
// `name` is the input's in messages.  Throws InputError (said of the file)
// for an input that is no text capture, a zip archive without an entry to
// read, or compressed data that does not decompress (from a file: anywhere;
// from a pipe: at its start); ReadError when `raw` cannot be read.  Later,
// the text's layers throw DamagedData for damage found as they read.
CaptureText capture_text(ByteSource &raw, std::span<char> first, const std::string &name);

// Why the first block of a text is no text, or empty when it is text: more
// than one byte in 16 of it is NUL or another control byte (any but tab,
// line feed, vertical tab, form feed, carriage return, backspace and escape,
// which terminal colours use: logcat -v color).  A stray few, such as a
// last_kmsg's damaged bytes, are the importers' to tell at their line.
std::string binary_reason(std::string_view block);

} // namespace qe::sim
