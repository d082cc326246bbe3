# SPDX-License-Identifier: GPL-2.0-only
# Writes a C++ source defining qe::sim::kReportStyle and kReportScript as the
# texts of the report page's style sheet and code.
# Inputs: CSS, JS (the files), OUT (the source to write).
file(READ "${CSS}" css)
file(READ "${JS}" js)
foreach(text IN ITEMS "${css}" "${js}")
  if(text MATCHES "\\)qe_page\"")
    message(FATAL_ERROR "the report page contains the raw-string delimiter")
  endif()
endforeach()
file(WRITE "${OUT}.tmp"
  "// Generated from output/report_page.css and report_page.js by embed_page.cmake.\n"
  "namespace qe::sim {\n"
  "extern const char *const kReportStyle;\n"
  "extern const char *const kReportScript;\n"
  "const char *const kReportStyle = R\"qe_page(${css})qe_page\";\n"
  "const char *const kReportScript = R\"qe_page(${js})qe_page\";\n"
  "} // namespace qe::sim\n")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
