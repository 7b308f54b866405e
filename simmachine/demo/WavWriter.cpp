/*
 * Builds a complete WAV file in memory, then writes it in one go. BuildWav checks the format and
 * sizes first, appends header and samples through the little-endian Put helpers, and hands the
 * bytes over only at the end. WriteWavFile opens the path after that has succeeded, so rejected
 * samples leave an existing file as it was.
 */
#include "demo/WavWriter.h"

#include <cstdio>
#include <limits>

namespace demo {
namespace {

constexpr uint16_t kPcmFormat = 1;
constexpr uint32_t kFmtChunkBytes = 16;

// Keeps only the low 16 bits, low byte first; the caller must have checked the range.
void Put16(std::vector<uint8_t>& out, uint32_t value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

void Put32(std::vector<uint8_t>& out, uint32_t value) {
    Put16(out, value & 0xFFFF);
    Put16(out, value >> 16);
}

// Copies exactly four characters without the terminator, which is why "fmt " needs its trailing
// space.
void PutTag(std::vector<uint8_t>& out, const char* tag) {
    out.insert(out.end(), tag, tag + 4);
}

// Returns false so that a check can set its message and leave in one statement. A null error drops
// the text.
bool Fail(std::string* error, std::string text) {
    if (error)
        *error = std::move(text);
    return false;
}

} // namespace

bool BuildWav(const WavFormat& format, const std::vector<std::vector<int32_t>>& channels,
              std::vector<uint8_t>* bytes, std::string* error) {
    const unsigned bits = format.bitsPerSample;
    if (bits != 16 && bits != 24 && bits != 32)
        return Fail(error, "unsupported sample size of " + std::to_string(bits) + " bits");
    if (format.channels == 0)
        return Fail(error, "no channels");
    if (format.sampleRate == 0)
        return Fail(error, "sample rate 0");
    // With the zero-channel check above, this also guarantees that channels[0] exists below.
    if (channels.size() != format.channels)
        return Fail(error, std::to_string(channels.size()) + " channels of samples for a " +
                               std::to_string(format.channels) + "-channel format");
    const size_t frames = channels[0].size();
    for (size_t c = 1; c < channels.size(); ++c)
        if (channels[c].size() != frames)
            return Fail(error, "channel " + std::to_string(c) + " has " +
                                   std::to_string(channels[c].size()) + " samples, channel 0 " +
                                   std::to_string(frames));
    const uint32_t sampleBytes = bits / 8;
    const uint64_t blockAlign = uint64_t(format.channels) * sampleBytes;
    const uint64_t dataBytes = blockAlign * frames;
    // Rounds an odd length up to even: one mono 24-bit frame is 3 bytes and takes 4.
    const uint64_t padded = dataBytes + (dataBytes & 1);
    const uint64_t byteRate = uint64_t(format.sampleRate) * blockAlign;
    // These values go into 16-bit and 32-bit header fields, where a larger one would silently lose
    // its upper bits.
    if (blockAlign > std::numeric_limits<uint16_t>::max() ||
        byteRate > std::numeric_limits<uint32_t>::max() ||
        padded + kWavHeaderBytes - 8 > std::numeric_limits<uint32_t>::max())
        return Fail(error, "too much data for a WAV file");
    // For 24 bits the range is -8388608 to 8388607. The 64-bit type keeps the shift valid for 32
    // bits too.
    const int64_t high = (int64_t(1) << (bits - 1)) - 1, low = -high - 1;

    std::vector<uint8_t> out;
    out.reserve(kWavHeaderBytes + padded);
    PutTag(out, "RIFF");
    // The RIFF size leaves out its own tag and size field, 8 bytes, but counts the pad byte. With
    // 4 padded bytes it is 40.
    Put32(out, static_cast<uint32_t>(kWavHeaderBytes - 8 + padded));
    PutTag(out, "WAVE");
    PutTag(out, "fmt ");
    Put32(out, kFmtChunkBytes);
    Put16(out, kPcmFormat);
    Put16(out, format.channels);
    Put32(out, format.sampleRate);
    Put32(out, static_cast<uint32_t>(byteRate));
    Put16(out, static_cast<uint32_t>(blockAlign));
    Put16(out, bits);
    PutTag(out, "data");
    // Unlike the RIFF size, this one excludes the pad byte.
    Put32(out, static_cast<uint32_t>(dataBytes));
    for (size_t f = 0; f < frames; ++f)
        for (size_t c = 0; c < channels.size(); ++c) {
            const int32_t v = channels[c][f];
            // A sample out of range fails the build; it is neither clipped nor wrapped.
            if (v > high || v < low)
                return Fail(error, "sample " + std::to_string(v) + " of channel " +
                                       std::to_string(c) + " does not fit " + std::to_string(bits) +
                                       " bits");
            for (unsigned b = 0; b < sampleBytes; ++b)
                out.push_back(static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * b)));
        }
    if (dataBytes & 1)
        out.push_back(0);
    *bytes = std::move(out);
    return true;
}

bool WriteWavFile(const std::string& path, const WavFormat& format,
                  const std::vector<std::vector<int32_t>>& channels, std::string* error) {
    std::vector<uint8_t> bytes;
    if (!BuildWav(format, channels, &bytes, error))
        return false;
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return Fail(error, "cannot create " + path);
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // Closed even after a short write, so the handle is not leaked. Buffered data may reach the
    // disk only here, so a failed close counts as a failed write.
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed)
        return Fail(error, "cannot write " + path);
    return true;
}

} // namespace demo
