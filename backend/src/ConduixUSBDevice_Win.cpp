/*
 * Carries a device object's requests to the driver through two handles: one for ordinary requests
 * and one on which the callback thread waits for messages. Init opens both, GetAppId stores the
 * application id the waiting needs, and WaitCallback then loops, passing received messages to the
 * registered callbacks. Close stops that loop before it closes the handles. The handles are
 * atomics, since the callback thread and the callers' threads both read and clear them.
 */
#include "ConduixUSBDevice_Win.h"

#include <cstring>

#include <kx/KxCallbackMessages.h>
#include <kx/KxDeviceInterface.h>
#include <kx/KxIoctl.h>

#include "kxutil/KxTrace.h"

#include "BackendNames.h"
#include "BackendTimeLimits.h"

namespace {

// Length of a path terminated inside its field; -1 when it is not.
int PathLength(const char16_t* path, uint32_t capacity) {
    for (uint32_t i = 0; i < capacity; ++i) {
        if (path[i] == 0) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// {60, 595, 0} carrying an ASIO reset request: what a surprise removal sends.
#pragma pack(push, 1)
struct SimulateAsioCallback {
    MessageHeader header;
    AsioCallbackMessage embedded;
};
#pragma pack(pop)
// 12 bytes of header plus 48 of embedded message; padding between them would shift what the driver
// reads.
static_assert(sizeof(SimulateAsioCallback) == 60);

} // namespace

// Decides how the callback loop treats a failed request: these errors end it, while others count
// as refusals and are tried again with growing pauses.
bool IsRemovalError(uint32_t error) {
    switch (error) {
    case kWin32FileNotFound:
    case kWin32AccessDenied:
    case kWin32InvalidHandle:
    case kWin32NotReady:
    case kWin32DeviceNotExist:
    case kWin32DeviceNotConnected:
        return true;
    default:
        return false;
    }
}

ConduixUSBDevice_Win::ConduixUSBDevice_Win(IDeviceIo& io, uint32_t id)
    : ConduixUSBDevice(id), _io(io) {}

ConduixUSBDevice_Win::~ConduixUSBDevice_Win() {
    // Both handles are tested because a failed Init can leave just one open: the callback path is
    // still tried after the device path has failed.
    if (IsOpen() || _callbackHandle.load() != kInvalidDeviceIoHandle) {
        Close();
    }
}

bool ConduixUSBDevice_Win::Control(DeviceIoHandle handle, uint32_t code, const void* input,
                                   uint32_t inputSize, void* output, uint32_t outputSize,
                                   uint32_t* returned, uint32_t* error) {
    *returned = 0;
    *error = 0;
    if (_io.Control(handle, code, input, inputSize, output, outputSize, returned, error)) {
        return true;
    }
    // Callback requests are left to WaitCallback, which limits its own traces; a driver that keeps
    // refusing them would otherwise fill the log from here.
    if (code != KX_IOCTL_CALLBACK) {
        KxTrace(KxTraceLevel::Warning, "device %u: %s failed with error %u", Id(),
                ControlCodeName(code), *error);
    }
    return false;
}

int32_t ConduixUSBDevice_Win::Init(const ConduixDeviceDescriptor& descriptor) {
    const int32_t base = ConduixUSBDevice::Init(descriptor);
    if (base < 0) {
        return base;
    }
    const int length = PathLength(descriptor.functionInterfacePath, kConduixTextChars);
    if (length < 0) {
        return kConduixInvalidArgument;
    }
    // Both handles must be open to count as initialised. The product and path checks above have
    // already run, so a second Init with a bad descriptor still reports its error.
    if (IsOpen() && _callbackHandle.load() != kInvalidDeviceIoHandle) {
        return kConduixOk; // already open: a second Init opens nothing more
    }
    // What an earlier, failed Init left open is closed before trying again.
    CloseDeviceHandle();
    CloseCallbackHandle();
    _descriptor = descriptor;

    int32_t result = kConduixOk;
    uint32_t error = 0;
    const DeviceIoHandle device = _io.Open(_descriptor.functionInterfacePath, &error);
    if (device == kInvalidDeviceIoHandle) {
        KxTrace(KxTraceLevel::Error, "device %u: the device path cannot be opened, error %u", Id(),
                error);
        // The failure is only remembered: the callback path is still tried, and the method returns
        // this status even if that second open succeeds.
        result = kConduixFailed;
    } else {
        _deviceHandle.store(device);
        _channelHandle.store(device);
    }

    char16_t callbackPath[kConduixTextChars];
    // The name length excludes the terminator, hence the extra 1. A sum equal to the capacity
    // still fits; one character more fails and leaves the device handle open, so ordinary messages
    // keep working.
    if (static_cast<size_t>(length) + kConduixCallbackDeviceNameLength + 1 > kConduixTextChars) {
        KxTrace(KxTraceLevel::Error, "device %u: the callback path is too long", Id());
        return kConduixFailed;
    }
    std::memcpy(callbackPath, _descriptor.functionInterfacePath, length * sizeof(char16_t));
    std::memcpy(callbackPath + length, ConduixCallbackDeviceName,
                (kConduixCallbackDeviceNameLength + 1) * sizeof(char16_t));
    const DeviceIoHandle callback = _io.Open(callbackPath, &error);
    if (callback == kInvalidDeviceIoHandle) {
        KxTrace(KxTraceLevel::Error, "device %u: the callback path cannot be opened, error %u",
                Id(), error);
        return kConduixFailed;
    }
    _callbackHandle.store(callback);
    return result;
}

void ConduixUSBDevice_Win::CloseDeviceHandle() {
    // Cleared before the handle is closed, so WakeCallback finds no live channel. The exchange
    // below gives the handle to one caller only, which keeps two threads from closing it twice.
    _channelHandle.store(kInvalidDeviceIoHandle);
    const DeviceIoHandle handle = _deviceHandle.exchange(kInvalidDeviceIoHandle);
    if (handle != kInvalidDeviceIoHandle) {
        _io.Close(handle);
    }
}

void ConduixUSBDevice_Win::CloseCallbackHandle() {
    const DeviceIoHandle handle = _callbackHandle.exchange(kInvalidDeviceIoHandle);
    if (handle != kInvalidDeviceIoHandle) {
        _io.Close(handle);
    }
}

int32_t ConduixUSBDevice_Win::Close() {
    // The callback thread cannot wait for its own end. The handles stay open here and are closed
    // in OnCallbackThreadEnd, once the callback that asked for the close has returned.
    if (OnCallbackThread()) {
        return ConduixDevice::Close(); // finished by the thread
    }
    // The thread is stopped first because its loop uses both handles. If its wake-up is lost,
    // ForceWaitEnd may already have closed the device handle; CloseDeviceHandle then finds nothing
    // to do.
    const bool ended = StopCallbackThread();
    FreeLists();
    CloseDeviceHandle();
    // A thread that did not end still waits on the callback handle; it
    // closes that handle itself.
    if (ended) {
        CloseCallbackHandle();
    }
    return kConduixOk;
}

void ConduixUSBDevice_Win::ForceWaitEnd() {
    // Closing the device handle ends its application context: the driver
    // completes every request parked there.
    CloseDeviceHandle();
}

void ConduixUSBDevice_Win::OnCallbackThreadEnd(bool closeHere, bool abandoned) {
    ConduixUSBDevice::OnCallbackThreadEnd(closeHere, abandoned);
    // A close made on the callback thread left both handles to this point. An abandoned thread has
    // only the callback handle left to close, as Close has already dealt with the device handle.
    if (closeHere) {
        CloseDeviceHandle();
    }
    if (closeHere || abandoned) {
        CloseCallbackHandle();
    }
}

// An application id of 0 means none is set. The loop sends the id with each request, so waiting
// makes no sense without one.
bool ConduixUSBDevice_Win::CanWaitCallbacks() {
    return IsOpen() && _callbackHandle.load() != kInvalidDeviceIoHandle && _appId.load() != 0;
}

int32_t ConduixUSBDevice_Win::GetDevCaps(void* buffer, uint32_t size) {
    if (!buffer || size < sizeof(CapabilitiesRecord)) {
        return kConduixFailed;
    }
    // Zeroed before the handle is checked, so a closed device leaves an empty record instead of
    // the caller's old bytes. Bytes beyond the record are not cleared.
    std::memset(buffer, 0, sizeof(CapabilitiesRecord));
    const DeviceIoHandle device = _deviceHandle.load();
    if (device == kInvalidDeviceIoHandle) {
        return kConduixFailed;
    }
    uint32_t returned = 0;
    uint32_t error = 0;
    if (!Control(device, KX_IOCTL_DEV_CAPS, nullptr, 0, buffer, size, &returned, &error)) {
        return kConduixFailed;
    }
    // The buffer may be larger than the record, but the driver's answer must be exactly one record
    // long; a shorter or longer one counts as failure.
    return returned == sizeof(CapabilitiesRecord) ? kConduixOk : kConduixFailed;
}

int32_t ConduixUSBDevice_Win::GetAppId(uint32_t* appId) {
    *appId = 0;
    const DeviceIoHandle device = _deviceHandle.load();
    if (device == kInvalidDeviceIoHandle) {
        return kConduixFailed;
    }
    uint32_t id = 0;
    uint32_t returned = 0;
    uint32_t error = 0;
    if (!Control(device, KX_IOCTL_GET_APP_CONTEXT, nullptr, 0, &id, sizeof(id), &returned,
                 &error) ||
        returned != sizeof(id)) {
        return kConduixFailed;
    }
    *appId = id;
    // Stored only after a complete answer, so a failed query leaves the earlier id in use by the
    // callback loop even though the caller gets 0.
    _appId.store(id);
    return kConduixOk;
}

int32_t ConduixUSBDevice_Win::Message(const void* request, void* reply, uint32_t replySize,
                                      uint32_t* returned) {
    if (returned) {
        *returned = 0;
    }
    const DeviceIoHandle device = _deviceHandle.load();
    if (device == kInvalidDeviceIoHandle) {
        return kConduixFailed;
    }
    MessageHeader header;
    // The header's size field sets how many bytes are sent, so the request buffer must hold at
    // least that many. Copying the header avoids any demand on the buffer's alignment.
    std::memcpy(&header, request, sizeof(header));
    uint32_t count = 0;
    uint32_t error = 0;
    if (!Control(device, KX_IOCTL_MESSAGE, request, header.size, reply, replySize, &count,
                 &error)) {
        return error == kWin32NotEnoughMemory ? kConduixNoObject : kConduixFailed;
    }
    if (returned) {
        *returned = count;
    }
    return kConduixOk;
}

int32_t ConduixUSBDevice_Win::RegisterCallback(ConduixCallback function, void* context,
                                               uint32_t type, uint32_t key) {
    const int32_t result = ConduixDevice::RegisterCallback(function, context, type, key);
    if (result < 0) {
        KxTrace(KxTraceLevel::Warning, "device %u: registration for %s refused (%d)", Id(),
                BackendMessageName(type), result);
    }
    return result;
}

int32_t ConduixUSBDevice_Win::SurpriseRemoval() {
    SimulateAsioCallback message{{sizeof(SimulateAsioCallback), IM_SIMULATE_CALLBACK, 0},
                                 MakeAsioCallbackMessage(AsioCallbackCode::ResetRequest)};
    // Calls no callback itself: the driver hands the embedded reset request back through the
    // callback channel, and the waiting thread dispatches it.
    return Message(&message, nullptr, 0, nullptr);
}

int32_t ConduixUSBDevice_Win::WakeCallback() {
    const DeviceIoHandle device = _deviceHandle.load();
    if (device == kInvalidDeviceIoHandle || _channelHandle.load() == kInvalidDeviceIoHandle) {
        return kConduixFailed;
    }
    // Wraps a terminate header for the driver to return through the parked callback request.
    // HandleCallbackMessage recognises it and ends the loop; the request itself cannot be
    // interrupted from here.
    const SimulateCallbackMessage wake{{sizeof(SimulateCallbackMessage), IM_SIMULATE_CALLBACK, 0},
                                       MakeTerminateMessage(0).header};
    uint32_t returned = 0;
    uint32_t error = 0;
    return Control(device, KX_IOCTL_MESSAGE, &wake, sizeof(wake), nullptr, 0, &returned, &error)
               ? kConduixOk
               : kConduixFailed;
}

int32_t ConduixUSBDevice_Win::DeviceControl(uint32_t code, const void* input, uint32_t inputSize,
                                            void* output, uint32_t outputSize,
                                            uint32_t* returned) {
    *returned = 0;
    const DeviceIoHandle device = _deviceHandle.load();
    if (device == kInvalidDeviceIoHandle) {
        return kConduixFailed;
    }
    uint32_t error = 0;
    return Control(device, code, input, inputSize, output, outputSize, returned, &error)
               ? kConduixOk
               : kConduixFailed;
}

bool ConduixUSBDevice_Win::HandleCallbackMessage(SimpleMessage& message) {
    MessageHeader header{};
    if (message.length < sizeof(header)) {
        KxTrace(KxTraceLevel::Warning, "device %u: callback of %u bytes dropped", Id(),
                message.length);
        // True keeps the loop running: a message too short for a header is dropped without ending
        // the channel.
        return true;
    }
    std::memcpy(&header, message.data, sizeof(header));
    if (header.id == IM_CALLBACK_TERMINATE) {
        // The channel is over once a terminate message arrives, so later wake attempts fail at
        // once instead of sending to a loop that has left.
        _channelHandle.store(kInvalidDeviceIoHandle);
        // A device that goes away is reported to the host as a reset request, written over the
        // terminate message in the same buffer. During a requested stop nothing is sent, so an
        // ordinary close stays silent.
        if ((header.flags & kTerminateFlagDeviceGoingAway) != 0 && !StopRequested()) {
            const AsioCallbackMessage reset = MakeAsioCallbackMessage(AsioCallbackCode::ResetRequest);
            std::memcpy(message.data, &reset, sizeof(reset));
            DispatchCallback(message.data, sizeof(reset));
        }
        return false;
    }
    if (header.id != IM_CALLBACK_KXGDXI && header.id != IM_ASIO_CALLBACK) {
        KxTrace(KxTraceLevel::Info, "device %u: callback %s", Id(), BackendMessageName(header.id));
    }
    if (!StopRequested()) {
        DispatchCallback(message.data, message.length);
    }
    return true;
}

int32_t ConduixUSBDevice_Win::WaitCallback() {
    const DeviceIoHandle callback = _callbackHandle.load();
    if (callback == kInvalidDeviceIoHandle || !IsOpen()) {
        // The early returns signal as well, so a caller waiting for the thread to start is not
        // held up by a loop that never begins.
        SignalStarted();
        return kConduixCallbackWaitEnded;
    }
    // Taken from the pool once and reused for each request. The loop is left only by break, so
    // that ReturnMessage below always runs.
    SimpleMessage* message = TakeMessage();
    if (!message) {
        SignalStarted();
        return kConduixNoObject;
    }
    const BackendTimeLimits& limits = GetBackendTimeLimits();
    uint32_t failures = 0;
    uint32_t pause = limits.backoffFirst;
    for (;;) {
        if (StopRequested() || !IsOpen()) {
            break;
        }
        // Read anew for each request, so a changed id takes effect with the next one.
        const uint32_t appId = _appId.load();
        uint32_t returned = 0;
        uint32_t error = 0;
        const bool ok = Control(callback, KX_IOCTL_CALLBACK, &appId, sizeof(appId), message->data,
                                message->capacity, &returned, &error);
        // The driver refuses the first request of a context: that is the start
        // signal. Any answer at all tells that the thread now waits.
        SignalStarted();
        // A success with 0 bytes carries no message and is counted as a failure below, which keeps
        // an empty answer from spinning the loop.
        if (ok && returned > 0) {
            message->length = returned;
            failures = 0;
            pause = limits.backoffFirst;
            if (!HandleCallbackMessage(*message)) {
                break;
            }
            continue;
        }
        if (!ok && IsRemovalError(error)) {
            KxTrace(KxTraceLevel::Info, "device %u: callback channel gone (error %u)", Id(), error);
            break;
        }
        ++failures;
        // Counts over the object's whole life, not per run: traces appear for counts 0 to 3, then
        // 1000, 2000 and so on.
        const uint32_t traced = _failureTraces.fetch_add(1);
        if (traced < 4 || traced % 1000 == 0) {
            KxTrace(KxTraceLevel::Info, "device %u: KX_IOCTL_CALLBACK ended without a message (error %u)",
                    Id(), error);
        }
        // The first refusal is expected; repeated ones back off.
        if (failures >= 2) {
            if (PauseUnlessStopped(pause)) {
                break;
            }
            // Doubles up to the limit. With a first pause of 10 and a limit of 50, the second
            // failure in a row waits 10, then 20, 40, 50 and 50 again; one received message resets
            // the series.
            pause = pause * 2 > limits.backoffMax ? limits.backoffMax : pause * 2;
        }
    }
    ReturnMessage(message);
    return kConduixCallbackWaitEnded;
}
