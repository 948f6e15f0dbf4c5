# SPDX-License-Identifier: Apache-2.0
# One INTERFACE target that carries the project's warning flags to every target of its own.
add_library(tolvan_warnings INTERFACE)
add_library(tolvan::warnings ALIAS tolvan_warnings)
target_compile_options(tolvan_warnings INTERFACE -Wall -Wextra -Wpedantic)
if(TOLVAN_WERROR)
  target_compile_options(tolvan_warnings INTERFACE -Werror)
endif()
