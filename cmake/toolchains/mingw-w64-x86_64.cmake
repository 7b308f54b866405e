# Windows x64 cross build with mingw-w64; tests run under Wine.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(KX_MINGW_TRIPLE x86_64-w64-mingw32)
set(KX_MINGW_FLAVOUR mingw64)
include(${CMAKE_CURRENT_LIST_DIR}/MingwCommon.cmake)
