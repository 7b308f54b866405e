// Loads both libraries, leaves the device-access library initialised and a
// backend device object listed, and exits without cleaning up.
#include <windows.h>

#include <cstring>

#include <kx/KxConduixApi.h>

int wmain() {
    HMODULE conduix = LoadLibraryW(L"Conduix64.dll");
    HMODULE backend = LoadLibraryW(L"..\\backend\\ConduixBackend64.dll");
    if (!conduix || !backend) {
        return 2;
    }
    auto init = reinterpret_cast<ConduixStatus(KX_CONDUIX_CALL*)()>(
        reinterpret_cast<void*>(GetProcAddress(conduix, "ConduixInit")));
    auto backendInit = reinterpret_cast<ConduixStatus(KX_CONDUIX_CALL*)(const ConduixDeviceDescriptor*)>(
        reinterpret_cast<void*>(GetProcAddress(backend, "ConduixBackendInit")));
    if (!init || !backendInit) {
        return 3;
    }
    if (init() != 0) {
        return 4; // the monitor is to run at exit
    }
    ConduixDeviceDescriptor descriptor{};
    descriptor.info.productId = 0xA361;
    const char16_t path[] = u"\\\\?\\kx#missing\\ConduixDevice";
    std::memcpy(descriptor.functionInterfacePath, path, sizeof path);
    backendInit(&descriptor);
    return 0;
}
