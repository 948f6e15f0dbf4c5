# SPDX-License-Identifier: Apache-2.0
# Instrumented builds: TOLVAN_SANITIZE is a -fsanitize list (address,undefined or thread) applied
# to every target of the build, so the runtime, the tools and the tests are checked alike.
# TOLVAN_FUZZ adds coverage for libFuzzer (clang only) and the fuzz targets under tests/fuzz/.
set(TOLVAN_SANITIZE "" CACHE STRING "Sanitizers for every target, e.g. address,undefined or thread")
option(TOLVAN_FUZZ "Build the libFuzzer targets (needs clang)" OFF)

if(TOLVAN_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "TOLVAN_FUZZ needs clang (configure with CXX=clang++)")
  endif()
  if(NOT TOLVAN_SANITIZE)
    set(TOLVAN_SANITIZE "address,undefined")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()

if(TOLVAN_SANITIZE)
  # Every report is fatal: a finding must fail the run, never scroll past.
  add_compile_options(-fsanitize=${TOLVAN_SANITIZE} -fno-sanitize-recover=all
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=${TOLVAN_SANITIZE})
endif()
