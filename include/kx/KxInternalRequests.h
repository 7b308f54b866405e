// Records of the internal control codes sent by the AVStream driver:
// channel parameters and MIDI port requests.
#pragma once

#include <cstddef>
#include <cstdint>

#pragma pack(push, 1)

struct ChannelParameters {
    int32_t channel; // 0-based, or kAllChannels in set requests
    uint32_t valid;  // kChannelMuteValid | kChannelLevelValid
    uint8_t mute;    // nonzero = muted
    uint8_t pad[3];
    int32_t level; // gain in 1/65536 dB
};

struct MidiPortRequest {
    uint32_t direction; // kMidiDirectionCapture or kMidiDirectionRender
    uint32_t port;      // 0 .. kMidiPortCount - 1
};

#pragma pack(pop)

inline constexpr int32_t kAllChannels = -1;
inline constexpr uint32_t kChannelMuteValid = 1u << 0;
inline constexpr uint32_t kChannelLevelValid = 1u << 1;

inline constexpr uint32_t kMidiDirectionCapture = 0;
inline constexpr uint32_t kMidiDirectionRender = 1;
inline constexpr uint32_t kMidiPortCount = 4;

static_assert(sizeof(ChannelParameters) == 16);
static_assert(offsetof(ChannelParameters, channel) == 0);
static_assert(offsetof(ChannelParameters, valid) == 4);
static_assert(offsetof(ChannelParameters, mute) == 8);
static_assert(offsetof(ChannelParameters, pad) == 9);
static_assert(offsetof(ChannelParameters, level) == 12);

static_assert(sizeof(MidiPortRequest) == 8);
static_assert(offsetof(MidiPortRequest, direction) == 0);
static_assert(offsetof(MidiPortRequest, port) == 4);
