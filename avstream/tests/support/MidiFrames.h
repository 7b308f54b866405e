// MIDI data formats and frames as the system's MIDI stack hands them to a pin.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "kplat/KsMedia.h"

namespace avtest {

// The music format of a MIDI pin: KSDATAFORMAT_TYPE_MUSIC, subtype MIDI, no specifier.
inline std::vector<uint8_t> MidiFormat() {
    KSDATAFORMAT f{};
    f.FormatSize = sizeof(f);
    f.MajorFormat = KSDATAFORMAT_TYPE_MUSIC;
    f.SubFormat = KSDATAFORMAT_SUBTYPE_MIDI;
    f.Specifier = KSDATAFORMAT_SPECIFIER_NONE;
    std::vector<uint8_t> out(sizeof(f));
    std::memcpy(out.data(), &f, sizeof(f));
    return out;
}

// A frame of KSMUSICFORMAT events, each padded to 4.
inline std::vector<uint8_t> MidiEvents(const std::vector<std::vector<uint8_t>>& events) {
    std::vector<uint8_t> out;
    for (const auto& e : events) {
        KSMUSICFORMAT head{0, static_cast<ULONG>(e.size())};
        const auto* p = reinterpret_cast<const uint8_t*>(&head);
        out.insert(out.end(), p, p + sizeof(head));
        out.insert(out.end(), e.begin(), e.end());
        out.resize((out.size() + 3) & ~size_t(3));
    }
    return out;
}

} // namespace avtest
