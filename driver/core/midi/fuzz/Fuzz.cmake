kx_add_fuzzer(NAME core_midi_fuzzer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/MidiFuzzer.cpp
  LIBS kx_core_midi kx_kplat_sim
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/corpus
  SECONDS 45)
if(TARGET core_midi_fuzzer)
  target_compile_options(core_midi_fuzzer PRIVATE -fno-rtti)
endif()

kx_add_fuzzer(NAME core_midi_ports_fuzzer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/MidiPortsFuzzer.cpp
  LIBS kx_midi_test_model kx_simmachine kx_kplat_sim
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/ports_corpus
  SECONDS 45)
if(TARGET core_midi_ports_fuzzer)
  target_compile_options(core_midi_ports_fuzzer PRIVATE -fno-rtti)
endif()
