# The USB-MIDI device base: the audio device base with the MIDI ports on two bulk pipes.
if(TARGET kx_core AND TARGET kx_core_midi)
  set(_midi ${CMAKE_CURRENT_LIST_DIR}/midi)
  add_library(kx_core_midi_device STATIC
    ${_midi}/MidiUsbDevice.cpp
    ${_midi}/MidiUsbPipes.cpp)
  kx_kernel_code(kx_core_midi_device)
  target_include_directories(kx_core_midi_device PUBLIC ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(kx_core_midi_device PUBLIC kx_core_midi kx_core)
endif()
