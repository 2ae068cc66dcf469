# add_subdirectory for directories that have a CMakeLists.txt already.
function(add_subdirectory_if_present dir)
  if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
    add_subdirectory(${dir})
  endif()
endfunction()

# Adds every immediate sub-directory of the current one that has a CMakeLists.txt.
function(add_present_subdirectories)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(child IN LISTS children)
    if(child STREQUAL "fixtures" AND CMAKE_CURRENT_SOURCE_DIR STREQUAL "${PROJECT_SOURCE_DIR}/tests")
      continue() # added from the root
    endif()
    if(child STREQUAL "editor" AND NOT BUILD_EDITOR)
      continue() # kestrel's tests and benchmarks need Qt
    endif()
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${child} AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()

# project_test(NAME name SOURCES ... LIBS ... [GUI] [LABELS label])
# One GoogleTest executable; each test case becomes a CTest test. GUI tests need a display
# (the test command runs ctest under xvfb-run) and are labelled "gui"; others "unit", or the
# one LABELS label given (such as "long" for tests that run in real time for many seconds).
function(project_test)
  cmake_parse_arguments(T "GUI" "NAME;LABELS" "SOURCES;LIBS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock)
  if(NOT T_GUI)
    target_link_libraries(${T_NAME} PRIVATE GTest::gtest_main)
  endif()
  set(labels unit)
  if(T_GUI)
    set(labels gui)
  endif()
  set(cost)
  if(T_LABELS)
    set(labels ${T_LABELS}) # one label: the discovery script cannot pass on a list
    set(cost COST 1000)     # started first, so the rest runs beside them
  endif()
  gtest_discover_tests(${T_NAME} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES LABELS "${labels}" TIMEOUT 300 ${cost}
                       WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
endfunction()

# project_benchmark(NAME name SOURCES ... LIBS ...)
function(project_benchmark)
  cmake_parse_arguments(B "" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${B_NAME} ${B_SOURCES})
  target_link_libraries(${B_NAME} PRIVATE ${B_LIBS} benchmark::benchmark)
endfunction()

# project_fuzzer(NAME name SOURCES ... LIBS ... [SEEDS dir] [DICT file] [CORPUS dir] [RUNS n])
# A libFuzzer target, and a CTest test that runs it for FUZZ_RUNS inputs (or n, for targets whose
# every input costs much more). SEEDS names a folder of the seed corpora that make-fuzz-seeds
# writes (fuzz/CMakeLists.txt); new inputs the run finds go to a corpus folder of the target's
# own. DICT is a libFuzzer dictionary.
function(project_fuzzer)
  cmake_parse_arguments(F "" "NAME;CORPUS;SEEDS;DICT;RUNS" "SOURCES;LIBS" ${ARGN})
  if(NOT F_RUNS)
    set(F_RUNS ${FUZZ_RUNS})
  endif()
  add_executable(${F_NAME} ${F_SOURCES})
  target_link_libraries(${F_NAME} PRIVATE ${F_LIBS})
  target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
  set_property(GLOBAL APPEND PROPERTY PROJECT_FUZZERS ${F_NAME})
  set(seed_args)
  if(F_SEEDS)
    set(corpus ${CMAKE_CURRENT_BINARY_DIR}/${F_NAME}-corpus)
    file(MAKE_DIRECTORY ${corpus})
    list(APPEND seed_args ${corpus} ${FUZZ_SEEDS_DIR}/${F_SEEDS})
  endif()
  if(F_CORPUS)
    list(APPEND seed_args ${F_CORPUS})
  endif()
  if(F_DICT)
    list(APPEND seed_args -dict=${CMAKE_CURRENT_SOURCE_DIR}/${F_DICT})
  endif()
  add_test(NAME ${F_NAME}
           COMMAND ${F_NAME} -runs=${F_RUNS} -max_len=65536 -seed=1 -rss_limit_mb=2048 -timeout=20 ${seed_args})
  set_tests_properties(${F_NAME} PROPERTIES LABELS fuzz TIMEOUT 600)
endfunction()

# project_library(NAME name [DEPS ...] [FILES file ...] [EXCLUDE file ...] [SUBDIRS dir ...] [INCLUDES dir ...])
# A static library of every .cpp/.h in the current directory (and in SUBDIRS, if given), so new
# classes only need their files. FILES names the files instead, for a directory that holds more
# than one layer. Directories include themselves by their path from the root.
function(project_library)
  cmake_parse_arguments(L "" "NAME" "DEPS;FILES;EXCLUDE;SUBDIRS;INCLUDES" ${ARGN})
  if(L_FILES)
    list(TRANSFORM L_FILES PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/ OUTPUT_VARIABLE sources)
  else()
    set(patterns ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c ${CMAKE_CURRENT_SOURCE_DIR}/*.h
                 ${CMAKE_CURRENT_SOURCE_DIR}/*.qrc)
    foreach(sub IN LISTS L_SUBDIRS)
      list(APPEND patterns ${CMAKE_CURRENT_SOURCE_DIR}/${sub}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/${sub}/*.c
                           ${CMAKE_CURRENT_SOURCE_DIR}/${sub}/*.h)
    endforeach()
    file(GLOB sources CONFIGURE_DEPENDS ${patterns})
  endif()
  foreach(ex IN LISTS L_EXCLUDE)
    list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${ex})
  endforeach()
  set(compiled ${sources})
  list(FILTER compiled INCLUDE REGEX "\\.(cpp|c)$")
  if(compiled)
    add_library(${L_NAME} STATIC ${sources})
    set(scope PUBLIC)
  else()
    # Nothing to compile yet: a header-only library.
    add_library(${L_NAME} INTERFACE)
    set(scope INTERFACE)
  endif()
  target_include_directories(${L_NAME} ${scope} ${CMAKE_CURRENT_SOURCE_DIR} ${PROJECT_SOURCE_DIR} ${L_INCLUDES})
  target_link_libraries(${L_NAME} ${scope} ${L_DEPS})
endfunction()
