kx_add_test(NAME core_usb_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/ControlTransferTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/UsbControlPacketTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/EndpointWalkTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/BulkPipeTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ReadLengthTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/IdleWakeTests.cpp
  LIBS kx_core_stream_test_support
  LABELS concurrency)
