# The isochronous engine against the simulated host controller and virtual devices.
add_library(kx_core_stream_test_model STATIC
  ${CMAKE_CURRENT_LIST_DIR}/support/StreamTestModel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/support/UsbMisuse.cpp)
kx_kernel_code(kx_core_stream_test_model)
target_link_libraries(kx_core_stream_test_model PUBLIC kx_core kx_simmachine)
# The factory of these test binaries; its object file goes on every consumer's link line.
add_library(kx_core_stream_test_factory OBJECT ${CMAKE_CURRENT_LIST_DIR}/support/StreamTestFactory.cpp)
kx_kernel_code(kx_core_stream_test_factory)
target_link_libraries(kx_core_stream_test_factory PRIVATE kx_core kx_simmachine)
target_link_libraries(kx_core_stream_test_model INTERFACE $<TARGET_OBJECTS:kx_core_stream_test_factory>)

add_library(kx_core_stream_test_support STATIC ${CMAKE_CURRENT_LIST_DIR}/support/StreamingFixture.cpp)
kx_warnings(kx_core_stream_test_support)
target_link_libraries(kx_core_stream_test_support
  PUBLIC kx_core_stream_test_model kx_simmachine kx_kplat_sim GTest::gtest)

kx_add_test(NAME core_streaming_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/StreamOnEveryGroupTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/LateCompletionTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/StreamLifecycleTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/UsbVerifierRuleTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/FailureWalkTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/DeviceBehaviourTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/RootToneTests.cpp
    ${CMAKE_CURRENT_LIST_DIR}/InterleavedSamplesTests.cpp
  LIBS kx_core_stream_test_support
  LABELS concurrency)

if(KX_BENCHMARKS)
  add_subdirectory(${CMAKE_CURRENT_LIST_DIR}/../bench ${CMAKE_CURRENT_BINARY_DIR}/streaming/bench)
endif()
