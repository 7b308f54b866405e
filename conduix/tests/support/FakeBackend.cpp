#include "FakeBackend.h"

namespace {

using D = const ConduixDeviceDescriptor*;

ConduixStatus KX_CONDUIX_CALL Init(D) {
    FakeBackend().inits++;
    if (FakeBackend().onInit) {
        FakeBackend().onInit();
    }
    FakeBackend().live++;
    return FakeBackend().initResult.load();
}
ConduixStatus KX_CONDUIX_CALL EnableCallbacks(D, uint32_t) {
    FakeBackend().enables++;
    return FakeBackend().enableResult.load();
}
ConduixStatus KX_CONDUIX_CALL Cleanup(D) {
    FakeBackend().cleanups++;
    FakeBackend().live--;
    return 0;
}
ConduixStatus KX_CONDUIX_CALL GetVersion(uint32_t* v) {
    *v = 0;
    return 0;
}
ConduixStatus KX_CONDUIX_CALL GetDevCapsSize(D, uint32_t* size) {
    *size = 156;
    return 0;
}
ConduixStatus KX_CONDUIX_CALL GetDevCaps(D, void*, uint32_t) {
    return 0;
}
ConduixStatus KX_CONDUIX_CALL GetAppId(D, uint32_t* appId) {
    *appId = FakeBackend().appId.load();
    return 0;
}
ConduixStatus KX_CONDUIX_CALL Message(D, const void*, void*, uint32_t, uint32_t* returned) {
    FakeBackend().messages++;
    if (FakeBackend().onMessage) {
        FakeBackend().onMessage();
    }
    if (returned) {
        *returned = 0;
    }
    return 0;
}
ConduixStatus KX_CONDUIX_CALL RegisterCallback(D, ConduixCallback, void*, uint32_t, uint32_t) {
    return 0;
}
ConduixStatus KX_CONDUIX_CALL SurpriseRemoval(D) {
    FakeBackend().surprises++;
    return 0;
}
ConduixStatus KX_CONDUIX_CALL DeviceControl(D, uint32_t, const void*, uint32_t, void*, uint32_t,
                                            uint32_t*) {
    return -1;
}

} // namespace

void FakeBackendState::Reset() {
    inits = 0;
    cleanups = 0;
    enables = 0;
    messages = 0;
    surprises = 0;
    live = 0;
    initResult = 0;
    enableResult = 0;
    appId = 40;
    onInit = nullptr;
    onMessage = nullptr;
}

FakeBackendState& FakeBackend() {
    static FakeBackendState state;
    return state;
}

const ConduixBackendApi& FakeBackendApi() {
    static const ConduixBackendApi api{Init,       EnableCallbacks, Cleanup, GetVersion,
                                       GetDevCapsSize, GetDevCaps,  GetAppId, Message,
                                       RegisterCallback, SurpriseRemoval, DeviceControl};
    return api;
}
