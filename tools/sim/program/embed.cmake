# SPDX-License-Identifier: GPL-2.0-only
# Writes a C++ source defining qe::sim::kDemoScenario as the text of IN.
# Inputs: IN (the scenario file), OUT (the source to write).
file(READ "${IN}" text)
if(text MATCHES "\\)qe_demo\"")
  message(FATAL_ERROR "${IN} contains the raw-string delimiter")
endif()
file(WRITE "${OUT}.tmp"
  "// Generated from scenarios/demo.scn by embed.cmake; edit that file.\n"
  "#include <sim/program/cli.h>\n\n"
  "namespace qe::sim {\n"
  "const char *const kDemoScenario = R\"qe_demo(${text})qe_demo\";\n"
  "} // namespace qe::sim\n")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
