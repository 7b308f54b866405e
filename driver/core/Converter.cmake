# Sample-rate converters of the device driver: the polyphase converter and its
# blocked render-side variant.
if(TARGET kx_core_primitives)
  set(_src ${CMAKE_CURRENT_LIST_DIR}/converter)
  set(KX_CONVERTER_SOURCES
    ${_src}/SampleCodec.cpp
    ${_src}/FilterDesign.cpp
    ${_src}/PhaseRatio.cpp
    ${_src}/PolyphaseKernel.cpp
    ${_src}/WorkHistory.cpp
    ${_src}/SampleRateConverter.cpp
    ${_src}/BlockedSampleRateConverter.cpp)
  add_library(kx_core_converter STATIC ${KX_CONVERTER_SOURCES})
  kx_kernel_code(kx_core_converter)
  # The inner loops run millions of times in the tests; unoptimised they would
  # dominate the debug test run.
  target_compile_options(kx_core_converter PRIVATE $<$<CONFIG:Debug>:-O2>)
  # The kernel's fixed-size lane loops map one to one onto vector registers at
  # -O2; -O3 re-vectorises the outer loop into shuffles and runs slower.
  set_source_files_properties(${_src}/PolyphaseKernel.cpp PROPERTIES COMPILE_OPTIONS "-O2;-funroll-loops")
  target_include_directories(kx_core_converter PUBLIC ${CMAKE_CURRENT_LIST_DIR})
  target_link_libraries(kx_core_converter PUBLIC kx_core_primitives)

  # The same converter without sanitizer instrumentation, for the long runs of its tests
  # (hours of simulated streaming); the sanitized tests cover the same code.
  if(KX_SANITIZERS)
    add_library(kx_core_converter_uninstrumented STATIC ${KX_CONVERTER_SOURCES})
    kx_kernel_code(kx_core_converter_uninstrumented)
    target_compile_options(kx_core_converter_uninstrumented PRIVATE -O2 -fno-sanitize=all)
    target_include_directories(kx_core_converter_uninstrumented PUBLIC ${CMAKE_CURRENT_LIST_DIR})
    target_link_libraries(kx_core_converter_uninstrumented PUBLIC kx_core_primitives)
  else()
    add_library(kx_core_converter_uninstrumented ALIAS kx_core_converter)
  endif()

  if(EXISTS ${_src}/tests/CMakeLists.txt)
    add_subdirectory(${_src}/tests ${CMAKE_CURRENT_BINARY_DIR}/converter/tests)
  endif()
  if(KX_BENCHMARKS AND EXISTS ${_src}/bench/CMakeLists.txt)
    add_subdirectory(${_src}/bench ${CMAKE_CURRENT_BINARY_DIR}/converter/bench)
  endif()
endif()
