// How AsioOnConduixDrv finds and opens its device through the device-access
// library, reacts to the device driver's notifications, reads the host
// preferences, writes the debug dumps and starts the control panel.
#include <cstring>
#include <string>
#include <thread>

#include <kx/KxCallbackMessages.h>
#include <kx/KxMessages.h>
#include <kx/KxProductFamily.h>

#include "AsioOnConduixDrv.h"

namespace {

// Records are read only up to the fields the driver uses, from a buffer
// whose size the driver bounds.
constexpr uint32_t kRecordFieldsRead = offsetof(ConduixDeviceInfo, productId) + sizeof(uint32_t);
// The cap of 16,777,216 bytes also lets ChooseDevice narrow its 64-bit product to the 32-bit size
// the library takes without losing bits.
constexpr uint64_t kMaxDescriptorBytes = 16u << 20;
constexpr uint32_t kMaxCapsBytes = 1u << 20;

// Copies the value out byte by byte, so the offset need not be aligned for T. There is no bounds
// check: the caller must already know that offset + sizeof(T) lies inside the buffer.
template <typename T> T ReadAt(const void* buffer, size_t offset) {
    T value;
    std::memcpy(&value, static_cast<const uint8_t*>(buffer) + offset, sizeof(value));
    return value;
}

// The device callback running on this thread, if any.
thread_local const AsioOnConduixDrv* t_callbackDriver = nullptr;

// The order is fixed by OpenDumpFiles, which fills its slots as output 1, output 2, input 1, input
// 2 and uses the same index here.
const char* const kDumpFileNames[] = {"c:\\olvek\\channel1out.dat", "c:\\olvek\\channel2out.dat",
                                      "c:\\olvek\\channel1in.dat", "c:\\olvek\\channel2in.dat"};

} // namespace

// Brings the device up in stages: library, device choice, pipe, callback, capabilities, format.
// Once the library has started, every failure goes through CloseDevice, which undoes just the
// stages that were reached, so a later call can begin again from the start.
ASIOBool AsioOnConduixDrv::Init() {
    if (_api == nullptr) {
        const ConduixApi* api = _ports.library->Load();
        if (api == nullptr) {
            TraceLine("init: the device-access library cannot be loaded");
            return ASIOFalse;
        }
        _api = api;
    }
    // An open pipe means an earlier call went through to the end, because each failure after
    // opening resets _pipe. Returning here keeps a repeated call from adding a second library user
    // that CloseDevice would not release.
    if (_pipe != nullptr) {
        return ASIOTrue;
    }

    ConduixStatus status = _api->Init();
    // Only a negative status is a failure here and at OpenPipe. The other calls below treat any
    // nonzero status as one.
    if (status < 0) {
        TraceLine("init: ConduixInit failed: %d", status);
        // The library counts a user even when its start failed, except
        // when it had no manager at all.
        if (status != kConduixNoObject) {
            _api->Cleanup();
        }
        return ASIOFalse;
    }
    // Set before anything else can fail, so that CloseDevice pairs this start with one Cleanup.
    _libraryUsers = true;
    uint32_t version = 0;
    _api->GetVersion(&version);
    TraceLine("init: device-access library version 0x%08x", version);

    uint32_t count = 0, recordSize = 0;
    status = _api->GetDescriptorCount(&count, &recordSize);
    // The order of the tests matters: ChooseDevice divides its buffer into records and runs only
    // once count and recordSize are known to be nonzero.
    if (status != 0 || count == 0 || recordSize == 0 || !ChooseDevice(count, recordSize)) {
        TraceLine("init: no device (%d, %u records of %u bytes)", status, count, recordSize);
        CloseDevice();
        return ASIOFalse;
    }

    void* pipe = nullptr;
    status = _api->OpenPipe(_deviceId, &pipe);
    if (status < 0 || pipe == nullptr) {
        TraceLine("init: ConduixOpenPipe(%u) failed: %d", _deviceId, status);
        CloseDevice();
        return ASIOFalse;
    }
    _pipe = pipe;

    // The context passed here is what DeviceCallback casts back to the driver, so the object must
    // outlive the registration. From this point notifications can arrive while the rest of Init is
    // still running.
    status = _api->RegisterCallback(_pipe, &AsioOnConduixDrv::DeviceCallback, this,
                                    IM_ASIO_CALLBACK, 0);
    if (status != 0) {
        TraceLine("init: ConduixRegisterCallback failed: %d", status);
        CloseDevice();
        return ASIOFalse;
    }
    _callbackRegistered = true;

    uint32_t capsSize = 0;
    status = _api->GetDevCapsSize(_pipe, &capsSize);
    // The size comes from the device, so it is bounded to 1 MiB before it decides an allocation.
    if (status != 0 || capsSize == 0 || capsSize > kMaxCapsBytes) {
        TraceLine("init: ConduixGetDevCapsSize failed: %d (%u bytes)", status, capsSize);
        CloseDevice();
        return ASIOFalse;
    }
    _caps.assign(capsSize, 0);
    status = _api->GetDevCaps(_pipe, _caps.data(), capsSize);
    if (status != 0) {
        TraceLine("init: ConduixGetDevCaps failed: %d", status);
        CloseDevice();
        return ASIOFalse;
    }

    if (ReadFormat() != ASE_OK) {
        TraceLine("init: the ASIO format cannot be read");
        CloseDevice();
        return ASIOFalse;
    }
    return ASIOTrue;
}

// Fetches all records in one buffer, checks every one, then takes the first whose product matches
// the driver's. Records are recordSize apart, not sizeof(ConduixDeviceInfo): with 3 records of 300
// bytes the buffer has 900 bytes and the last record starts at 600.
bool AsioOnConduixDrv::ChooseDevice(uint32_t count, uint32_t recordSize) {
    const uint64_t bytes = uint64_t{count} * recordSize;
    // With records at least this long, the reads of size, id and productId below stay inside the
    // buffer. The product is formed in 64 bits so that a huge count cannot wrap past the limit.
    if (recordSize < kRecordFieldsRead || bytes > kMaxDescriptorBytes) {
        return false;
    }
    // Zeroed, so that a record the library did not write is seen as such.
    _descriptors.assign(static_cast<size_t>(bytes), 0);
    ConduixStatus status = _api->GetDescriptors(_descriptors.data(), static_cast<uint32_t>(bytes));
    if (status != 0) {
        TraceLine("init: ConduixGetDescriptors failed: %d", status);
        return false;
    }
    // A separate pass, so that one malformed record rejects the whole list even when an earlier
    // record would have matched.
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* record = _descriptors.data() + size_t{i} * recordSize;
        const uint32_t size = ReadAt<uint32_t>(record, offsetof(ConduixDeviceInfo, size));
        // A record left at zero fails the lower bound; one that claims more than its slot fails
        // the upper bound.
        if (size < kRecordFieldsRead || size > recordSize) {
            TraceLine("init: descriptor %u was not written", i);
            return false;
        }
    }
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* record = _descriptors.data() + size_t{i} * recordSize;
        const uint32_t productId = ReadAt<uint32_t>(record, offsetof(ConduixDeviceInfo, productId));
        if (ProductFamilyMatches(_info->productId, productId)) {
            _haveDevice = true;
            _deviceId = ReadAt<uint32_t>(record, offsetof(ConduixDeviceInfo, id));
            // Keeps the id the device reported, not the one from _info that it was matched
            // against; ControlPanel passes this one on.
            _deviceProductId = productId;
            return true;
        }
    }
    return false;
}

// Removes the callback first and waits second, so that the wait only has to outlast calls already
// under way. The flag is cleared even if the library refuses the removal, so the removal is not
// tried again.
void AsioOnConduixDrv::UnregisterDeviceCallback() {
    if (_callbackRegistered) {
        ConduixStatus status = _api->RegisterCallback(_pipe, nullptr, this, IM_ASIO_CALLBACK, 0);
        if (status != 0) {
            TraceLine("callback removal failed: %d", status);
        }
        _callbackRegistered = false;
    }
    AwaitDeviceCallbacks();
}

// Undoes Init in reverse order. Each stage has its own guard, so this works after a failure at any
// stage and does nothing harmful when called twice. The callback must go before the pipe, because
// its removal needs the open pipe. _api stays set, so the next Init does not load the library
// again.
void AsioOnConduixDrv::CloseDevice() {
    if (_pipe != nullptr) {
        UnregisterDeviceCallback();
        ConduixStatus status = _api->ClosePipe(_pipe);
        if (status != 0) {
            TraceLine("ConduixClosePipe failed: %d", status);
        }
        _pipe = nullptr;
    }
    if (_libraryUsers) {
        _api->Cleanup();
        _libraryUsers = false;
    }
    _descriptors.clear();
    _caps.clear();
    _haveDevice = false;
    _deviceId = 0;
    _deviceProductId = 0;
}

// Spins until the count kept by DeviceCallback reaches zero. A thread that is itself inside this
// driver's callback must not wait: its own entry is in the count, and the loop would never end.
void AsioOnConduixDrv::AwaitDeviceCallbacks() {
    if (t_callbackDriver == this) {
        return; // the host called from inside a device callback
    }
    while (_deviceCallbacks.load() != 0) {
        std::this_thread::yield();
    }
}

// Entry point for the library. It counts the call for AwaitDeviceCallbacks, marks the thread, and
// passes the message to the object. Exceptions stop here rather than unwinding into the library's
// code.
void KX_CONDUIX_CALL AsioOnConduixDrv::DeviceCallback(void* context, const void* message) {
    if (context == nullptr || message == nullptr) {
        return;
    }
    auto* self = static_cast<AsioOnConduixDrv*>(context);
    self->_deviceCallbacks.fetch_add(1);
    // The previous mark is put back afterwards, so a callback of one driver nested in that of
    // another leaves the outer one still recognised.
    const AsioOnConduixDrv* outer = t_callbackDriver;
    t_callbackDriver = self;
    try {
        self->OnDeviceCallback(message);
    } catch (...) {
    }
    t_callbackDriver = outer;
    // This must stay the last use of self: once the count drops, a thread waiting in
    // AwaitDeviceCallbacks may go on to tear the driver down.
    self->_deviceCallbacks.fetch_sub(1);
}

void AsioOnConduixDrv::OnDeviceCallback(const void* message) {
    const uint32_t size = ReadAt<uint32_t>(message, offsetof(MessageHeader, size));
    // The message must reach to the end of its code field before that field is read.
    if (size < offsetof(AsioCallbackMessage, code) + sizeof(uint32_t)) {
        TraceLine("device callback of %u bytes ignored", size);
        return;
    }
    const uint32_t code = ReadAt<uint32_t>(message, offsetof(AsioCallbackMessage, code));
    // Loaded once, so that the null tests and the calls below use the same pointer.
    ASIOCallbacks* callbacks = _callbacks.load();
    if (code == static_cast<uint32_t>(AsioCallbackCode::Heartbeat)) {
        const uint32_t now = _ports.clock->Milliseconds();
        const uint32_t previous = _lastHeartbeat.exchange(now);
        // Unsigned subtraction stays right when the millisecond clock wraps: from 0xFFFFFFF0 to
        // 0x10 gives 32 ms.
        TraceLine("heartbeat after %u ms", now - previous);
    } else if (IsAsioResetRequest(code) ||
               code == static_cast<uint32_t>(AsioCallbackCode::LatenciesChanged)) {
        const int32_t selector = IsAsioResetRequest(code) ? kAsioResetRequest : kAsioLatenciesChanged;
        if (callbacks != nullptr && callbacks->asioMessage != nullptr) {
            callbacks->asioMessage(selector, 0, nullptr, nullptr);
        }
    } else if (code == static_cast<uint32_t>(AsioCallbackCode::FormatChanged)) {
        // The old rate is kept because ReadFormat refreshes _sampleRate. A change from 48000 to
        // 44100 is reported as sampleRateDidChange(44100); if the rate is the same, something else
        // in the format may differ, and the host is asked for a reset instead.
        const double kept = _sampleRate.load();
        if (ReadFormat() != ASE_OK) {
            return;
        }
        const double rate = _sampleRate.load();
        if (rate != kept) {
            if (callbacks != nullptr && callbacks->sampleRateDidChange != nullptr) {
                callbacks->sampleRateDidChange(rate);
            }
        } else if (callbacks != nullptr && callbacks->asioMessage != nullptr) {
            callbacks->asioMessage(kAsioResetRequest, 0, nullptr, nullptr);
        }
    }
}

// Each value is read on its own, and one that cannot be read leaves its member as it was. The
// latencies are stored as signed numbers, so a DWORD of 0xFFFFFFFF becomes -1.
void AsioOnConduixDrv::ReadHostPreferences() {
    if (_ports.registry == nullptr) {
        return;
    }
    std::u16string key = u"SOFTWARE\\ASIO\\";
    // The name is read to its terminator or to 32 characters, so a name that fills the array needs
    // no terminator.
    for (size_t i = 0; i < 32 && _info->registryKeyName[i] != u'\0'; ++i) {
        key += _info->registryKeyName[i];
    }
    key += u"\\HostPrefs";
    uint32_t value = 0;
    if (_ports.registry->ReadDword(key, u"debugFlags", &value)) {
        _debugFlags = value;
    }
    if (_ports.registry->ReadDword(key, u"inputLatency", &value)) {
        _inputLatencyPref = static_cast<int32_t>(value);
    }
    if (_ports.registry->ReadDword(key, u"outputLatency", &value)) {
        _outputLatencyPref = static_cast<int32_t>(value);
    }
    TraceLine("host preferences: debugFlags 0x%x, inputLatency %d, outputLatency %d", _debugFlags,
              _inputLatencyPref, _outputLatencyPref);
}

// Picks up to four channels and remembers for each the address of its half 0, from which
// WriteDumpFiles reaches both halves. Files of an earlier call are closed first so that their
// handles are not overwritten.
void AsioOnConduixDrv::OpenDumpFiles() {
    CloseDumpFiles();
    if (_ports.dumps == nullptr) {
        return;
    }
    // Output 1, output 2 (bit 0), input 1, input 2 (bit 1): channels the host gave.
    uint8_t* halves[kDumpFiles] = {};
    for (size_t o = 0; o < 2 && o < _outputs.size(); ++o) {
        halves[o] = _outputs[o].half[0];
    }
    size_t input = 0;
    for (const AsioLayoutChannel& c : _layout.inputs) {
        // The spare input has infoIndex -1 and no host buffer behind it, so it is passed over and
        // does not use up a slot.
        if (c.infoIndex >= 0 && input < 2) {
            halves[2 + input++] = _sharedBase + c.half0Offset;
        }
    }
    for (int i = 0; i < kDumpFiles; ++i) {
        // Flag value 1 selects the two outputs, 2 the two inputs and 3 all four. A slot whose
        // channel does not exist stays null and opens no file.
        const uint32_t bit = i < 2 ? 1u : 2u;
        if ((_debugFlags & bit) == 0 || halves[i] == nullptr) {
            continue;
        }
        _dumpFiles[i] = _ports.dumps->Open(kDumpFileNames[i]);
        if (_dumpFiles[i] != nullptr) {
            _dumpHalves[i] = halves[i];
        } else {
            TraceLine("dump file %s cannot be opened", kDumpFileNames[i]);
        }
    }
}

void AsioOnConduixDrv::WriteDumpFiles(uint32_t half) {
    for (int i = 0; i < kDumpFiles; ++i) {
        if (_dumpFiles[i] != nullptr) {
            // Half 1 lies directly behind half 0, so with 1536-byte halves the data of half 1
            // starts at offset 1536.
            _ports.dumps->Write(_dumpFiles[i], _dumpHalves[i] + half * _layout.bufferBytes,
                                _layout.bufferBytes);
        }
    }
}

void AsioOnConduixDrv::CloseDumpFiles() {
    for (int i = 0; i < kDumpFiles; ++i) {
        if (_dumpFiles[i] != nullptr) {
            // Caught for each file, so that one failing close does not keep the others open. The
            // slot is cleared in either case.
            try {
                _ports.dumps->Close(_dumpFiles[i]);
            } catch (...) {
            }
        }
        _dumpFiles[i] = nullptr;
        _dumpHalves[i] = nullptr;
    }
}

// Builds the Rundll32 command from the configured text with the product id appended directly in
// decimal, so any separator has to be part of that text. The id is printed as a signed number:
// 0xFFFFFFFF becomes -1.
ASIOError AsioOnConduixDrv::ControlPanel() {
    if (!_haveDevice || _ports.launcher == nullptr) {
        return ASE_NotPresent;
    }
    std::u16string command;
    for (size_t i = 0; i < 256 && _info->controlPanelCommand[i] != u'\0'; ++i) {
        command += _info->controlPanelCommand[i];
    }
    const std::string id = std::to_string(static_cast<int32_t>(_deviceProductId));
    command.append(id.begin(), id.end());
    if (command.size() > 255) {
        command.resize(255);
    }
    if (!_ports.launcher->RunRundll32(command)) {
        TraceLine("controlPanel: Rundll32 cannot be started");
        return ASE_NotPresent;
    }
    return ASE_OK;
}
