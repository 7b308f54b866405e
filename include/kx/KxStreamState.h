// States of the device's isochronous stream.
#pragma once

#include <cstdint>

// Hands each state's name and number to X, so the enum below and the cases of StreamStateName grow
// from one list, and a state added here reaches both.
#define KX_STREAM_STATE_LIST(X)                                                                    \
    X(StreamIdle, 0u)                                                                              \
    X(StreamStarting, 1u)                                                                          \
    X(StreamStreaming, 2u)                                                                         \
    X(StreamFailure, 3u)

#define KX_DEFINE_ENUMERATOR(name, value) name = value,
enum StreamState : uint32_t { KX_STREAM_STATE_LIST(KX_DEFINE_ENUMERATOR) };
#undef KX_DEFINE_ENUMERATOR

// Pins both ends of the numbering, 0 to 3.
static_assert(StreamIdle == 0u && StreamFailure == 3u);
