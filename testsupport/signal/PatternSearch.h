// Bit-exact search for a known pattern in a stream, e.g. to find where a
// rendered test pattern reappears after a loopback or a chain of stages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <type_traits>

namespace kxsignal {

// First element offset >= from at which pattern occurs bit-exactly in stream,
// comparing elements of elementBytes bytes each (stream and pattern lengths
// must be whole elements). Nothing for an empty pattern or a bad length.
std::optional<size_t> FindPatternBytes(std::span<const uint8_t> stream,
                                       std::span<const uint8_t> pattern, size_t elementBytes = 1,
                                       size_t from = 0);

// Elements of pattern matched bit-exactly at stream offset (in elements), from
// the pattern's start up to the first difference or the end of either.
size_t MatchingPrefixBytes(std::span<const uint8_t> stream, std::span<const uint8_t> pattern,
                           size_t elementBytes, size_t offset);

template <class T>
requires std::is_trivially_copyable_v<T> std::span<const uint8_t>
AsBytes(std::span<const T> values) {
    return {reinterpret_cast<const uint8_t*>(values.data()), values.size_bytes()};
}

// The same for typed samples; offsets count elements.
template <class T>
requires std::is_trivially_copyable_v<T> std::optional<size_t>
FindPattern(std::span<const T> stream, std::span<const T> pattern, size_t from = 0) {
    return FindPatternBytes(AsBytes(stream), AsBytes(pattern), sizeof(T), from);
}

template <class T>
requires std::is_trivially_copyable_v<T>
    size_t MatchingPrefix(std::span<const T> stream, std::span<const T> pattern, size_t offset) {
    return MatchingPrefixBytes(AsBytes(stream), AsBytes(pattern), sizeof(T), offset);
}

} // namespace kxsignal
