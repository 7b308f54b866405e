// The system's GDI+ and theme libraries.
#include "FrameworkInternal.h"

const wchar_t* const kKxDlgThemeLibrary = L"uxtheme.dll";
const wchar_t* const kKxDlgImageLibrary = L"gdiplus.dll";
