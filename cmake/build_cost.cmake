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
# 32 units per batch: a clean build measured 9 % less CPU than with 16; the
# many targets still keep a 2-core machine busy.
set(QLR_UNITY_BATCH 32 CACHE STRING "Units per unity batch")
set(QLR_UNITY_TARGETS
  qlr_platform qlr_model qlr_ports qlr_archive qlr_store
  qlr_engine_err qlr_engine_cnf qlr_engine_sql qlr_engine_sql_stored
  qlr_engine_key qlr_engine_syn qlr_engine_iam qlr_engine_dbs
  qlr_engine_client qlr_engine_fnc
  qlr_kv qlr_engine_kvs qlr_engine_eval qlr_engine_idx_tree qlr_engine_idx_ft
  qlr_engine_idx_vec qlr_engine_planner qlr_engine_doc qlr_engine_ddl
  qlr_engine_exe qlr_engine_signin qlr_app_common qlr_app_install qlr_app_bundle qlr_app
  qlr_test_support
  test_platform test_model test_ports test_archive test_store
  test_engine_err test_engine_cnf test_engine_sql test_engine_key
  test_engine_syn test_engine_syn_stmt_data test_engine_syn_stmt_control
  test_engine_syn_stmt_define test_engine_syn_stmt_admin
  test_engine_iam test_engine_dbs test_engine_client test_engine_fnc
  test_kv test_engine_kvs test_engine_eval test_engine_idx_tree
  test_engine_idx_ft test_engine_idx_vec test_engine_planner test_engine_doc
  test_engine_ddl test_engine_exe test_engine_iam_signin test_app)

# Units that include the generated qlr_test_paths.h (absolute paths of this
# build) are compiled alone, so that in another clone only they miss the cache.
set(QLR_UNITY_ALONE
  tests/app/e2e_kill_test.cpp tests/app/e2e_recovery_test.cpp tests/app/run_command_test.cpp
  tests/engine/syn/stmt_data/store_queries_test.cpp)

# Unity batches are written by us rather than by CMake's UNITY_BUILD, whose
# batch files (CMake < 3.32) include each source by its absolute path: a
# clone in another folder would then miss the compiler cache on every batch.
# Ours include sources by their path below the source root, which is on the
# include path, so the batches are the same text in every clone. Batches
# follow the target's source order, QLR_UNITY_BATCH units each (0: one batch
# for the whole target, to check that no file-local names collide); a batch
# file is rewritten only when its list changes.
function(qlr_unity_levers target)
  if(NOT (QLR_UNITY OR (QLR_UNITY_LISTED AND target IN_LIST QLR_UNITY_TARGETS)))
    return()
  endif()
  get_target_property(sources ${target} SOURCES)
  set(units "")
  foreach(src IN LISTS sources)
    get_filename_component(src "${src}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
    string(FIND "${src}" "${CMAKE_SOURCE_DIR}/" at)
    file(RELATIVE_PATH rel "${CMAKE_SOURCE_DIR}" "${src}")
    if(src MATCHES "\\.cpp$" AND at EQUAL 0 AND NOT rel IN_LIST QLR_UNITY_ALONE)
      list(APPEND units "${src}")
    endif()
  endforeach()
  list(LENGTH units count)
  if(count LESS 2)
    return()
  endif()
  set(size ${QLR_UNITY_BATCH})
  if(size LESS_EQUAL 0)
    set(size ${count})
  endif()
  set(dir "${CMAKE_BINARY_DIR}/unity/${target}")
  set(batch 0)
  set(in_batch 0)
  set(text "")
  set(batches "")
  foreach(src IN LISTS units)
    file(RELATIVE_PATH rel "${CMAKE_SOURCE_DIR}" "${src}")
    string(APPEND text "#include \"${rel}\"\n")
    math(EXPR in_batch "${in_batch} + 1")
    if(in_batch EQUAL size)
      file(CONFIGURE OUTPUT "${dir}/unity_${batch}.cpp" CONTENT "// Generated: a unity batch of ${target}.\n${text}" @ONLY)
      list(APPEND batches "${dir}/unity_${batch}.cpp")
      math(EXPR batch "${batch} + 1")
      set(in_batch 0)
      set(text "")
    endif()
  endforeach()
  if(in_batch GREATER 0)
    file(CONFIGURE OUTPUT "${dir}/unity_${batch}.cpp" CONTENT "// Generated: a unity batch of ${target}.\n${text}" @ONLY)
    list(APPEND batches "${dir}/unity_${batch}.cpp")
  endif()
  set_source_files_properties(${units} PROPERTIES HEADER_FILE_ONLY ON)
  target_sources(${target} PRIVATE ${batches})
  target_include_directories(${target} PRIVATE ${CMAKE_SOURCE_DIR})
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
