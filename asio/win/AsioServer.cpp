// The in-process COM server: the class factory that makes AsioOnConduixDrv
// objects over the Win32 ports, and the four exports.
#include <windows.h>
#include <objbase.h>
#include <olectl.h>

#include <atomic>
#include <cstring>

#include "AsioOnConduixDrv.h"
#include "AsioRegistration_Win.h"
#include "AsioWin32Ports.h"

namespace {

std::atomic<LONG> g_locks{0};

const GUID& ClassId() {
    return reinterpret_cast<const GUID&>(kDriverInfo.classId);
}

class AsioClassFactory final : public IClassFactory {
  public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) {
            return E_POINTER;
        }
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IClassFactory)) {
            *out = static_cast<IClassFactory*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    // The one factory is static: its references only keep the server loaded.
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++g_locks); }
    ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(--g_locks); }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
        if (out == nullptr) {
            return E_POINTER;
        }
        *out = nullptr;
        if (outer != nullptr) {
            return CLASS_E_NOAGGREGATION;
        }
        AsioOnConduixDrv* driver = AsioOnConduixDrv::Create(Win32AsioPorts());
        if (driver == nullptr) {
            return E_OUTOFMEMORY;
        }
        HRESULT result = driver->QueryInterface(reinterpret_cast<const AsioGuid&>(iid), out);
        driver->Release();
        return result;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
        if (lock) {
            ++g_locks;
        } else {
            --g_locks;
        }
        return S_OK;
    }
};

AsioClassFactory g_factory;

} // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_ATTACH) {
        DisableThreadLibraryCalls(instance);
    }
    return TRUE;
}

extern "C" HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
    if (out == nullptr) {
        return E_POINTER;
    }
    *out = nullptr;
    if (!IsEqualCLSID(clsid, ClassId())) {
        return CLASS_E_CLASSNOTAVAILABLE;
    }
    return g_factory.QueryInterface(iid, out);
}

extern "C" HRESULT STDAPICALLTYPE DllCanUnloadNow() {
    return AsioServerObjectCount() == 0 && g_locks.load() == 0 ? S_OK : S_FALSE;
}

extern "C" HRESULT STDAPICALLTYPE DllRegisterServer() {
    Win32AsioRegistration registry;
    return AsioRegisterServer(kDriverInfo, registry);
}

extern "C" HRESULT STDAPICALLTYPE DllUnregisterServer() {
    Win32AsioRegistration registry;
    return AsioUnregisterServer(kDriverInfo, registry);
}
