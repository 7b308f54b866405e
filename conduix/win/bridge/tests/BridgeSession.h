// The device-access library's test flavour in this program: a configuration naming the
// backend's test flavour for the served products, that backend in the prefix's
// configuration folder, and the flavour's exports bound by name.
#pragma once

#include <windows.h>

#include <string>

#include <kx/KxConduixApi.h>

inline constexpr wchar_t kBridgeBackendFile[] = L"ConduixBridgeBackend64.dll";

// The configuration folder (created) and this program's folder, each with a trailing
// backslash.
std::wstring BridgeConfigFolder();
std::wstring BridgeProgramFolder();
// Writes the configuration and copies the backend there; false with the reason.
bool InstallBridgeBackend(std::string* why);
// Deletes the configuration again (the backend may still be loaded).
void RemoveBridgeConfiguration();
// Loads this folder's Conduix64.dll (or the one at path) and binds its exports; false with
// the reason.
bool LoadBridgeLibrary(ConduixApi* api, std::string* why, const std::wstring& path = {});
