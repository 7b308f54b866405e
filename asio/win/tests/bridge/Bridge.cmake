# The ASIO driver's session on the device server's driver, through the test flavours of
# the device-access library and the backend.
kx_bridge_wine_test(NAME kx_asio_bridge_wine_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/AsioBridgeFixture.cpp
    ${CMAKE_CURRENT_LIST_DIR}/AsioBridgeSessionTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/AsioServedStreamTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/RenderedSineAnswer.cpp ${_tests}/WinePrefixSupport.cpp
    ${PROJECT_SOURCE_DIR}/testsupport/session/CounterPattern.cpp
  LIBS kx_bridge_session kx_bridge_client kx_protocol advapi32 shell32
  PLUG C581)
target_include_directories(kx_asio_bridge_wine_tests PRIVATE ${_tests} ${PROJECT_SOURCE_DIR}/testsupport)
target_compile_definitions(kx_asio_bridge_wine_tests PRIVATE
  KX_ASIO_DLL="$<TARGET_FILE:TorvixAsio_OnConduix_x64>"
  KX_STUB_CONDUIX="$<TARGET_FILE:Conduix64Bridge>"
  KX_ASIO_TEST_HOST="$<TARGET_FILE:kx_asio_test_host>")
add_dependencies(kx_asio_bridge_wine_tests TorvixAsio_OnConduix_x64 Conduix64Bridge
  ConduixBridgeBackend kx_asio_test_host)
# Writes the prefix's system and configuration folders and its registry. Its sessions
# stream in real time: run alone, so that other tests do not starve the served device.
set_tests_properties(kx_asio_bridge_wine_tests PROPERTIES RESOURCE_LOCK kx_wine_prefix_folders
  RUN_SERIAL TRUE)
