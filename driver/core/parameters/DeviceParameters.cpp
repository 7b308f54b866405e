#include "parameters/DeviceParameters.h"

namespace {

constexpr WCHAR kDebugFlags[] = KPLAT_TEXT("DebugFlags");
constexpr WCHAR kHoldOffPeriod[] = KPLAT_TEXT("holdOffPeriod");
constexpr WCHAR kHoldOffMs[] = KPLAT_TEXT("holdOffMs");
constexpr WCHAR kPacketsPerQuantum[] = KPLAT_TEXT("PacketsPerQuantum");
constexpr WCHAR kLateInterrupts[] = KPLAT_TEXT("LateInterrupts");
constexpr WCHAR kVeryLateInterrupts[] = KPLAT_TEXT("VeryLateInterrupts");
constexpr WCHAR kResetRequests[] = KPLAT_TEXT("ResetRequests");
constexpr WCHAR kMeasuredMax[] = KPLAT_TEXT("MeasuredMaxIsocInterruptTime");

constexpr size_t kPrefixCapacity = 24;

// prefix followed by two decimal digits of index, terminated.
struct ChannelValueName {
    WCHAR text[kPrefixCapacity];

    ChannelValueName(const WCHAR* prefix, ULONG index) {
        size_t length = 0;
        while (prefix[length] != 0 && length + 3 < kPrefixCapacity) {
            text[length] = prefix[length];
            ++length;
        }
        text[length] = static_cast<WCHAR>(u'0' + (index / 10) % 10);
        text[length + 1] = static_cast<WCHAR>(u'0' + index % 10);
        text[length + 2] = 0;
    }
};

void KeepFirstFailure(NTSTATUS& result, NTSTATUS status) {
    if (NT_SUCCESS(result) && !NT_SUCCESS(status))
        result = status;
}

} // namespace

LONG ClampPacketsPerQuantum(LONG value) {
    if (value > kMaxPacketsPerQuantum)
        return kMaxPacketsPerQuantum;
    if (value < kMinPacketsPerQuantum)
        return kMinPacketsPerQuantum;
    return value;
}

ULONG MillisecondsForStore(float milliseconds) {
    if (!(milliseconds >= 0.0f))
        return 0;
    if (milliseconds >= 4294967295.0f)
        return 0xFFFFFFFFu;
    return static_cast<ULONG>(milliseconds);
}

void LoadChannelLevels(ParameterStore& store, ChannelLevels& levels, ChannelLevels* stored) {
    if (stored != nullptr)
        *stored = levels;
    for (ULONG i = 0; i < kChannelCount; ++i) {
        ULONG value = 0;
        if (NT_SUCCESS(
                store.Read(ChannelValueName(KPLAT_TEXT("outChannelLevels"), i).text, &value))) {
            levels.renderLevel[i] = static_cast<LONG>(value);
            if (stored != nullptr)
                stored->renderLevel[i] = static_cast<LONG>(value);
        }
        if (NT_SUCCESS(
                store.Read(ChannelValueName(KPLAT_TEXT("outChannelMutes"), i).text, &value))) {
            levels.renderMute[i] = value != 0 ? 1 : 0;
            if (stored != nullptr)
                stored->renderMute[i] = value <= 1 ? static_cast<UCHAR>(value) : kMuteNotZeroOrOne;
        }
    }
}

NTSTATUS SaveChannelLevels(ParameterStore& store, const ChannelLevels& levels,
                           const ChannelLevels* known) {
    NTSTATUS result = STATUS_SUCCESS;
    for (ULONG i = 0; i < kChannelCount; ++i) {
        if (known != nullptr && known->renderLevel[i] == levels.renderLevel[i])
            continue;
        KeepFirstFailure(result, store.Write(ChannelValueName(KPLAT_TEXT("outChannelLevels"), i).text,
                                             static_cast<ULONG>(levels.renderLevel[i])));
    }
    for (ULONG i = 0; i < kChannelCount; ++i) {
        if (known != nullptr && known->renderMute[i] == (levels.renderMute[i] != 0 ? 1 : 0))
            continue;
        KeepFirstFailure(result, store.Write(ChannelValueName(KPLAT_TEXT("outChannelMutes"), i).text,
                                             levels.renderMute[i] != 0 ? 1u : 0u));
    }
    return result;
}

NTSTATUS LoadSettings(ParameterStore& store, DeviceSettings& settings) {
    store.Read(kDebugFlags, &settings.debugFlags);
    store.Read(kHoldOffPeriod, &settings.holdOffPeriod);
    store.Read(kHoldOffMs, &settings.holdOffMs);
    if (settings.holdOffMs > kMaxHoldOffMs)
        settings.holdOffMs = kMaxHoldOffMs;

    ULONG stored = 0;
    NTSTATUS status = store.Read(kPacketsPerQuantum, &stored);
    if (NT_SUCCESS(status)) {
        settings.packetsPerQuantum = ClampPacketsPerQuantum(static_cast<LONG>(stored));
        return STATUS_SUCCESS;
    }
    status = store.Write(kPacketsPerQuantum, static_cast<ULONG>(settings.packetsPerQuantum));
    if (!NT_SUCCESS(status) && status != STATUS_OBJECT_NAME_NOT_FOUND)
        return status;
    return STATUS_SUCCESS;
}

NTSTATUS SaveSettings(ParameterStore& store, const DeviceSettings& settings,
                      const DeviceStatistics& statistics, const DeviceSettings* known) {
    NTSTATUS result = STATUS_SUCCESS;
    if (known == nullptr || known->packetsPerQuantum != settings.packetsPerQuantum) {
        KeepFirstFailure(result,
                         store.Write(kPacketsPerQuantum, static_cast<ULONG>(settings.packetsPerQuantum)));
    }
    KeepFirstFailure(result, store.Write(kLateInterrupts, statistics.lateInterrupts));
    KeepFirstFailure(result, store.Write(kVeryLateInterrupts, statistics.veryLateInterrupts));
    KeepFirstFailure(result, store.Write(kResetRequests, statistics.resetRequests));
    KeepFirstFailure(
        result,
        store.Write(kMeasuredMax, MillisecondsForStore(statistics.measuredMaxIsocInterruptTimeMs)));
    return result;
}
