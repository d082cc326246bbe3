// SPDX-License-Identifier: GPL-2.0-only
// The C++ half of the call-site control: calls the C function it is given
// through a pointer of another type (long (*)(long), where the function is
// int (*)(void *)).  The pointer is read through a volatile, so that the
// compiler cannot see the target and make the call direct: the call stays
// indirect and, under kCFI, checks the target's type hash first.
using qe_cfi_wrong_fn = long (*)(long);

extern "C" long qe_cfi_call_wrong(void *target);

extern "C" long qe_cfi_call_wrong(void *target)
{
	qe_cfi_wrong_fn volatile fn = reinterpret_cast<qe_cfi_wrong_fn>(target);

	return fn(1);
}
