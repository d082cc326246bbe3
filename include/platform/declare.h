/* Turns a *.syms list into C-linkage declarations.  Include a list between
 * QE_PLATFORM_DECLARE_BEGIN and QE_PLATFORM_DECLARE_END. */
#pragma once

#define QE_PLATFORM_FN(ret, name, params) ret name params noexcept;
