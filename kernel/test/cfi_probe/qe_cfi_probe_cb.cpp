// SPDX-License-Identifier: GPL-2.0-only
// The C++ half of the kCFI negative control: a notifier callback defined
// with a return type the chain does not call it with (long, not int).
extern "C" long qe_cfi_probe_cb(void *nb, unsigned long event, void *data);

extern "C" long qe_cfi_probe_cb(void *nb, unsigned long event, void *data)
{
	static_cast<void>(nb);
	static_cast<void>(event);
	static_cast<void>(data);
	return 0; // NOTIFY_DONE
}
