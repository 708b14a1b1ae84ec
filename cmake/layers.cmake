# qlr_layer(target folder [SUBDIRS rooms...] LINK deps...): a static library
# of the folder's own sources and of the listed rooms (subfolders that share
# the layer because their dependencies run both ways); other subfolders are
# layers of their own. A folder with headers only becomes an interface
# library, so dependants can name it early.
function(qlr_layer target folder)
  cmake_parse_arguments(L "" "" "SUBDIRS;LINK" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${folder}/*.cpp)
  foreach(room IN LISTS L_SUBDIRS)
    file(GLOB room_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${folder}/${room}/*.cpp)
    list(APPEND sources ${room_sources})
  endforeach()
  list(FILTER sources EXCLUDE REGEX "/main\\.cpp$")
  if(sources)
    add_library(${target} STATIC ${sources})
    qlr_build_levers(${target})
    target_include_directories(${target} PUBLIC ${CMAKE_SOURCE_DIR})
    target_link_libraries(${target} PUBLIC ${L_LINK})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${L_LINK})
  endif()
endfunction()

# qlr_tests(folder [RECURSE] LINK deps...): one GoogleTest binary per layer
# from tests/<folder>/*.cpp (with RECURSE, its subfolders too: one binary
# links faster than one per room); each test case is registered with CTest.
function(qlr_tests folder)
  cmake_parse_arguments(T "RECURSE" "" "LINK" ${ARGN})
  if(T_RECURSE)
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/${folder}/*.cpp)
  else()
    file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/${folder}/*.cpp)
  endif()
  if(NOT sources)
    return()
  endif()
  string(REPLACE "/" "_" name ${folder})
  add_executable(test_${name} ${sources})
  qlr_test_levers(test_${name})
  target_include_directories(test_${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests ${CMAKE_BINARY_DIR}/generated)
  target_link_libraries(test_${name} PRIVATE ${T_LINK} GTest::gtest GTest::gtest_main GTest::gmock)
  gtest_discover_tests(test_${name} DISCOVERY_MODE PRE_TEST
    PROPERTIES ENVIRONMENT "QLR_TEST_TMP=${CMAKE_BINARY_DIR}/test-tmp" TIMEOUT ${QLR_TEST_TIMEOUT})
endfunction()
