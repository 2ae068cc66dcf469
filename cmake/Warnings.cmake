# Warnings on for our own code; the build stays warning-clean.
set(PROJECT_WARNINGS -Wall -Wextra -Wpedantic -Wno-unused-parameter)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  list(APPEND PROJECT_WARNINGS -Wshadow=local -Wno-missing-field-initializers)
endif()
add_compile_options("$<$<COMPILE_LANGUAGE:CXX>:${PROJECT_WARNINGS}>")

# Clang stops constant evaluation much earlier than GCC (2^20 steps against 2^25 operations);
# give it GCC's budget so tables built at compile time compile with both.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  add_compile_options("$<$<COMPILE_LANGUAGE:CXX>:-fconstexpr-steps=33554432>")
endif()
