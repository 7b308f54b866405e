# Ring buffers of the device driver: the locked byte ring (and its MIDI
# variant) and the packet-length ring.
if(TARGET kx_core_primitives)
  add_library(kx_core_rings STATIC
    ${CMAKE_CURRENT_LIST_DIR}/rings/RingBuffer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/rings/MidiRingBuffer.cpp
    ${CMAKE_CURRENT_LIST_DIR}/rings/PacketLengthRing.cpp)
  kx_kernel_code(kx_core_rings)
  target_include_directories(kx_core_rings PUBLIC ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(kx_core_rings PUBLIC kx_core_primitives)

  add_subdirectory(${CMAKE_CURRENT_LIST_DIR}/rings/tests ${CMAKE_CURRENT_BINARY_DIR}/rings/tests)
endif()
