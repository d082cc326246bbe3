# SPDX-License-Identifier: GPL-2.0-only
cmake_minimum_required(VERSION 3.25)
# One CTest run of a fuzzer: a fixed number of executions, from a fixed
# seed, over a scratch copy of its committed seeds (new inputs go there, not
# into the source tree); any finding fails the test and leaves its input in
# the scratch directory.
# Inputs: FUZZER, CORPUS (the committed seed directory), SEEDS (further seed
# files, copied in too), SCRATCH, RUNS, DICT (a dictionary, or empty).

file(REMOVE_RECURSE "${SCRATCH}")
file(MAKE_DIRECTORY "${SCRATCH}/corpus" "${SCRATCH}/artifacts")
file(COPY "${CORPUS}/" DESTINATION "${SCRATCH}/corpus")
foreach(seed IN LISTS SEEDS)
  file(COPY "${seed}" DESTINATION "${SCRATCH}/corpus")
endforeach()

set(dict_option "")
if(DICT)
  set(dict_option "-dict=${DICT}")
endif()
execute_process(
  COMMAND "${FUZZER}" -runs=${RUNS} -seed=1 -print_final_stats=1 ${dict_option}
          "-artifact_prefix=${SCRATCH}/artifacts/"
          "${SCRATCH}/corpus"
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  file(GLOB found "${SCRATCH}/artifacts/*")
  message(FATAL_ERROR "${FUZZER} failed (${rc}); input: ${found}")
endif()
