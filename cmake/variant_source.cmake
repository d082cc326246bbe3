# SPDX-License-Identifier: GPL-2.0-only
# cmake -DIN=<source> -DOUT=<copy> -DAFTER=<text> -DDROP=<text> -P variant_source.cmake:
# writes a copy of one module source with one line dropped, the first line
# holding DROP after the first place holding AFTER (a test variant of the
# module, src/core/qe_dfs_variant.h).  Fails, naming what it missed, when the
# source no longer reads so: the variant then needs a look, not a silent
# copy of the shipped code.
file(READ "${IN}" text)
string(FIND "${text}" "${AFTER}" after)
if(after LESS 0)
  message(FATAL_ERROR "${IN} holds no '${AFTER}': the variant's change needs a new place")
endif()
string(SUBSTRING "${text}" ${after} -1 rest)
string(FIND "${rest}" "${DROP}" drop)
if(drop LESS 0)
  message(FATAL_ERROR "${IN} holds no '${DROP}' after '${AFTER}': the variant's change needs a new place")
endif()
math(EXPR drop "${after} + ${drop}")
string(SUBSTRING "${text}" 0 ${drop} head)
string(FIND "${head}" "\n" line_start REVERSE)
math(EXPR line_start "${line_start} + 1")
string(SUBSTRING "${text}" ${drop} -1 tail)
string(FIND "${tail}" "\n" line_end)
math(EXPR line_end "${drop} + ${line_end} + 1")
string(SUBSTRING "${text}" 0 ${line_start} before)
string(SUBSTRING "${text}" ${line_end} -1 after_text)
file(WRITE "${OUT}.new" "${before}${after_text}")
file(COPY_FILE "${OUT}.new" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.new")
