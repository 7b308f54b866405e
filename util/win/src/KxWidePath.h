// The UTF-16 name that the file operations hand to the system for a UTF-8
// path.
#pragma once

#include <cstdint>
#include <string>

// The path converted whole (Utf8ToUtf16Whole, at most kPathUnits - 1 units),
// made absolute and normalised by the system (GetFullPathNameW: relative
// parts, "." and "..", forward slashes), then given the \\?\ form, or the
// \\?\UNC\ form for a network path, so that no length limit of the system's
// applies. A path already in the \\?\ or \\.\ form, or one that the system
// names as a device (\\.\NUL), is passed as it stands. 0, or the status of the failure: -417
// when the path does not convert whole or its full form is longer than the
// system takes.
int32_t KxWidePathOf(const char* path, std::wstring* wide);
