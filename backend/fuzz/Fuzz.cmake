set(_fuzz ${CMAKE_CURRENT_LIST_DIR})
kx_add_fuzzer(NAME backend_callback_fuzzer
  SOURCES ${_fuzz}/CallbackLoopFuzzer.cpp ${_fuzz}/FuzzSupport.cpp
  LIBS kx_backend_core
  CORPUS ${_fuzz}/corpus/callbacks
  SECONDS 45)
kx_add_fuzzer(NAME backend_init_fuzzer
  SOURCES ${_fuzz}/InitFuzzer.cpp ${_fuzz}/FuzzSupport.cpp
  LIBS kx_backend_exports kx_backend_core
  CORPUS ${_fuzz}/corpus/init
  SECONDS 30)
if(TARGET backend_callback_fuzzer)
  target_include_directories(backend_callback_fuzzer PRIVATE ${_fuzz})
  target_include_directories(backend_init_fuzzer PRIVATE ${_fuzz})
endif()
unset(_fuzz)
