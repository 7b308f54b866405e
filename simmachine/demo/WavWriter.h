// PCM WAV files: a RIFF header, a 16-byte "fmt " chunk (format 1) and the "data" chunk
// of interleaved little-endian samples, padded to an even size.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace demo {

struct WavFormat {
    uint16_t channels = 2;
    uint32_t sampleRate = 48000;
    uint16_t bitsPerSample = 24; // 16, 24 or 32
};

inline constexpr size_t kWavHeaderBytes = 44;

// The file's bytes for per-channel samples (each a signed value of bitsPerSample bits).
// False with *error set when the format is unsupported, the channels differ in length
// or their count differs from the format's, a sample does not fit its bits, or the data
// would not fit a RIFF size.
bool BuildWav(const WavFormat& format, const std::vector<std::vector<int32_t>>& channels,
              std::vector<uint8_t>* bytes, std::string* error);

// BuildWav, then the bytes into path (replaced when it exists).
bool WriteWavFile(const std::string& path, const WavFormat& format,
                  const std::vector<std::vector<int32_t>>& channels, std::string* error);

} // namespace demo
