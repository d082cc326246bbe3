// SPDX-License-Identifier: GPL-2.0-only
// The platform interface's fingerprint as an ELF note, linked into the host
// platform library and into every module object the host build makes
// (cmake/module.cmake): section .note.qe_smart_chg.platform, owner
// "qe_smart_chg", type 1, the fingerprint's 32 bytes as its description
// (`readelf -n` shows them in hex).  The loader reads a module object's note
// from its file and compares it with its own before it maps the object.
// Written in assembly so that no instrumentation pads or moves it; it is
// allocated, so it stays in a stripped object.
#include "qe_platform_fingerprint.h"

asm(".pushsection .note.qe_smart_chg.platform, \"a\", %note\n"
    "\t.balign 4\n"
    "\t.long 13\n" // the owner's size, with its NUL
    "\t.long 32\n" // the description's size
    "\t.long 1\n"  // the type: the platform fingerprint
    "\t.asciz \"qe_smart_chg\"\n"
    "\t.balign 4\n"
    "\t.byte " QE_PLATFORM_FINGERPRINT_BYTES "\n"
    "\t.balign 4\n"
    "\t.popsection\n");
