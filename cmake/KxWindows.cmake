# Windows (mingw-w64) builds: third-party libraries built from the sources that
# Debian ships, since Debian has no mingw-w64 builds of them.
#   kx_gtest_main  GoogleTest and GoogleMock with a main, from /usr/src/googletest
#   kx_jsoncpp     JsonCpp from Debian's source package, at the native version

# DLLs and applets carry their own names (Conduix64.dll), without "lib".
set(CMAKE_SHARED_LIBRARY_PREFIX "")
set(CMAKE_SHARED_MODULE_PREFIX "")

set(KX_GOOGLETEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources (Debian package googletest)")
set(_gtest ${KX_GOOGLETEST_SOURCE_DIR}/googletest)
set(_gmock ${KX_GOOGLETEST_SOURCE_DIR}/googlemock)
if(NOT EXISTS ${_gtest}/src/gtest-all.cc OR NOT EXISTS ${_gmock}/src/gmock-all.cc)
  message(FATAL_ERROR "GoogleTest sources not found in ${KX_GOOGLETEST_SOURCE_DIR}: install the googletest package (./kx deps)")
endif()
add_library(kx_gtest_main STATIC
  ${_gtest}/src/gtest-all.cc
  ${_gmock}/src/gmock-all.cc
  ${_gmock}/src/gmock_main.cc)
target_include_directories(kx_gtest_main SYSTEM PUBLIC ${_gtest}/include ${_gmock}/include)
target_include_directories(kx_gtest_main PRIVATE ${_gtest} ${_gmock})
unset(_gtest)
unset(_gmock)

# JsonCpp: the source package is fetched once into build/deps by
# scripts/windows-deps.sh, pinned to the version of the native libjsoncpp-dev.
set(KX_JSONCPP_SOURCE_DIR "" CACHE PATH "Unpacked JsonCpp source (empty: fetch Debian's source package into build/deps)")
set(_jsoncpp_dir ${KX_JSONCPP_SOURCE_DIR})
if(NOT _jsoncpp_dir)
  set(_deps_script ${CMAKE_CURRENT_LIST_DIR}/../scripts/windows-deps.sh)
  execute_process(COMMAND ${_deps_script} jsoncpp-dir
    OUTPUT_VARIABLE _jsoncpp_dir OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0 OR _jsoncpp_dir MATCHES "jsoncpp-$")
    message(FATAL_ERROR "Cannot tell the native JsonCpp version: install libjsoncpp-dev (./kx deps)")
  endif()
  if(NOT EXISTS ${_jsoncpp_dir}/.kx-ready)
    execute_process(COMMAND ${_deps_script} jsoncpp RESULT_VARIABLE _rc)
    if(NOT _rc EQUAL 0)
      message(FATAL_ERROR "Fetching JsonCpp's source package failed (scripts/windows-deps.sh jsoncpp)")
    endif()
  endif()
  unset(_deps_script)
  unset(_rc)
endif()
if(NOT EXISTS ${_jsoncpp_dir}/src/lib_json/json_value.cpp)
  message(FATAL_ERROR "No JsonCpp sources in ${_jsoncpp_dir}")
endif()
add_library(kx_jsoncpp STATIC
  ${_jsoncpp_dir}/src/lib_json/json_reader.cpp
  ${_jsoncpp_dir}/src/lib_json/json_value.cpp
  ${_jsoncpp_dir}/src/lib_json/json_writer.cpp)
target_include_directories(kx_jsoncpp SYSTEM PUBLIC ${_jsoncpp_dir}/include)
target_include_directories(kx_jsoncpp PRIVATE ${_jsoncpp_dir}/src/lib_json)
unset(_jsoncpp_dir)

# Every Windows executable and DLL must import system DLLs only.
set(KX_WINDOWS_IMPORTS_CHECK ${CMAKE_CURRENT_LIST_DIR}/../scripts/check-imports.sh)
# kx_check_imports(target): a test that fails when target imports a DLL
# outside the system's set (the mingw-w64 runtime must be linked in).
function(kx_check_imports target)
  add_test(NAME ${target}_imports
    COMMAND ${KX_WINDOWS_IMPORTS_CHECK} ${CMAKE_OBJDUMP} $<TARGET_FILE:${target}>)
endfunction()

# kx_wine_display_test(test): the test creates windows. It runs under Wine with
# a virtual X server of its own, one such test at a time; every other test runs
# without a display.
function(kx_wine_display_test test)
  set_property(TEST ${test} APPEND PROPERTY ENVIRONMENT KX_WINE_DISPLAY=1)
  set_property(TEST ${test} APPEND PROPERTY RESOURCE_LOCK kx_wine_display)
endfunction()
