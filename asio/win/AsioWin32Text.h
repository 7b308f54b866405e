// UTF-8 and UTF-16 conversions for the ASIO driver's Win32 side.
#pragma once

#include <string>

std::wstring AsioWide(const std::string& utf8);
std::wstring AsioWide(const std::u16string& text);
std::string AsioUtf8(const std::wstring& wide);
