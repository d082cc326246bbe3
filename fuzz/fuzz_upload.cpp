// The module's upload parser on arbitrary report texts: every text must
// end in one record or a refusal, with nothing left behind and no misuse.
#include <qe_host/platform.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "report/qe_dfs_upload.h"

namespace {

// Past the working copy's size, so both sides of the length limit are seen.
constexpr std::size_t kMaxText = 300;
constexpr int kCode = 909003001;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
	char text[kMaxText + 1];
	const std::size_t len = size < kMaxText ? size : kMaxText;
	std::memcpy(text, data, len);
	text[len] = '\0';

	qe::host::Session session(qe::host::Options{.mode = qe::host::SchedMode::kDeterministic});
	kaevent_upload(kCode, text);
	if (const qe::host::Leaks leaks = qe::host::leaks(); !leaks.clean()) {
		std::fprintf(stderr, "fuzz_upload: platform not clean after the upload: %s\n",
			     leaks.describe().c_str());
		std::abort();
	}
	return 0;
}
