// Test flavour: GDI+ and the theme library are nowhere to be found.
#include "FrameworkInternal.h"

const wchar_t* const kKxDlgThemeLibrary = L"kx-absent-theme-library.dll";
const wchar_t* const kKxDlgImageLibrary = L"kx-absent-image-library.dll";
