// Kinds of audio client of the device driver.
#pragma once

#include <cstdint>

// Names and values are kept in one list, which expands through whatever macro is passed as X.
#define KX_AUDIO_CLIENT_KIND_LIST(X)                                                               \
    X(AUDIO_CLIENT_ASIO, 0u)                                                                       \
    X(AUDIO_CLIENT_AVSTREAM, 1u)                                                                   \
    X(AUDIO_CLIENT_FAUX, 2u)

#define KX_DEFINE_ENUMERATOR(name, value) name = value,
enum AudioClientKind : uint32_t { KX_AUDIO_CLIENT_KIND_LIST(KX_DEFINE_ENUMERATOR) };
#undef KX_DEFINE_ENUMERATOR

// Pins the first and last values, so renumbering either one stops the build.
static_assert(AUDIO_CLIENT_ASIO == 0u && AUDIO_CLIENT_FAUX == 2u);
