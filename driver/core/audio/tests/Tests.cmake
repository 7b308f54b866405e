kx_add_test(NAME core_audio_client_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/MixingTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/AsioClientTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/AvStreamClientTest.cpp
  LIBS kx_core kx_simmachine_peers kx_kplat_sim)

kx_add_test(NAME core_audio_client_concurrency_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/AttachWhileStreamingTest.cpp
  LIBS kx_core kx_simmachine_peers kx_kplat_sim
  LABELS concurrency)
