# kx-device-server: the device driver (the core with its device models) on a simulated
# machine with a real clock, served on loopback TCP.
add_executable(kx_device_server
  ${CMAKE_CURRENT_LIST_DIR}/Main.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DeviceServer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RenderedSine.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Connection.cpp)
set_target_properties(kx_device_server PROPERTIES OUTPUT_NAME kx-device-server)
target_link_libraries(kx_device_server PRIVATE kx_bridge_protocol kx_model_factory kx_simmachine
  kx_kplat_sim kx_signal_analysis)
kx_warnings(kx_device_server)

kx_add_test(NAME device_server_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/tests/ServerProcess.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/DeviceServerTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/SharedMemoryTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/ServedEnumerationTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/BridgeDeviceIoTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/ServedAsioStreamTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/RenderedSineTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tests/ServedRenderSinkTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../src/peers/AsioAreaLayout.cpp
    ${CMAKE_CURRENT_LIST_DIR}/RenderedSine.cpp
  LIBS kx_bridge_device_tree kx_bridge_device_io kx_protocol kx_signal_analysis
  # The server is built with the flavour's sanitizer too: under ThreadSanitizer its
  # connection, waiter and control threads are checked by every test.
  LABELS concurrency)
target_compile_definitions(device_server_tests PRIVATE
  KX_DEVICE_SERVER="$<TARGET_FILE:kx_device_server>")
add_dependencies(device_server_tests kx_device_server)
# The ASIO area's layout, as the host lays it out; header-only dependencies.
target_include_directories(device_server_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../include)
# The sine fit of the render sink, tested on its own.
target_include_directories(device_server_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR})
