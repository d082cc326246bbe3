/* SPDX-License-Identifier: GPL-2.0-only */
// The decoders a capture's bytes may need before they are text: gzip, a zip
// archive's entry, UTF-16.  Each is a layer over the bytes below it, made by
// capture_text() (capture_text.h) for the form the bytes start with.
#pragma once

#include <sim/replay/capture_text.h>

#include <memory>
#include <span>
#include <string>

namespace qe::sim {

// gzip, each member in turn; `first`: the bytes below already read.
std::unique_ptr<ByteSource> gzip_text(ByteSource &below, std::span<char> first);
// The entry of the zip archive `name` that a capture is (see text_decoders.cpp),
// its name shown in *entry; InputError when there is none.
std::unique_ptr<ByteSource> zip_text(ByteSource &below, std::span<char> first, const std::string &name,
				     std::string *entry);
// UTF-16 as UTF-8; `after_mark`: the bytes below read past the byte-order mark.
std::unique_ptr<ByteSource> utf16_text(ByteSource &below, std::span<char> after_mark, bool big_endian);

} // namespace qe::sim
