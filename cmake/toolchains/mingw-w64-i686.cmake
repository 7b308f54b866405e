# Windows x86 cross build with mingw-w64 (the 32-bit backend); tests run under Wine.
set(CMAKE_SYSTEM_PROCESSOR x86)
set(KX_MINGW_TRIPLE i686-w64-mingw32)
set(KX_MINGW_FLAVOUR mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/MingwCommon.cmake)

# Exports by their plain names (CPlApplet, not CPlApplet@16), as the loader is
# asked for them.
string(APPEND CMAKE_SHARED_LINKER_FLAGS_INIT " -Wl,--kill-at")
string(APPEND CMAKE_MODULE_LINKER_FLAGS_INIT " -Wl,--kill-at")
