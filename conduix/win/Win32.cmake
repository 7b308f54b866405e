# Conduix64.dll (x64 only): the twelve exports at ordinals 1-12 and a version
# resource, over the Win32 ports.
set(_win ${CMAKE_CURRENT_LIST_DIR})
set(KX_CONDUIX_VERSION 2.0.0.3)
string(REPLACE "." ";" _parts ${KX_CONDUIX_VERSION})
list(GET _parts 0 _major)
list(GET _parts 1 _minor)
list(GET _parts 2 _build)
list(GET _parts 3 _revision)

add_library(kx_conduix_win STATIC
  ${_win}/Win32Text.cpp
  ${_win}/ConfigDirectory.cpp
  ${_win}/ModuleLoader_Win.cpp
  ${_win}/DeviceTree_Win.cpp
  ${_win}/HotPlugMonitor_Win.cpp)
target_include_directories(kx_conduix_win PUBLIC ${_win})
target_link_libraries(kx_conduix_win PUBLIC kx_conduix_core setupapi)
kx_warnings(kx_conduix_win)

add_library(Conduix64 SHARED
  ${_win}/ConduixDllMain.cpp
  ${_win}/ProductionPorts.cpp
  ${_win}/DeviceNotifications_Win.cpp
  ${_win}/Conduix64.rc
  ${_win}/Conduix64.def)
target_link_libraries(Conduix64 PRIVATE kx_conduix_exports kx_conduix_win kx_conduix_core version)
configure_file(${_win}/ConduixVersion.h.in ${CMAKE_CURRENT_BINARY_DIR}/ConduixVersion.h @ONLY)
target_include_directories(Conduix64 PRIVATE ${CMAKE_CURRENT_BINARY_DIR})
kx_warnings(Conduix64)
kx_check_imports(Conduix64)
add_test(NAME Conduix64_exports
  COMMAND ${CMAKE_SOURCE_DIR}/scripts/check-exports.sh ${CMAKE_OBJDUMP} $<TARGET_FILE:Conduix64>
    ${_win}/Conduix64.def)

# Test backends: one exporting all eleven names, one lacking SurpriseRemoval.
foreach(_probe Probe Lacking)
  add_library(${_probe}Backend SHARED ${_win}/tests/ProbeBackend.cpp ${_win}/tests/${_probe}.def)
  set_target_properties(${_probe}Backend PROPERTIES OUTPUT_NAME ${_probe}64)
  target_link_libraries(${_probe}Backend PRIVATE kx_protocol)
  kx_warnings(${_probe}Backend)
endforeach()

# The tests find the DLLs beside themselves, and the backend in ../backend.
# A program that exits with both libraries in use (run by conduix_dll_tests).
add_executable(conduix_exit_probe ${_win}/tests/ExitProbe.cpp)
target_link_libraries(conduix_exit_probe PRIVATE kx_protocol)
target_link_options(conduix_exit_probe PRIVATE -municode)
kx_warnings(conduix_exit_probe)
kx_check_imports(conduix_exit_probe)

kx_add_test(NAME conduix_dll_tests
  SOURCES ${_win}/tests/ConduixDllTests.cpp ${_win}/tests/PrefixFolders.cpp
    ${_win}/tests/OwnMessageWindow.cpp
  LIBS kx_conduix_win kx_protocol)
add_dependencies(conduix_dll_tests Conduix64 conduix_exit_probe ConduixBackend64)
kx_check_imports(conduix_dll_tests)

kx_add_test(NAME conduix_proxy_win_tests
  SOURCES ${_win}/tests/ProxyWinTests.cpp ${_win}/tests/PrefixFolders.cpp
  LIBS kx_conduix_win kx_conduix_core)
add_dependencies(conduix_proxy_win_tests ProbeBackend LackingBackend ConduixBackend64)
kx_check_imports(conduix_proxy_win_tests)

# The monitor's thread and window, with the system's notification registration.
kx_add_test(NAME conduix_monitor_win_tests
  SOURCES ${_win}/tests/HotPlugMonitorWinTests.cpp ${_win}/DeviceNotifications_Win.cpp
    ${_win}/tests/OwnMessageWindow.cpp
  LIBS kx_conduix_win)
kx_check_imports(conduix_monitor_win_tests)

# The SetupAPI device tree over devices the test makes in the prefix.
kx_add_test(NAME conduix_device_tree_win_tests
  SOURCES ${_win}/tests/DeviceTreeWinTests.cpp
  LIBS kx_conduix_win)
set_tests_properties(conduix_device_tree_win_tests PROPERTIES RESOURCE_LOCK kx_wine_prefix_devices)

# Both write the prefix's system and configuration folders.
set_tests_properties(conduix_dll_tests conduix_proxy_win_tests PROPERTIES
  RESOURCE_LOCK kx_wine_prefix_folders)
include(${_win}/bridge/Bridge.cmake)
unset(_win)
