# USB-MIDI of the device driver: packet helpers, the SysEx assembler,
# received-packet sorting, render-request packing and the MIDI port requests.
if(TARGET kx_core_rings AND TARGET kx_protocol)
  set(_midi ${CMAKE_CURRENT_LIST_DIR}/midi)
  add_library(kx_core_midi STATIC
    ${_midi}/MidiPackets.cpp
    ${_midi}/SysexAssembler.cpp
    ${_midi}/MidiInParse.cpp
    ${_midi}/MidiOutPacker.cpp
    ${_midi}/MidiPorts.cpp
    ${_midi}/MidiPortsIn.cpp
    ${_midi}/MidiPortsOut.cpp)
  kx_kernel_code(kx_core_midi)
  target_include_directories(kx_core_midi PUBLIC ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(kx_core_midi PUBLIC kx_core_rings kx_core_primitives kx_protocol kx_kplat)

  add_subdirectory(${_midi}/tests ${CMAKE_CURRENT_BINARY_DIR}/midi/tests)
  include(${_midi}/fuzz/Fuzz.cmake)
  if(KX_BENCHMARKS)
    add_subdirectory(${_midi}/bench ${CMAKE_CURRENT_BINARY_DIR}/midi/bench)
  endif()
endif()
