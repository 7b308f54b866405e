set(_dir ${CMAKE_CURRENT_LIST_DIR})
kx_add_test(NAME avstream_descriptor_tests
  SOURCES
    ${_dir}/DescriptorTableTests.cpp
    ${_dir}/RangeConfigTests.cpp
    ${_dir}/SharedBufferHeaderTests.cpp
    ${_dir}/TraceNameTests.cpp
  LIBS kx_avstream kx_kplat_sim)

kx_add_test(NAME avstream_format_tests
  SOURCES ${_dir}/AudioFormatTests.cpp
  LIBS kx_avstream kx_kplat_sim)

kx_add_test(NAME avstream_device_tests
  SOURCES
    ${_dir}/AvStreamPnpTests.cpp
    ${_dir}/InternalRequestTests.cpp
    ${_dir}/RoutingTests.cpp
    ${_dir}/FaultWalkTests.cpp
    ${_dir}/AudioFilterTests.cpp
    ${_dir}/AudioPinTests.cpp
    ${_dir}/MidiPinTests.cpp
  LIBS kx_avstream kx_simmachine_peers kx_simmachine kx_kplat_sim
  LABELS concurrency)

if(TARGET kx_core_test_model)
  kx_add_test(NAME avstream_device_driver_tests
    SOURCES ${_dir}/DeviceDriverBelowTests.cpp
    LIBS kx_avstream kx_core_test_model kx_simmachine_peers kx_simmachine kx_kplat_sim
    LABELS concurrency)
endif()

if(TARGET kx_model_factory)
  # The MIDI pins above the real device driver with a MIDI model.
  kx_add_test(NAME avstream_midi_model_tests
    SOURCES ${_dir}/MidiModelBelowTests.cpp
    LIBS kx_avstream kx_model_factory kx_simmachine_peers kx_simmachine kx_midi_streams kx_kplat_sim
    LABELS concurrency)
  target_compile_options(avstream_midi_model_tests PRIVATE -fno-rtti)
endif()

if(TARGET kx_model_factory AND TARGET kx_audio_session)
  # The audio pins above the real device driver on the models' virtual devices, the engine
  # carrying the audio.
  kx_add_test(NAME avstream_engine_tests
    SOURCES ${_dir}/EngineStreamingTests.cpp
    LIBS kx_avstream kx_model_factory kx_audio_session kx_signal_analysis kx_simmachine_peers
         kx_simmachine kx_kplat_sim
    TIMEOUT 900)
  kx_add_test(NAME avstream_engine_removal_tests
    SOURCES ${_dir}/EngineRemovalTests.cpp
    LIBS kx_avstream kx_model_factory kx_audio_session kx_simmachine_peers kx_simmachine kx_kplat_sim
    LABELS concurrency)
  foreach(t avstream_engine_tests avstream_engine_removal_tests)
    target_compile_options(${t} PRIVATE -fno-rtti)
  endforeach()
endif()
