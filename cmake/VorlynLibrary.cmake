# vorlyn_library(<name> [DEPS ...]): one static library from every source file
# in the calling folder. Headers are included by their path from the repo root,
# e.g. #include "foundation/logger.h".
function(vorlyn_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  else()
    # Headers only, so far.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# vorlyn_tests(<folder> DEPS ... [LABELS <label>... [TESTS <stem>...]]): one test executable per *_test.cpp
# file in the calling folder, named <folder>_<file>, discovered by CTest. LABELS go on every test of the
# folder, or only on those of the files named by TESTS (stems without .cpp). Executables labelled
# "concurrent" join the concurrent_tests target: the ThreadSanitizer build (VORLYN_TSAN) builds only that
# and runs ctest -L concurrent.
function(vorlyn_tests folder)
  cmake_parse_arguments(ARG "" "" "DEPS;LABELS;TESTS" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  foreach(stem ${ARG_TESTS})
    if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${stem}.cpp)
      message(FATAL_ERROR "vorlyn_tests(${folder}): TESTS names ${stem}, but there is no ${stem}.cpp")
    endif()
  endforeach()
  foreach(test_source ${tests})
    get_filename_component(stem ${test_source} NAME_WE)
    set(target ${folder}_${stem})
    add_executable(${target} ${test_source})
    target_link_libraries(${target} PRIVATE ${ARG_DEPS} vorlyn_test_support GTest::gtest GTest::gmock GTest::gtest_main)
    set(labels "")
    if(ARG_LABELS AND (NOT ARG_TESTS OR stem IN_LIST ARG_TESTS))
      set(labels ${ARG_LABELS})
    endif()
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300
                         ENVIRONMENT LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/lsan.supp)
    if(labels)
      # Discovery writes its PROPERTIES out unquoted, which splits a list; the labels go onto the
      # discovered tests (listed in ${target}_TESTS) from a file CTest reads after discovery's own.
      set(label_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_labels.cmake)
      file(WRITE ${label_file}
           "foreach(test IN LISTS ${target}_TESTS)\n  set_tests_properties(\"\${test}\" PROPERTIES LABELS \"${labels}\")\nendforeach()\n")
      set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${label_file})
    endif()
    if("concurrent" IN_LIST labels)
      set_property(GLOBAL APPEND PROPERTY VORLYN_CONCURRENT_TEST_TARGETS ${target})
    endif()
  endforeach()
endfunction()
