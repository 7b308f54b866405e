// The root device's registry settings, its streaming statistics and its per-channel
// levels, with their defaults, and how each is loaded from and saved to a store.
#pragma once

#include "parameters/ParameterStore.h"

inline constexpr ULONG kChannelCount = 20;
inline constexpr LONG kMinPacketsPerQuantum = 1;
inline constexpr LONG kMaxPacketsPerQuantum = 6;
inline constexpr ULONG kMaxHoldOffMs = 100;

inline constexpr ULONG kDebugFlagTestTone = 0x1;
inline constexpr ULONG kDebugFlagFaultInjection = 0x10;
inline constexpr ULONG kDebugFlagResetOnVeryLate = 0x20;

struct DeviceSettings {
    ULONG debugFlags = 0;
    ULONG holdOffPeriod = 60000; // completions between two fault-injection waits
    ULONG holdOffMs = 1;         // length of one fault-injection wait
    LONG packetsPerQuantum = 1;

    // Fault injection needs a non-zero period between its waits.
    bool FaultInjectionEnabled() const {
        return (debugFlags & kDebugFlagFaultInjection) != 0 && holdOffPeriod != 0;
    }
};

struct DeviceStatistics {
    ULONG lateInterrupts = 0;
    ULONG veryLateInterrupts = 0;
    ULONG resetRequests = 0;
    float measuredMaxIsocInterruptTimeMs = 0.0f;
};

struct ChannelLevels {
    LONG renderLevel[kChannelCount] = {};
    UCHAR renderMute[kChannelCount] = {};
    LONG captureLevel[kChannelCount] = {};
    UCHAR captureMute[kChannelCount] = {};
};

LONG ClampPacketsPerQuantum(LONG value);
// Whole milliseconds, truncated; negative or not-a-number values store as 0.
ULONG MillisecondsForStore(float milliseconds);

// Reads every stored render level and mute; a value that can't be read keeps its default.
// `stored`, when given, receives what the store holds as it is (a mute other than 0 or 1
// as kMuteNotZeroOrOne), for the saves described below.
inline constexpr UCHAR kMuteNotZeroOrOne = 2;
void LoadChannelLevels(ParameterStore& store, ChannelLevels& levels,
                       ChannelLevels* stored = nullptr);
// Writes the 20 levels, then the 20 mutes (0 or 1); the first failure, else success.
// With `known` (what this device last read from or wrote to the store), only the values
// that differ from it: every device of the driver shares the store, so a device must not
// put back a value it never changed over one another device set since.
NTSTATUS SaveChannelLevels(ParameterStore& store, const ChannelLevels& levels,
                           const ChannelLevels* known = nullptr);

// "DebugFlags", "holdOffPeriod", "holdOffMs" (at most kMaxHoldOffMs), then
// "PacketsPerQuantum" clamped to 1..6; a missing "PacketsPerQuantum" is written with the
// current value, and only a failure of that write fails the load.
NTSTATUS LoadSettings(ParameterStore& store, DeviceSettings& settings);
// "PacketsPerQuantum", the four statistics; every value is written, and the first failure
// is the result. With `known`, "PacketsPerQuantum" only when it differs from it (as above).
NTSTATUS SaveSettings(ParameterStore& store, const DeviceSettings& settings,
                      const DeviceStatistics& statistics, const DeviceSettings* known = nullptr);
