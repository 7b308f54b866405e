# The device-access library's test flavour: Conduix64.dll listing the device server's
# devices and announcing its arrivals and removals, in a folder of its own beside the
# backend's test flavour. Its Wine tests run against a device server of their own.
add_library(Conduix64Bridge SHARED
  ${_win}/bridge/BridgeDllMain.cpp
  ${_win}/bridge/BridgeConnection.cpp
  ${_win}/bridge/BridgeNotifications.cpp
  ${_win}/ProductionPorts.cpp
  ${_win}/Conduix64.rc
  ${_win}/Conduix64.def)
set_target_properties(Conduix64Bridge PROPERTIES OUTPUT_NAME Conduix64
  RUNTIME_OUTPUT_DIRECTORY ${KX_BRIDGE_FLAVOUR_DIR} ARCHIVE_OUTPUT_DIRECTORY ${KX_BRIDGE_FLAVOUR_DIR})
target_link_libraries(Conduix64Bridge PRIVATE kx_conduix_exports kx_conduix_win kx_conduix_core
  kx_bridge_device_tree version)
target_include_directories(Conduix64Bridge PRIVATE ${CMAKE_CURRENT_BINARY_DIR})
kx_warnings(Conduix64Bridge)
kx_check_imports(Conduix64Bridge)
add_test(NAME Conduix64Bridge_exports
  COMMAND ${CMAKE_SOURCE_DIR}/scripts/check-exports.sh ${CMAKE_OBJDUMP}
    $<TARGET_FILE:Conduix64Bridge> ${_win}/Conduix64.def)

# kx_bridge_wine_test(NAME name SOURCES ... [LIBS ...] [PLUG pid...]): a test program in the
# flavour's folder, run under Wine with a device server of its own plugging PLUG (A361).
function(kx_bridge_wine_test)
  cmake_parse_arguments(T "" "NAME" "SOURCES;LIBS;PLUG" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  set_target_properties(${T_NAME} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${KX_BRIDGE_FLAVOUR_DIR})
  kx_warnings(${T_NAME})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} kx_gtest_main)
  target_include_directories(${T_NAME} PRIVATE ${CMAKE_CURRENT_FUNCTION_LIST_DIR})
  kx_check_imports(${T_NAME})
  if(NOT T_PLUG)
    set(T_PLUG A361)
  endif()
  set(_plugs)
  foreach(_pid IN LISTS T_PLUG)
    list(APPEND _plugs --plug ${_pid})
  endforeach()
  add_test(NAME ${T_NAME}
    COMMAND ${CMAKE_SOURCE_DIR}/scripts/with-device-server.sh
      ${CMAKE_SOURCE_DIR}/build/debug/simmachine/kx-device-server ${KX_BRIDGE_FLAVOUR_DIR}
      ${T_NAME} ${_plugs} --
      ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:${T_NAME}>)
  set_tests_properties(${T_NAME} PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 300)
endfunction()

# Through the flavour's exports: listing, a pipe, messages, callbacks, removal, and a
# program killed mid-call.
add_library(kx_bridge_session STATIC ${_win}/bridge/tests/BridgeSession.cpp)
target_include_directories(kx_bridge_session PUBLIC ${_win}/bridge/tests)
target_link_libraries(kx_bridge_session PUBLIC kx_conduix_win kx_protocol)
kx_warnings(kx_bridge_session)
add_executable(conduix_bridge_probe ${_win}/bridge/tests/SessionProbe.cpp)
set_target_properties(conduix_bridge_probe PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${KX_BRIDGE_FLAVOUR_DIR})
target_link_libraries(conduix_bridge_probe PRIVATE kx_bridge_session)
target_link_options(conduix_bridge_probe PRIVATE -municode)
kx_warnings(conduix_bridge_probe)
kx_bridge_wine_test(NAME conduix_bridge_wine_tests
  SOURCES ${_win}/bridge/tests/BridgeSessionTests.cpp
  LIBS kx_bridge_session kx_bridge_client kx_conduix_enumeration kx_protocol)
add_dependencies(conduix_bridge_wine_tests Conduix64Bridge ConduixBridgeBackend
  conduix_bridge_probe)
# It writes the prefix's configuration folder.
set_tests_properties(conduix_bridge_wine_tests PROPERTIES RESOURCE_LOCK kx_wine_prefix_folders)

# The flavour's notifications, linked in: server arrivals and removals reach a window.
kx_bridge_wine_test(NAME conduix_bridge_notification_wine_tests
  SOURCES ${_win}/bridge/tests/BridgeNotificationTests.cpp ${_win}/bridge/BridgeConnection.cpp
    ${_win}/bridge/BridgeNotifications.cpp
  LIBS kx_conduix_win kx_bridge_client kx_conduix_enumeration kx_protocol)

# The libraries themselves hold no bridge: they never import Winsock.
add_test(NAME Conduix64_without_bridge
  COMMAND ${CMAKE_SOURCE_DIR}/scripts/check-absent-imports.sh ${CMAKE_OBJDUMP}
    $<TARGET_FILE:Conduix64> ws2_32.dll)
