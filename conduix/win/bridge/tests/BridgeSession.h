// The device-access library's test flavour in this program: a configuration naming the
// backend's test flavour for the served products, that backend in the prefix's
// configuration folder, and the flavour's exports bound by name.
#pragma once

#include <windows.h>

#include <string>

#include <kx/KxConduixApi.h>

inline constexpr wchar_t kBridgeBackendFile[] = L"ConduixBridgeBackend64.dll";

// Writes the configuration and copies the backend there; false with the reason.
bool InstallBridgeBackend(std::string* why);
// Loads this folder's Conduix64.dll and binds its exports; false with the reason.
bool LoadBridgeLibrary(ConduixApi* api, std::string* why);
