// The exports of the device-access library (Conduix64) and of the backend
// library (ConduixBackend), as function tables that importers bind by name.
#pragma once

#include <cstdint>

#include <kx/KxConduixRecords.h>

// The platform's standard calling convention on Windows.
#if defined(_WIN32)
#define KX_CONDUIX_CALL __stdcall
#else
#define KX_CONDUIX_CALL
#endif

// Results of every export: 0 and the positive codes below succeed.
using ConduixStatus = int32_t;

inline constexpr ConduixStatus kConduixOk = 0;
inline constexpr ConduixStatus kConduixNoDevice = 2;          // no device listed; or a shared pipe
inline constexpr ConduixStatus kConduixSharedPipe = 2;        // the device was already open
inline constexpr ConduixStatus kConduixAlreadyInitialised = 3;
inline constexpr ConduixStatus kConduixFailed = -1;           // not open, not initialised, I/O failed
inline constexpr ConduixStatus kConduixNoObject = -2;         // no object, no memory, exception
inline constexpr ConduixStatus kConduixNotOffered = -3;
inline constexpr ConduixStatus kConduixInvalidArgument = -4;
inline constexpr ConduixStatus kConduixNoCallbackWait = -6;
inline constexpr ConduixStatus kConduixCallbackWaitEnded = -102;
inline constexpr ConduixStatus kConduixUnsupported = -103;     // unknown id, product or library

// Called with the callback message, which starts with a MessageHeader.
using ConduixCallback = void(KX_CONDUIX_CALL*)(void* context, const void* message);

// One callback registration: (type, key) identifies it.
struct CallbackDescriptor {
    uint32_t type; // callback message id
    uint32_t key;
    void* context;
    ConduixCallback function;
};

// Device-access library exports, in ordinal order of their names:
// member, export name, parameter list.
#define KX_CONDUIX_API_LIST(X)                                                                     \
    X(Cleanup, ConduixCleanup, ())                                                                 \
    X(ClosePipe, ConduixClosePipe, (void* pipe))                                                   \
    X(GetApplicationId, ConduixGetApplicationId, (void* pipe, uint32_t* appId))                    \
    X(GetDescriptorCount, ConduixGetDescriptorCount, (uint32_t * count, uint32_t * recordSize))    \
    X(GetDescriptors, ConduixGetDescriptors, (void* buffer, uint32_t bufferBytes))                 \
    X(GetDevCaps, ConduixGetDevCaps, (void* pipe, void* buffer, uint32_t size))                    \
    X(GetDevCapsSize, ConduixGetDevCapsSize, (void* pipe, uint32_t* size))                         \
    X(GetVersion, ConduixGetVersion, (uint32_t * version))                                         \
    X(Init, ConduixInit, ())                                                                       \
    X(Message, ConduixMessage,                                                                     \
      (void* pipe, const void* request, void* reply, uint32_t replySize, uint32_t* bytesReturned)) \
    X(OpenPipe, ConduixOpenPipe, (uint32_t descriptorId, void** pipe))                             \
    X(RegisterCallback, ConduixRegisterCallback,                                                   \
      (void* pipe, ConduixCallback function, void* context, uint32_t id, uint32_t key))

// Backend library exports: member, export name, parameter list.
#define KX_CONDUIX_BACKEND_API_LIST(X)                                                             \
    X(Init, ConduixBackendInit, (const ConduixDeviceDescriptor* descriptor))                       \
    X(EnableCallbacks, ConduixBackendEnableCallbacks,                                              \
      (const ConduixDeviceDescriptor* descriptor, uint32_t appId))                                 \
    X(Cleanup, ConduixBackendCleanup, (const ConduixDeviceDescriptor* descriptor))                 \
    X(GetVersion, ConduixBackendGetVersion, (uint32_t * version))                                  \
    X(GetDevCapsSize, ConduixBackendGetDevCapsSize,                                                \
      (const ConduixDeviceDescriptor* descriptor, uint32_t* size))                                 \
    X(GetDevCaps, ConduixBackendGetDevCaps,                                                        \
      (const ConduixDeviceDescriptor* descriptor, void* buffer, uint32_t size))                    \
    X(GetAppId, ConduixBackendGetAppId, (const ConduixDeviceDescriptor* descriptor, uint32_t* appId)) \
    X(Message, ConduixBackendMessage,                                                              \
      (const ConduixDeviceDescriptor* descriptor, const void* request, void* reply,                \
       uint32_t replySize, uint32_t* bytesReturned))                                               \
    X(RegisterCallback, ConduixBackendRegisterCallback,                                            \
      (const ConduixDeviceDescriptor* descriptor, ConduixCallback function, void* context,         \
       uint32_t type, uint32_t key))                                                               \
    X(SurpriseRemoval, ConduixBackendSurpriseRemoval, (const ConduixDeviceDescriptor* descriptor)) \
    X(DeviceControl, ConduixBackendDeviceControl,                                                  \
      (const ConduixDeviceDescriptor* descriptor, uint32_t code, const void* in, uint32_t inSize,  \
       void* out, uint32_t outSize, uint32_t* bytesReturned))

#define KX_CONDUIX_API_MEMBER(member, name, params) ConduixStatus(KX_CONDUIX_CALL* member) params;

// The twelve exports of the device-access library. A table is filled by
// GetProcAddress under Windows, or from the static library natively.
struct ConduixApi {
    KX_CONDUIX_API_LIST(KX_CONDUIX_API_MEMBER)
};

// The eleven exports of the backend library.
struct ConduixBackendApi {
    KX_CONDUIX_BACKEND_API_LIST(KX_CONDUIX_API_MEMBER)
};

#undef KX_CONDUIX_API_MEMBER

// Export names, in the tables' member order, for binding by name.
#define KX_CONDUIX_API_NAME(member, name, params) #name,
inline constexpr const char* kConduixApiNames[] = {KX_CONDUIX_API_LIST(KX_CONDUIX_API_NAME)};
inline constexpr const char* kConduixBackendApiNames[] = {
    KX_CONDUIX_BACKEND_API_LIST(KX_CONDUIX_API_NAME)};
#undef KX_CONDUIX_API_NAME

static_assert(sizeof(kConduixApiNames) / sizeof(kConduixApiNames[0]) == 12);
static_assert(sizeof(kConduixBackendApiNames) / sizeof(kConduixBackendApiNames[0]) == 11);
static_assert(sizeof(ConduixApi) == 12 * sizeof(void*));
static_assert(sizeof(ConduixBackendApi) == 11 * sizeof(void*));
