// UTF-8 text of the library as the system's UTF-16, whole or not at all.
#pragma once

#include <string>

#include "kxutil/KxString.h"

// False when the text does not convert whole.
bool ToWide(const KxString& text, std::wstring& out);
