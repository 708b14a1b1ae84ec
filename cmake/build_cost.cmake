# Build-cost levers shared by every target.
#
# Test code is compiled at -O1: the optimiser's time on test bodies is a
# large part of a test unit's cost (a third to a half), and the code under
# test keeps the shipped flags, since it lives in the layer libraries.
# Precompiled headers (the standard library, and GoogleTest for tests) are
# off by default: with g++ they are 75-120 MB files whose loading cost about
# what they save per unit here. Unity batches are off by default: units keep
# their own anonymous namespaces, and many helpers share names across files.
option(QLR_PCH "Precompile the standard and test headers" OFF)
option(QLR_UNITY "Compile layers in unity batches" OFF)
set(QLR_UNITY_BATCH 8 CACHE STRING "Units per unity batch")
set(QLR_TEST_OPT "-O1" CACHE STRING "Optimisation of test code")

set(QLR_STD_PCH
  <algorithm> <array> <atomic> <chrono> <compare> <cstdint> <cstring> <expected>
  <functional> <map> <memory> <mutex> <optional> <set> <span> <string>
  <string_view> <thread> <tuple> <unordered_map> <unordered_set> <utility>
  <variant> <vector>)

if(QLR_PCH)
  # The compiler cache needs the header's inclusion kept in the
  # preprocessed text to cache units that use it.
  add_compile_options(-fpch-preprocess)
  file(WRITE ${CMAKE_BINARY_DIR}/qlr_pch.cpp "")
  add_library(qlr_pch OBJECT ${CMAKE_BINARY_DIR}/qlr_pch.cpp)
  target_precompile_headers(qlr_pch PRIVATE ${QLR_STD_PCH})
endif()

# Applies the levers to a library or executable of the project's own code.
function(qlr_build_levers target)
  if(QLR_PCH)
    target_precompile_headers(${target} REUSE_FROM qlr_pch)
  endif()
  if(QLR_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${QLR_UNITY_BATCH})
  endif()
endfunction()

# The same for test binaries, whose precompiled header also holds GoogleTest.
function(qlr_test_levers target)
  if(QLR_PCH)
    if(NOT TARGET qlr_test_pch)
      file(WRITE ${CMAKE_BINARY_DIR}/qlr_test_pch.cpp "")
      add_library(qlr_test_pch OBJECT ${CMAKE_BINARY_DIR}/qlr_test_pch.cpp)
      target_link_libraries(qlr_test_pch PRIVATE GTest::gtest GTest::gmock)
      target_compile_options(qlr_test_pch PRIVATE ${QLR_TEST_OPT})
      target_precompile_headers(qlr_test_pch PRIVATE ${QLR_STD_PCH} <gtest/gtest.h> <gmock/gmock.h>)
    endif()
    target_precompile_headers(${target} REUSE_FROM qlr_test_pch)
  endif()
  target_compile_options(${target} PRIVATE ${QLR_TEST_OPT})
  if(QLR_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${QLR_UNITY_BATCH})
  endif()
endfunction()
