// SPDX-License-Identifier: GPL-2.0-only
// A stand-in for a module object, for the loader's refusals: the two entry
// points, and when the build defines QE_TEST_NOTE_SIZE a platform
// fingerprint note (as host/src/fingerprint_note.cpp lays it out) whose
// description is that many bytes of 0x5a; no note otherwise.  The loader
// must refuse it from its file alone: a load that maps it and runs its
// init_module() (which succeeds, as the module's would) fails the test.
extern "C" int init_module()
{
	return 0;
}

extern "C" void cleanup_module() {}

#ifdef QE_TEST_NOTE_SIZE
#define QE_TEST_TEXT(x) #x
#define QE_TEST_STRING(x) QE_TEST_TEXT(x)
asm(".pushsection .note.qe_smart_chg.platform, \"a\", %note\n"
    "\t.balign 4\n"
    "\t.long 13\n"
    "\t.long " QE_TEST_STRING(QE_TEST_NOTE_SIZE) "\n"
						 "\t.long 1\n"
						 "\t.asciz \"qe_smart_chg\"\n"
						 "\t.balign 4\n"
						 "\t.fill " QE_TEST_STRING(QE_TEST_NOTE_SIZE) ", 1, 0x5a\n"
											      "\t.balign 4\n"
											      "\t.popsection\n");
#endif
