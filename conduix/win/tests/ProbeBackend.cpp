// A backend library for the loader's tests: every export answers as for a
// device that cannot be opened.
#include <kx/KxConduixApi.h>

extern "C" {
ConduixStatus KX_CONDUIX_CALL ConduixBackendInit(const ConduixDeviceDescriptor*) { return 0; }
ConduixStatus KX_CONDUIX_CALL ConduixBackendEnableCallbacks(const ConduixDeviceDescriptor*, uint32_t) { return 0; }
ConduixStatus KX_CONDUIX_CALL ConduixBackendCleanup(const ConduixDeviceDescriptor*) { return 0; }
ConduixStatus KX_CONDUIX_CALL ConduixBackendGetVersion(uint32_t* v) { *v = 0; return 0; }
ConduixStatus KX_CONDUIX_CALL ConduixBackendGetDevCapsSize(const ConduixDeviceDescriptor*, uint32_t* s) { *s = 156; return 0; }
ConduixStatus KX_CONDUIX_CALL ConduixBackendGetDevCaps(const ConduixDeviceDescriptor*, void*, uint32_t) { return -1; }
ConduixStatus KX_CONDUIX_CALL ConduixBackendGetAppId(const ConduixDeviceDescriptor*, uint32_t* id) { *id = 0; return -1; }
ConduixStatus KX_CONDUIX_CALL ConduixBackendMessage(const ConduixDeviceDescriptor*, const void*, void*, uint32_t, uint32_t*) { return -1; }
ConduixStatus KX_CONDUIX_CALL ConduixBackendRegisterCallback(const ConduixDeviceDescriptor*, ConduixCallback, void*, uint32_t, uint32_t) { return -1; }
ConduixStatus KX_CONDUIX_CALL ConduixBackendSurpriseRemoval(const ConduixDeviceDescriptor*) { return -1; }
ConduixStatus KX_CONDUIX_CALL ConduixBackendDeviceControl(const ConduixDeviceDescriptor*, uint32_t, const void*, uint32_t, void*, uint32_t, uint32_t*) { return -1; }
}
