# Build-cost levers shared by every target.
#
# Test code is compiled at -O1: the optimiser's time on test bodies is a
# large part of a test unit's cost (a third to a half), and the code under
# test keeps the shipped flags, since it lives in the layer libraries.
# Precompiled headers (the standard library, and GoogleTest for tests) are
# off by default: with g++ they are 75-120 MB files whose loading cost about
# what they save per unit here. Unity batches are on for the targets listed
# below, whose file-local helpers and macros have names of their own: the
# standard and project headers are then parsed once per batch instead of once
# per file, which cut these targets' compile CPU by about two thirds (batches
# of 16 beat batches of 8). QLR_UNITY turns them on for every target; a build
# with QLR_UNITY_LISTED off checks that each file still compiles alone.
option(QLR_PCH "Precompile the standard and test headers" OFF)
option(QLR_UNITY "Compile every layer and test in unity batches" OFF)
option(QLR_UNITY_LISTED "Compile the targets of QLR_UNITY_TARGETS in unity batches" ON)
set(QLR_UNITY_BATCH 16 CACHE STRING "Units per unity batch")
set(QLR_UNITY_TARGETS
  qlr_platform qlr_model qlr_ports qlr_archive qlr_store
  qlr_engine_err qlr_engine_cnf qlr_engine_sql qlr_engine_sql_stored
  qlr_engine_key qlr_engine_syn qlr_engine_iam qlr_engine_dbs
  qlr_engine_client qlr_engine_fnc
  test_platform test_model test_ports test_archive test_store
  test_engine_err test_engine_cnf test_engine_sql test_engine_key
  test_engine_syn test_engine_syn_stmt_data test_engine_syn_stmt_control
  test_engine_syn_stmt_define test_engine_syn_stmt_admin
  test_engine_iam test_engine_dbs test_engine_client test_engine_fnc)

function(qlr_unity_levers target)
  if(QLR_UNITY OR (QLR_UNITY_LISTED AND target IN_LIST QLR_UNITY_TARGETS))
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${QLR_UNITY_BATCH})
  endif()
endfunction()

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
  qlr_unity_levers(${target})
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
  qlr_unity_levers(${target})
endfunction()
