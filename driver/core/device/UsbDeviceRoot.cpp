#include "device/UsbDeviceRoot.h"

namespace {

constexpr ULONG kDefaultInputLatency = 661;
constexpr ULONG kDefaultOutputLatency = 1322;
constexpr ULONG kNominalPacketSize = 48;

} // namespace

// A constructor cannot return a status, so the outcome is kept in constructed and the creator has
// to ask IsConstructed before using the object.
UsbDeviceRoot::UsbDeviceRoot(WDFDEVICE device)
    : capabilities(MakeCapabilitiesRecord()), wdfDevice(device) {
    LARGE_INTEGER frequency;
    KeQueryPerformanceCounter(&frequency);
    performanceFrequency = frequency.QuadPart;
    bool ready = streamLock.Create();
    // Create stands to the left of && so that it runs even when an earlier one failed; the other
    // way round, a failure would skip the remaining objects.
    ready = parametersLock.Create() && ready;
    ready = appContexts.Create() && ready;
    constructed = ready;
    // Must come after parametersLock has been created, because it takes that lock. During
    // construction the virtual call resolves to the root's version.
    LoadChannelLevels();
    // Fills each cell with the same default, so a lookup gives a usable latency before specific
    // values are stored.
    for (ULONG row = 0; row < kLatencyRows; ++row) {
        for (ULONG column = 0; column < kLatencyColumns; ++column) {
            inputLatencyTable[row][column] = kDefaultInputLatency;
            outputLatencyTable[row][column] = kDefaultOutputLatency;
        }
    }
}

UsbDeviceRoot::~UsbDeviceRoot() {
    // Virtual calls from here reach the root's own operations only.
    UsbDeviceRoot::SaveParameters(kSaveReasonRootDestruction);
    UsbDeviceRoot::FreeTransferBuffers();
}

// Returns a snapshot: the fields belong together, but later changes do not show in it.
DeviceSettings UsbDeviceRoot::Settings() {
    parametersLock.Acquire();
    DeviceSettings copy = settings;
    parametersLock.Release();
    return copy;
}

DeviceStatistics UsbDeviceRoot::Statistics() {
    parametersLock.Acquire();
    DeviceStatistics copy = statistics;
    parametersLock.Release();
    return copy;
}

ChannelLevels UsbDeviceRoot::Levels() {
    parametersLock.Acquire();
    ChannelLevels copy = levels;
    parametersLock.Release();
    return copy;
}

NTSTATUS UsbDeviceRoot::LoadParameters() {
    LoadChannelLevels();
    DeviceSettings loaded = Settings();
    NTSTATUS status = LoadSettings(Store(), loaded);
    parametersLock.Acquire();
    settings = loaded;
    storedSettings = loaded;
    parametersLock.Release();
    return status;
}

NTSTATUS UsbDeviceRoot::SaveParameters(ULONG reason) {
    KPLAT_TRACE_VERBOSE("save parameters, reason 0x%x", reason);
    parametersLock.Acquire();
    const DeviceSettings current = settings;
    const DeviceSettings known = storedSettings;
    parametersLock.Release();
    // IM_AUDIO_SET_PPQ writes its value whatever this device last saw in the store.
    NTSTATUS status = SaveSettings(Store(), current, Statistics(),
                                   reason == kSaveReasonSetPpq ? nullptr : &known);
    if (NT_SUCCESS(status)) {
        parametersLock.Acquire();
        storedSettings.packetsPerQuantum = current.packetsPerQuantum;
        parametersLock.Release();
    }
    NTSTATUS levelsStatus = UsbDeviceRoot::SaveChannelLevels();
    return NT_SUCCESS(status) ? levelsStatus : status;
}

void UsbDeviceRoot::LoadChannelLevels() {
    ChannelLevels loaded = Levels();
    ChannelLevels stored;
    ::LoadChannelLevels(Store(), loaded, &stored);
    parametersLock.Acquire();
    levels = loaded;
    storedLevels = stored;
    parametersLock.Release();
}

NTSTATUS UsbDeviceRoot::SaveChannelLevels() {
    parametersLock.Acquire();
    const ChannelLevels current = levels;
    const ChannelLevels known = storedLevels;
    parametersLock.Release();
    NTSTATUS status = ::SaveChannelLevels(Store(), current, &known);
    if (NT_SUCCESS(status)) {
        parametersLock.Acquire();
        storedLevels = current;
        parametersLock.Release();
    }
    return status;
}

void UsbDeviceRoot::ForgetStoredLevel(ULONG channel) {
    // Any value other than the current one.
    storedLevels.renderLevel[channel] = ~levels.renderLevel[channel];
    storedLevels.renderMute[channel] = levels.renderMute[channel] != 0 ? 0 : 1;
}

// The value the stream works with, read with acquire semantics and without parametersLock. The
// configured value comes from GetPacketsPerQuantum.
LONG UsbDeviceRoot::GetActivePacketsPerQuantum() {
    return ReadAcquire(&activePacketsPerQuantum);
}

LONG UsbDeviceRoot::GetPacketsPerQuantum() {
    return Settings().packetsPerQuantum;
}

ULONG UsbDeviceRoot::NominalPacketSize() {
    return kNominalPacketSize;
}

// Turns the bit test into 0 or -3, so callers test for a negative result and not for a boolean.
LONG UsbDeviceRoot::IsMessageSupported(ULONG id) const {
    return HasCapability(capabilities, id) ? 0 : kMessageNotSupported;
}

void UsbDeviceRoot::SetMessageSupported(ULONG id) {
    SetCapability(capabilities, id);
}

// Operations that later layers provide; the root answers with its defaults.
NTSTATUS UsbDeviceRoot::RegisterSupportedMessages() {
    return STATUS_SUCCESS;
}
void UsbDeviceRoot::SetClientFormat(ULONG kind, const ClientFormat& format) {}
NTSTATUS UsbDeviceRoot::FlushCaptureThresholdRequests() {
    return STATUS_SUCCESS;
}
NTSTATUS UsbDeviceRoot::CompleteCaptureThresholdRequest() {
    return STATUS_SUCCESS;
}
NTSTATUS UsbDeviceRoot::FlushRenderStreamPointers() {
    return STATUS_SUCCESS;
}
NTSTATUS UsbDeviceRoot::CompleteRenderStreamPointers(ULONG bytes) {
    return STATUS_SUCCESS;
}
void UsbDeviceRoot::StopActiveClients() {}
void UsbDeviceRoot::UnblockClients(AppContext* context) {}
NTSTATUS UsbDeviceRoot::CreateAudioClients() {
    return STATUS_SUCCESS;
}
