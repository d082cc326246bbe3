# SPDX-License-Identifier: GPL-2.0-only
# Flags and checks for the module's own code (src/), which must stay
# freestanding so the same sources build into the kernel.

# No C++ runtime, no standard headers (not even the compiler's), no hidden
# statics machinery; hidden visibility so the module's symbols bind inside
# it; no unique symbols so dlclose() really unmaps the object.
set(QE_MODULE_CXX_FLAGS
  -ffreestanding -fno-exceptions -fno-rtti -fno-threadsafe-statics
  -fno-use-cxa-atexit -nostdinc++ -nostdinc
  -fvisibility=hidden -fvisibility-inlines-hidden -fno-stack-protector
  -fno-common -fPIC)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  list(APPEND QE_MODULE_CXX_FLAGS -fno-gnu-unique) # clang makes no unique symbols
elseif(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  # clang's UBSan function-type check needs the C++ runtime's type info,
  # which the module has none of.
  list(APPEND QE_MODULE_CXX_FLAGS -fno-sanitize=function)
endif()

# The platform facade (include/platform/) and the backend this build puts
# behind it: the host platform's.  The kernel build chooses kernel/backend/
# in its Kbuild file the same way.
set(QE_PLATFORM_SYMS_DIR ${CMAKE_SOURCE_DIR}/include/platform)
set(QE_BACKEND_DIR ${CMAKE_SOURCE_DIR}/host/backend)

# qe_module_target(<target>): apply the module flags and include paths.
function(qe_module_target target)
  target_compile_options(${target} PRIVATE ${QE_MODULE_CXX_FLAGS} ${QE_WARNINGS})
  target_include_directories(${target} PRIVATE
    ${CMAKE_SOURCE_DIR}/include
    ${QE_BACKEND_DIR}
    ${CMAKE_SOURCE_DIR}/src)
endfunction()

# The platform interface's fingerprint, made at build time from the files
# of include/platform/ and host/backend/, their Markdown notes aside
# (cmake/platform_fingerprint.cmake), so that editing, adding or removing
# one of them changes it.  The host
# platform library and every module object carry it as an ELF note
# (host/src/fingerprint_note.cpp, compiled once as qe_fingerprint_note);
# the loader refuses a module object whose note is not its own, since the
# module would lay out the platform's objects differently.  The kernel
# build has no such note: its layouts are checked against the kernel itself.
set(QE_FINGERPRINT_DIR ${CMAKE_BINARY_DIR}/fingerprint)
set(QE_FINGERPRINT_HEADER ${QE_FINGERPRINT_DIR}/qe_platform_fingerprint.h)
file(GLOB_RECURSE QE_FINGERPRINT_INPUTS CONFIGURE_DEPENDS
  ${QE_PLATFORM_SYMS_DIR}/* ${QE_BACKEND_DIR}/*)
list(FILTER QE_FINGERPRINT_INPUTS EXCLUDE REGEX "\\.md$")
add_custom_command(OUTPUT ${QE_FINGERPRINT_HEADER}
  COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${CMAKE_SOURCE_DIR} -DOUT=${QE_FINGERPRINT_HEADER}
    -P ${CMAKE_SOURCE_DIR}/cmake/platform_fingerprint.cmake
  DEPENDS ${QE_FINGERPRINT_INPUTS} ${CMAKE_SOURCE_DIR}/cmake/platform_fingerprint.cmake
  COMMENT "Fingerprinting the platform interface"
  VERBATIM)
add_custom_target(qe_platform_fingerprint DEPENDS ${QE_FINGERPRINT_HEADER})
add_library(qe_fingerprint_note OBJECT ${CMAKE_SOURCE_DIR}/host/src/fingerprint_note.cpp)
qe_module_target(qe_fingerprint_note)
target_include_directories(qe_fingerprint_note PRIVATE ${QE_FINGERPRINT_DIR})
add_dependencies(qe_fingerprint_note qe_platform_fingerprint)

# qe_module_fingerprint(<target>): link the fingerprint's note into a module
# object (or the host platform library); the loader loads no module without.
function(qe_module_fingerprint target)
  target_sources(${target} PRIVATE $<TARGET_OBJECTS:qe_fingerprint_note>)
endfunction()

# qe_check_module_symbols(<target> [<objects> [<symbol>]]): after linking,
# check the module's objects as the kernel build checks them (no exception
# tables, thread-local data or static constructors), and compare the linked
# object's undefined symbols with the platform's symbol lists, failing the
# build on anything else, as modpost does with the kernel's exports.  A
# third argument names the one host symbol a variant of the module may need
# besides.
function(qe_check_module_symbols target)
  # The objects to check: those of an OBJECT library given second, or the
  # target's own.
  set(objects_target ${ARGV1})
  if(NOT objects_target)
    set(objects_target ${target})
  endif()
  set(extra_symbol "${ARGV2}")
  # The sanitizers whose module constructors the objects may carry.
  set(sanitizer_opt "")
  if(NOT QE_SANITIZE STREQUAL "none")
    list(APPEND sanitizer_opt --sanitizer ${QE_SANITIZE})
  endif()
  if(QE_BUILD_FUZZ)
    list(APPEND sanitizer_opt --sanitizer coverage)
  endif()
  set(symbol_check
    COMMAND ${CMAKE_COMMAND}
      -DMODULE=$<TARGET_FILE:${target}>
      -DSYMS_DIRS=${QE_PLATFORM_SYMS_DIR}|${QE_BACKEND_DIR}/qe_backend
      -DNM=${CMAKE_NM}
      -DSANITIZE=${QE_SANITIZE}
      -DEXTRA_SYMBOL=${extra_symbol}
      -P ${CMAKE_SOURCE_DIR}/cmake/check_module_symbols.cmake)
  # A coverage build links the C library and the profile runtime into the
  # module (top-level CMakeLists.txt), whose symbols are no platform's: its
  # objects are checked there, its symbols in every other build.
  if(QE_COVERAGE)
    set(symbol_check "")
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND sh ${CMAKE_SOURCE_DIR}/scripts/check-module-objects.sh
      --readelf ${CMAKE_READELF} --nm ${CMAKE_NM} ${sanitizer_opt}
      "$<TARGET_OBJECTS:${objects_target}>"
    COMMAND_EXPAND_LISTS
    ${symbol_check}
    VERBATIM)
endfunction()

# qe_check_thread_safety(<target>): with clang at hand, run its lock
# analysis (-Wthread-safety) over the target's sources, as a build step that
# fails on any finding.  The build itself stays with the default compiler.
function(qe_check_thread_safety target)
  find_program(QE_CLANGXX NAMES clang++ clang++-14)
  if(NOT QE_CLANGXX)
    message(STATUS "clang++ not found: lock analysis of ${target} skipped")
    return()
  endif()
  set(flags ${QE_MODULE_CXX_FLAGS})
  list(REMOVE_ITEM flags -fno-gnu-unique) # gcc's own; clang makes no unique symbols
  get_target_property(sources ${target} SOURCES)
  file(GLOB_RECURSE headers CONFIGURE_DEPENDS
    ${CMAKE_SOURCE_DIR}/src/*.h ${CMAKE_SOURCE_DIR}/include/platform/*
    ${QE_BACKEND_DIR}/*.h ${QE_BACKEND_DIR}/*.syms)
  set(stamps "")
  file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/tsa)
  foreach(src IN LISTS sources)
    get_filename_component(abs ${src} ABSOLUTE)
    string(MAKE_C_IDENTIFIER ${src} id)
    set(stamp ${CMAKE_CURRENT_BINARY_DIR}/tsa/${id}.stamp)
    add_custom_command(OUTPUT ${stamp}
      COMMAND ${QE_CLANGXX} -std=c++20 ${flags} -fsyntax-only
        -Wall -Wextra -Werror -Wthread-safety
        -I${CMAKE_SOURCE_DIR}/include -I${QE_BACKEND_DIR} -I${CMAKE_SOURCE_DIR}/src
        ${abs}
      COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
      DEPENDS ${abs} ${headers}
      COMMENT "Lock analysis of ${src}"
      VERBATIM)
    list(APPEND stamps ${stamp})
  endforeach()
  add_custom_target(${target}_lock_analysis ALL DEPENDS ${stamps})
endfunction()
