# Flags and checks for the module's own code (src/), which must stay
# freestanding so the same sources build into the kernel.

# No C++ runtime, no standard headers (not even the compiler's), no hidden
# statics machinery; hidden visibility so the module's symbols bind inside
# it; no unique symbols so dlclose() really unmaps the object.
set(QE_MODULE_CXX_FLAGS
  -ffreestanding -fno-exceptions -fno-rtti -fno-threadsafe-statics
  -fno-use-cxa-atexit -nostdinc++ -nostdinc -fno-gnu-unique
  -fvisibility=hidden -fvisibility-inlines-hidden -fno-stack-protector
  -fno-common -fPIC)

set(QE_PLATFORM_SYMS_DIR ${CMAKE_SOURCE_DIR}/include/platform)

# qe_module_target(<target>): apply the module flags and include paths.
function(qe_module_target target)
  target_compile_options(${target} PRIVATE ${QE_MODULE_CXX_FLAGS} ${QE_WARNINGS})
  target_include_directories(${target} PRIVATE
    ${CMAKE_SOURCE_DIR}/include
    ${CMAKE_SOURCE_DIR}/host/backend
    ${CMAKE_SOURCE_DIR}/src)
endfunction()

# qe_check_module_symbols(<target>): after linking, compare the object's
# undefined symbols with the platform's symbol lists and fail the build on
# anything else, as modpost does with the kernel's exports.
function(qe_check_module_symbols target)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND}
      -DMODULE=$<TARGET_FILE:${target}>
      -DSYMS_DIR=${QE_PLATFORM_SYMS_DIR}
      -DNM=${CMAKE_NM}
      -DSANITIZE=${QE_SANITIZE}
      -P ${CMAKE_SOURCE_DIR}/cmake/check_module_symbols.cmake
    VERBATIM)
endfunction()
