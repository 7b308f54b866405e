// The control GUIDs of the two software-tracing providers that every
// user-mode library registers.
#pragma once

#include <windows.h>

// {0B6E9D21-4A73-4C58-9F1D-E3A8B5072C4F}
inline constexpr GUID kKxTraceProviderMain = {
    0x0B6E9D21, 0x4A73, 0x4C58, {0x9F, 0x1D, 0xE3, 0xA8, 0xB5, 0x07, 0x2C, 0x4F}};
// {C41D8E6A-2F95-4B07-A3C6-58E1D9B4F720}
inline constexpr GUID kKxTraceProviderDetail = {
    0xC41D8E6A, 0x2F95, 0x4B07, {0xA3, 0xC6, 0x58, 0xE1, 0xD9, 0xB4, 0xF7, 0x20}};
