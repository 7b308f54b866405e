// The Wine prefix's folders that the library reads: the system folder and the
// configuration folder, and the test's own folder.
#pragma once

#include <string>

std::wstring SystemFolder();      // with a trailing backslash
std::wstring ConfigFolder();      // with a trailing backslash, created
std::wstring OwnFolder();         // the test program's, with a trailing backslash
bool CreateFolders(const std::wstring& path); // each level of path
