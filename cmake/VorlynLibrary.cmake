# vorlyn_library(<name> [DEPS ...]): one static library from every source file
# in the calling folder. Headers are included by their path from the repo root,
# e.g. #include "foundation/logger.h".
function(vorlyn_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(sources)
    add_library(${name} STATIC ${sources})
    if(VORLYN_UNITY_BUILD)
      vorlyn_unity_sources(${name} "${sources}")
    endif()
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  else()
    # Headers only, so far.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# vorlyn_unity_sources(<target> <sources> [X11_APART]): compiles a target's sources together, up to 16 to a
# translation unit: the headers they share are parsed and their templates instantiated once per unit, not once per
# file. A file that includes X11's headers, itself or through a header of this project, is compiled on its own when
# others of the target include Qt's, whose headers X11's macros (None, Bool, Status...) break; with X11_APART always
# (test executables, whose files include either through helpers).
function(vorlyn_unity_sources name sources)
  cmake_parse_arguments(ARG "X11_APART" "" "" ${ARGN})
  set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 16)
  set(x11_sources "")
  set(uses_qt ${ARG_X11_APART})
  foreach(source ${sources})
    file(STRINGS ${source} includes REGEX "^#include [<\"]")
    set(seen "${includes}")
    foreach(line ${includes})
      if(line MATCHES "^#include \"([^\"]+\\.h)\"" AND EXISTS ${PROJECT_SOURCE_DIR}/${CMAKE_MATCH_1})
        file(STRINGS ${PROJECT_SOURCE_DIR}/${CMAKE_MATCH_1} header_includes REGEX "^#include <X11/")
        list(APPEND seen ${header_includes})
      endif()
    endforeach()
    if(seen MATCHES "<X11/")
      list(APPEND x11_sources ${source})
    endif()
    if(includes MATCHES "<Q")
      set(uses_qt TRUE)
    endif()
  endforeach()
  if(uses_qt AND x11_sources)
    set_source_files_properties(${x11_sources} TARGET_DIRECTORY ${name} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endif()
endfunction()

# vorlyn_test_executable(<target> <sources> <labels> <deps>): a test executable linking <deps>, and the CTest test of
# the same name that runs all its tests in one process (a process per test would cost each one the sanitizers'
# start-up). Several sources compile together, as the libraries do. Executables labelled "concurrent" join the
# concurrent_tests target: the ThreadSanitizer build (VORLYN_TSAN) builds only that and runs ctest -L concurrent.
function(vorlyn_test_executable target sources labels deps)
  add_executable(${target} ${sources})
  target_link_libraries(${target} PRIVATE ${deps} vorlyn_test_support GTest::gtest GTest::gmock GTest::gtest_main)
  list(LENGTH sources count)
  if(VORLYN_UNITY_BUILD AND count GREATER 1)
    vorlyn_unity_sources(${target} "${sources}" X11_APART)
  endif()
  # In the sanitized builds the tests' own code compiles unoptimized, in about 40 % of the time: it is mostly
  # set-up and assertions, and the product's libraries it drives keep their optimization.
  if(VORLYN_SANITIZE OR VORLYN_TSAN)
    target_compile_options(${target} PRIVATE -O0)
  endif()
  add_test(NAME ${target} COMMAND ${target})
  set_tests_properties(${target} PROPERTIES TIMEOUT 1200
                       ENVIRONMENT LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/lsan.supp)
  if(labels)
    set_tests_properties(${target} PROPERTIES LABELS "${labels}")
  endif()
  if("concurrent" IN_LIST labels)
    set_property(GLOBAL APPEND PROPERTY VORLYN_CONCURRENT_TEST_TARGETS ${target})
  endif()
endfunction()

# vorlyn_tests(<folder> DEPS ... [LABELS <label>... [TESTS <stem>...]] [ALONE <stem>...] [ONE_PER_FILE]): the
# *_test.cpp files of the calling folder in one test executable, <folder>_tests. LABELS go on every test of the
# folder, or only on those of the files named by TESTS (stems without .cpp), which then make an executable of their
# own, <folder>_<first label>_tests. A file named by ALONE (each file, with ONE_PER_FILE) is an executable of its
# own, <folder>_<stem>, for a build or run of its own: extra libraries, definitions, a weight or running alone. A
# group of one file also keeps that name.
function(vorlyn_tests folder)
  cmake_parse_arguments(ARG "ONE_PER_FILE" "" "DEPS;LABELS;TESTS;ALONE" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  foreach(stem ${ARG_TESTS} ${ARG_ALONE})
    if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${stem}.cpp)
      message(FATAL_ERROR "vorlyn_tests(${folder}): TESTS or ALONE names ${stem}, but there is no ${stem}.cpp")
    endif()
  endforeach()
  set(plain "")
  set(labelled "")
  foreach(test_source ${tests})
    get_filename_component(stem ${test_source} NAME_WE)
    set(labels "")
    if(ARG_LABELS AND (NOT ARG_TESTS OR stem IN_LIST ARG_TESTS))
      set(labels ${ARG_LABELS})
    endif()
    if(ARG_ONE_PER_FILE OR stem IN_LIST ARG_ALONE)
      vorlyn_test_executable(${folder}_${stem} "${test_source}" "${labels}" "${ARG_DEPS}")
    elseif(labels)
      list(APPEND labelled ${test_source})
    else()
      list(APPEND plain ${test_source})
    endif()
  endforeach()
  foreach(group plain labelled)
    list(LENGTH ${group} count)
    if(count EQUAL 0)
      continue()
    endif()
    set(labels "")
    if(group STREQUAL "labelled")
      set(labels ${ARG_LABELS})
      list(GET ARG_LABELS 0 first_label)
      set(target ${folder}_${first_label}_tests)
    else()
      set(target ${folder}_tests)
    endif()
    if(count EQUAL 1)
      get_filename_component(stem ${${group}} NAME_WE)
      set(target ${folder}_${stem})
    endif()
    vorlyn_test_executable(${target} "${${group}}" "${labels}" "${ARG_DEPS}")
  endforeach()
endfunction()
