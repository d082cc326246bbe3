# SPDX-License-Identifier: GPL-2.0-only
cmake_minimum_required(VERSION 3.25)
# Fails when the module object needs a symbol the platform does not declare,
# or exports anything but its entry points.
# Inputs: MODULE (the .so), SYMS_DIRS (include/platform and the backend's
# qe_backend/, separated by '|'), NM, SANITIZE, and EXTRA_SYMBOL (empty, or
# the one host symbol a variant of the module may need besides).

string(REPLACE "|" ";" SYMS_DIRS "${SYMS_DIRS}")
set(syms_files "")
foreach(dir IN LISTS SYMS_DIRS)
  file(GLOB found "${dir}/*.syms")
  list(APPEND syms_files ${found})
endforeach()
set(allowed "")
foreach(f IN LISTS syms_files)
  file(STRINGS "${f}" lines REGEX "^QE_PLATFORM_FN\\(")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^QE_PLATFORM_FN\\([^,]+,[ \t]*([A-Za-z0-9_]+).*$" "\\1" name "${line}")
    list(APPEND allowed "${name}")
  endforeach()
endforeach()
if(NOT allowed)
  message(FATAL_ERROR "no platform symbols found in ${SYMS_DIRS}")
endif()
if(EXTRA_SYMBOL)
  list(APPEND allowed "${EXTRA_SYMBOL}")
endif()

set(entry_points init_module cleanup_module)
# A sanitizer build of the module may also need its runtime's own symbols
# (__sancov_: the fuzzer's coverage runtime).
set(sanitizer_prefix "^(__asan_|__ubsan_|__tsan_|__sanitizer_|__lsan_|__sancov_)")

execute_process(COMMAND "${NM}" -D --format=posix "${MODULE}"
  OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${MODULE}")
endif()
string(REPLACE "\n" ";" rows "${out}")
set(bad "")
foreach(row IN LISTS rows)
  if(row STREQUAL "")
    continue()
  endif()
  string(REGEX MATCH "^([^ ]+) ([A-Za-z]) " m "${row}")
  set(sym "${CMAKE_MATCH_1}")
  set(kind "${CMAKE_MATCH_2}")
  string(REGEX REPLACE "@.*$" "" sym "${sym}")
  if(NOT SANITIZE STREQUAL "none" AND sym MATCHES "${sanitizer_prefix}")
    continue()
  endif()
  if(kind STREQUAL "U" OR kind STREQUAL "w" OR kind STREQUAL "v")
    if(NOT sym IN_LIST allowed)
      list(APPEND bad "needs undeclared symbol ${sym}")
    endif()
  elseif(NOT sym IN_LIST entry_points)
    list(APPEND bad "exports ${sym}")
  endif()
endforeach()
if(bad)
  list(JOIN bad "\n  " text)
  message(FATAL_ERROR "module symbol check failed for ${MODULE}:\n  ${text}")
endif()
