# The device server's protocol and its client: portable, so that the Windows side can
find_package(Threads REQUIRED)
# speak it too.
add_library(kx_bridge_protocol STATIC ${CMAKE_CURRENT_LIST_DIR}/src/BridgeProtocol.cpp)
target_include_directories(kx_bridge_protocol PUBLIC ${CMAKE_CURRENT_LIST_DIR}/include)
kx_warnings(kx_bridge_protocol)

add_library(kx_bridge_client STATIC ${CMAKE_CURRENT_LIST_DIR}/src/BridgeClient.cpp)
target_link_libraries(kx_bridge_client PUBLIC kx_bridge_protocol Threads::Threads)
kx_warnings(kx_bridge_client)

kx_add_test(NAME bridge_protocol_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/BridgeProtocolTests.cpp
  LIBS kx_bridge_protocol)

kx_add_fuzzer(NAME bridge_message_fuzzer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/fuzz/BridgeMessageFuzzer.cpp
  LIBS kx_bridge_protocol
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz/corpus/client_messages
  SECONDS 30)
