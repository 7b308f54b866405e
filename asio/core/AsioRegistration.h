// The COM server's registration: the class under the classes root and the
// driver's key under the local machine's "SOFTWARE\ASIO", written and removed
// through a registry port. Texts are UTF-8.
#pragma once

#include <cstdint>
#include <string>

#include "DriverInfoBlock.h"

enum class AsioRegistryRoot { ClassesRoot, LocalMachine };

class AsioRegistrationPort {
  public:
    virtual ~AsioRegistrationPort() = default;
    // Whether a module of that file name is loaded in this process, and its
    // full path (empty when the system gives none).
    virtual bool ModulePath(const char* moduleName, std::string* path) = 0;
    // Creates the key as needed and sets a string value (name null: the
    // key's default value); 0 or the system's error code.
    virtual int32_t SetString(AsioRegistryRoot root, const std::string& key, const char* name,
                              const std::string& value) = 0;
    virtual bool KeyExists(AsioRegistryRoot root, const std::string& key) = 0;
    // Deletes the key with all its subkeys; 0 or the system's error code.
    virtual int32_t DeleteTree(AsioRegistryRoot root, const std::string& key) = 0;
    // Whether the caller asked for no message boxes.
    virtual bool Silent() = 0;
    virtual void ShowMessage(const char* caption, const char* text) = 0;
};

inline constexpr int32_t kAsioSelfRegOk = 0;
inline constexpr int32_t kAsioSelfRegFailed = static_cast<int32_t>(0x80040201u); // SELFREG_E_CLASS

// Error numbers shown in the message box.
inline constexpr int32_t kAsioRegModuleNotLoaded = -101;
inline constexpr int32_t kAsioRegNoFileName = -102;
inline constexpr int32_t kAsioRegClassKey = -105;
inline constexpr int32_t kAsioRegDriverKey = -106;

// "{A7F3B219-6C0E-4D8A-B51F-2E94C7D0186B}".
std::string AsioClassIdText(const AsioGuid& id);

// DllRegisterServer and DllUnregisterServer: an HRESULT, kAsioSelfRegFailed
// when anything failed (then nothing of the registration is left half-written
// by this call, and a message box says so unless the caller asked for silence).
int32_t AsioRegisterServer(const DriverInfoBlock& info, AsioRegistrationPort& port);
int32_t AsioUnregisterServer(const DriverInfoBlock& info, AsioRegistrationPort& port);
