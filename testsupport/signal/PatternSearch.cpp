/*
 * Compares raw bytes in steps of whole elements, with offsets counted in elements.
 * FindPatternBytes needs the full pattern; MatchingPrefixBytes measures how far it holds from a
 * given offset.
 */
#include "signal/PatternSearch.h"

#include <cstring>

namespace kxsignal {

std::optional<size_t> FindPatternBytes(std::span<const uint8_t> stream,
                                       std::span<const uint8_t> pattern, size_t elementBytes,
                                       size_t from) {
    if (elementBytes == 0 || pattern.empty() || stream.size() % elementBytes != 0 ||
        pattern.size() % elementBytes != 0)
        return std::nullopt;
    size_t streamElements = stream.size() / elementBytes;
    size_t patternElements = pattern.size() / elementBytes;
    if (patternElements > streamElements)
        return std::nullopt;
    // Stepping by elements skips matches that begin inside one: with 2-byte elements, a match at
    // byte 3 is not reported. A from past the last fitting offset finds nothing.
    for (size_t offset = from; offset + patternElements <= streamElements; ++offset)
        if (std::memcmp(stream.data() + offset * elementBytes, pattern.data(), pattern.size()) == 0)
            return offset;
    return std::nullopt;
}

size_t MatchingPrefixBytes(std::span<const uint8_t> stream, std::span<const uint8_t> pattern,
                           size_t elementBytes, size_t offset) {
    if (elementBytes == 0)
        return 0;
    size_t streamElements = stream.size() / elementBytes;
    size_t patternElements = pattern.size() / elementBytes;
    size_t matched = 0;
    // Both bounds are tested before memcmp reads, so an offset at or past the end gives 0.
    while (matched < patternElements && offset + matched < streamElements &&
           std::memcmp(stream.data() + (offset + matched) * elementBytes,
                       pattern.data() + matched * elementBytes, elementBytes) == 0)
        ++matched;
    return matched;
}

} // namespace kxsignal
