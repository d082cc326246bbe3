# SPDX-License-Identifier: GPL-2.0-only
# cmake -DMODULE=<object> -P check_not_variant.cmake: fails when the module
# object is a test variant (its .modinfo names one: src/core/qe_dfs_variant.h),
# so that the module the host build ships and installs is never one.
file(STRINGS "${MODULE}" variant REGEX "^test_variant=")
if(variant)
  list(GET variant 0 first)
  message(FATAL_ERROR "${MODULE} is a test variant of the module (${first}): "
    "the shipped module is built without QE_TEST_VARIANT")
endif()
