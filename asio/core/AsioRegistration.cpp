/*
 * Writes and removes the registry entries through which hosts find and load the driver, reaching
 * modules, registry and message boxes only through the port. Registering first resolves the
 * module's path, then writes the class key and after it the driver's key; when a write fails, keys
 * this call created are deleted again. Unregistering needs the module loaded too, then deletes the
 * class key and the key named by unregisterKeyName. A failure on either way ends in one helper
 * that shows its number and returns the common HRESULT.
 */
#include "AsioRegistration.h"

#include <cstdio>

namespace {

// Stops at the array's end as well as at a NUL: a text that fills its field has no terminator, and
// reading on would run into the next packed member.
std::string Field(const char* text, size_t size) {
    size_t length = 0;
    while (length < size && text[length] != '\0') {
        ++length;
    }
    return std::string(text, length);
}

// Changes only the bytes A to Z, so multi-byte UTF-8 characters in a path stay intact whatever the
// locale.
std::string LowerAscii(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

// The number reaches only the message box; the caller gets kAsioSelfRegFailed for every cause. The
// format must take exactly one int.
int32_t Fail(const DriverInfoBlock& info, AsioRegistrationPort& port, const char* format,
             int32_t error) {
    if (!port.Silent()) {
        char text[64];
        std::snprintf(text, sizeof(text), format, static_cast<int>(error));
        port.ShowMessage(Field(info.driverName, sizeof(info.driverName)).c_str(), text);
    }
    return kAsioSelfRegFailed;
}

// The module's full path; 0 or the error number.
int32_t FindModule(AsioRegistrationPort& port, const std::string& name, std::string* path) {
    if (!port.ModulePath(name.c_str(), path)) {
        return kAsioRegModuleNotLoaded;
    }
    return path->empty() ? kAsioRegNoFileName : 0;
}

const char kRegisterFailed[] = "Register Server failed ! (%d)";
const char kUnregisterFailed[] = "Unregister Server failed ! (%d)";

} // namespace

// The first two bytes of data4 form the fourth group and the other six the last. The text is 38
// characters, so 40 bytes hold it with its NUL.
std::string AsioClassIdText(const AsioGuid& id) {
    char text[40];
    std::snprintf(text, sizeof(text), "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned>(id.data1), id.data2, id.data3, id.data4[0], id.data4[1],
                  id.data4[2], id.data4[3], id.data4[4], id.data4[5], id.data4[6], id.data4[7]);
    return text;
}

int32_t AsioRegisterServer(const DriverInfoBlock& info, AsioRegistrationPort& port) {
    std::string path;
    int32_t error = FindModule(port, Field(info.moduleFileName, sizeof(info.moduleFileName)), &path);
    if (error != 0) {
        return Fail(info, port, kRegisterFailed, error);
    }
    const std::string classKey = "CLSID\\" + AsioClassIdText(info.classId);
    const std::string server = classKey + "\\InprocServer32";
    const std::string name = Field(info.registrationName, sizeof(info.registrationName));
    const std::string driverKey = "SOFTWARE\\ASIO\\" + name;
    const auto cr = AsioRegistryRoot::ClassesRoot;
    const auto lm = AsioRegistryRoot::LocalMachine;
    // Both answers must be taken before the first write, since SetString creates missing keys and
    // the rollback could no longer tell old from new.
    const bool classKeyWasThere = port.KeyExists(cr, classKey);
    const bool driverKeyWasThere = port.KeyExists(lm, driverKey);

    // The first failing write skips those after it, so the driver's key is touched only once the
    // class is complete.
    if (port.SetString(cr, classKey, nullptr, name) != 0 ||
        port.SetString(cr, server, nullptr, LowerAscii(path)) != 0 ||
        port.SetString(cr, server, "ThreadingModel",
                       Field(info.threadingModel, sizeof(info.threadingModel))) != 0) {
        error = kAsioRegClassKey;
    } else if (port.SetString(lm, driverKey, "CLSID", AsioClassIdText(info.classId)) != 0 ||
               port.SetString(lm, driverKey, "Description",
                              Field(info.description, sizeof(info.description))) != 0) {
        error = kAsioRegDriverKey;
    }
    if (error != 0) {
        // What this call created goes again; keys that were there stay.
        if (!driverKeyWasThere && port.KeyExists(lm, driverKey)) {
            port.DeleteTree(lm, driverKey);
        }
        if (!classKeyWasThere && port.KeyExists(cr, classKey)) {
            port.DeleteTree(cr, classKey);
        }
        return Fail(info, port, kRegisterFailed, error);
    }
    return kAsioSelfRegOk;
}

int32_t AsioUnregisterServer(const DriverInfoBlock& info, AsioRegistrationPort& port) {
    std::string path;
    // Only the success of the lookup matters here; the path is not used.
    int32_t error = FindModule(port, Field(info.moduleName, sizeof(info.moduleName)), &path);
    if (error != 0) {
        return Fail(info, port, kUnregisterFailed, error);
    }
    const std::string classKey = "CLSID\\" + AsioClassIdText(info.classId);
    // A key that is already gone counts as removed, so unregistering twice succeeds.
    if (port.KeyExists(AsioRegistryRoot::ClassesRoot, classKey) &&
        port.DeleteTree(AsioRegistryRoot::ClassesRoot, classKey) != 0) {
        return Fail(info, port, kUnregisterFailed, kAsioRegClassKey);
    }
    if (!port.KeyExists(AsioRegistryRoot::LocalMachine, "SOFTWARE\\ASIO")) {
        return kAsioSelfRegOk;
    }
    const std::string driverKey =
        "SOFTWARE\\ASIO\\" + Field(info.unregisterKeyName, sizeof(info.unregisterKeyName));
    if (port.KeyExists(AsioRegistryRoot::LocalMachine, driverKey) &&
        port.DeleteTree(AsioRegistryRoot::LocalMachine, driverKey) != 0) {
        return Fail(info, port, kUnregisterFailed, kAsioRegDriverKey);
    }
    return kAsioSelfRegOk;
}
