# Shared compile options for every target of the project.
add_library(tovali_options INTERFACE)
# -Wrestrict gives false positives inside libstdc++ 12 string code at -O2 and above.
target_compile_options(tovali_options INTERFACE -Wall -Wextra -Werror -Wno-missing-field-initializers)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  target_compile_options(tovali_options INTERFACE -Wno-restrict)
endif()
if(TOVALI_SANITIZE)
  target_compile_options(tovali_options INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(tovali_options INTERFACE -fsanitize=address,undefined)
endif()
if(TOVALI_BUILD_FUZZ)
  # Coverage for libFuzzer in every library; only the targets link its main.
  target_compile_options(tovali_options INTERFACE -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(tovali_options INTERFACE -fsanitize=address,undefined)
endif()

# tovali_sources(VAR dir...) collects the .cpp files below each dir.
function(tovali_sources out)
  set(files)
  foreach(dir ${ARGN})
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${dir}/*.cpp)
    list(APPEND files ${found})
  endforeach()
  set(${out} ${files} PARENT_SCOPE)
endfunction()

# tovali_test_area(NAME DIR LIBS...) builds one GoogleTest binary from every
# .cpp in DIR and registers its tests with ctest.
function(tovali_test_area name dir)
  file(GLOB found CONFIGURE_DEPENDS ${dir}/*.cpp)
  if(NOT found)
    return()
  endif()
  add_executable(tovali_${name}_tests ${found})
  target_link_libraries(tovali_${name}_tests PRIVATE ${ARGN} tovali_test_support GTest::gtest_main GTest::gmock tovali_options)
  gtest_discover_tests(tovali_${name}_tests DISCOVERY_TIMEOUT 60 PROPERTIES ENVIRONMENT "TOVALI_TEST_BIN_DIR=${CMAKE_BINARY_DIR}/bin")
endfunction()
