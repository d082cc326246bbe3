# SPDX-License-Identifier: GPL-2.0-only
# Test variants of the module (src/core/qe_dfs_variant.h): the module built
# again from the same sources with one behaviour changed at compile time, for
# the comparison's tests (tests/compare/) and its benchmark (bench/run.sh).
# Never installed; the shipped module is checked to be none
# (check_not_variant.cmake).

# qe_module_variant(<name> [DEFINITIONS <def>...] [REPLACE <source> <copy>]
#                   [EXTRA <source>...]): the module object qe_smart_chg_<name>,
# built as the shipped one from its objects, with QE_TEST_VARIANT="<name>",
# the definitions given, a source of src/ replaced by a copy and extra
# sources added.
function(qe_module_variant name)
  cmake_parse_arguments(V "" "" "DEFINITIONS;REPLACE;EXTRA" ${ARGN})
  get_target_property(module_sources qe_module_objs SOURCES)
  set(sources "")
  foreach(src IN LISTS module_sources)
    set(path ${CMAKE_SOURCE_DIR}/src/${src})
    if(V_REPLACE)
      list(GET V_REPLACE 0 replaced)
      list(GET V_REPLACE 1 copy)
      if(src STREQUAL replaced)
        set(path ${copy})
      endif()
    endif()
    list(APPEND sources ${path})
  endforeach()
  add_library(qe_module_objs_${name} OBJECT ${sources} ${V_EXTRA})
  qe_module_target(qe_module_objs_${name})
  target_compile_definitions(qe_module_objs_${name} PRIVATE QE_TEST_VARIANT="${name}" ${V_DEFINITIONS})
  add_library(qe_smart_chg_${name} MODULE $<TARGET_OBJECTS:qe_module_objs_${name}>)
  set_target_properties(qe_smart_chg_${name} PROPERTIES PREFIX "" OUTPUT_NAME qe_smart_chg_${name}
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/module_variants)
  target_link_options(qe_smart_chg_${name} PRIVATE -nostdlib -Wl,-Bsymbolic -Wl,--no-undefined-version)
  # Built against this platform, as the shipped one: the loader takes it.
  qe_module_fingerprint(qe_smart_chg_${name})
  # Still the module: its objects and symbols pass the shipped one's checks
  # (but for the crashing one, whose extra object is the platform's).
  if(NOT V_EXTRA)
    qe_check_module_symbols(qe_smart_chg_${name} qe_module_objs_${name})
  endif()
endfunction()

# qe_module_variants(): the variants, each defined once (the tests and the
# benchmarks both ask for them).
function(qe_module_variants)
  if(TARGET qe_smart_chg_hot570)
    return()
  endif()
  # A threshold: hot from 57.0 degC, not 56.0.
  qe_module_variant(hot570 DEFINITIONS QE_DFS_HOT_DC=570)
  # A rate-limit window: hot and cold at most once a minute, not once in 300 s.
  qe_module_variant(interval60 DEFINITIONS QE_DFS_HOT_COLD_INTERVAL_NS=60000000000LL)
  # A field dropped from one event's record: TbatHot without its tboard.
  set(no_tboard_source ${CMAKE_BINARY_DIR}/module_variants/no_tboard/qe_dfs_worker.cpp)
  add_custom_command(OUTPUT ${no_tboard_source}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/module_variants/no_tboard
    COMMAND ${CMAKE_COMMAND} -DIN=${CMAKE_SOURCE_DIR}/src/core/qe_dfs_worker.cpp -DOUT=${no_tboard_source}
            "-DAFTER=case QE_DFS_EVT_TBAT_HOT:" "-DDROP=\"tboard\"" -P ${CMAKE_SOURCE_DIR}/cmake/variant_source.cmake
    DEPENDS ${CMAKE_SOURCE_DIR}/src/core/qe_dfs_worker.cpp ${CMAKE_SOURCE_DIR}/cmake/variant_source.cmake
    COMMENT "The module's report composer without TbatHot's tboard"
    VERBATIM)
  qe_module_variant(no_tboard REPLACE core/qe_dfs_worker.cpp ${no_tboard_source})
  # A build that crashes: its first upload traps.
  qe_module_variant(crash EXTRA ${CMAKE_SOURCE_DIR}/tests/compare/crash_on_write.cpp)
endfunction()
