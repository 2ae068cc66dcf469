# Warnings on for our own code; the build stays warning-clean.
set(PROJECT_WARNINGS -Wall -Wextra -Wpedantic -Wno-unused-parameter)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  list(APPEND PROJECT_WARNINGS -Wshadow=local -Wno-missing-field-initializers)
endif()
add_compile_options("$<$<COMPILE_LANGUAGE:CXX>:${PROJECT_WARNINGS}>")
