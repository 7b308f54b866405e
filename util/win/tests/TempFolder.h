// A fresh folder under the user's temporary folder, removed with its files.
#pragma once

#include <string>

#include "kxutil/KxString.h"

std::string WideToUtf8(const std::wstring& text);
std::wstring Utf8ToWide(const std::string& text);

class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    std::wstring WidePath(const std::string& name) const;
    // UTF-8 path of name inside the folder, as KxFile takes it.
    KxString Path(const std::string& name) const;

    void Write(const std::string& name, const std::string& bytes) const;
    std::string Read(const std::string& name) const;
    bool Exists(const std::string& name) const;

private:
    std::wstring _folder;  // without a trailing backslash
};

// Bytes 0, 1, 2, ... (mod 251) of the given length.
std::string PatternBytes(size_t length);
