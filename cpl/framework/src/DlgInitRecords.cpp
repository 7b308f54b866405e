/*
 * Splits a byte block into records, each an 8-byte little-endian header (id, message, data length)
 * with its data behind it. A zero id or fewer than two bytes left ends the walk normally; a cut
 * record ends it with the flag set, and the records before it are kept.
 */
#include "kxdlg/DlgInitRecords.h"

namespace {

constexpr size_t kHeader = 8;

uint32_t Read(const uint8_t* p, int n)
{
    uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) {
        v = v << 8 | p[i];
    }
    return v;
}

} // namespace

std::vector<KxDlgInitRecord> ReadDlgInitRecords(const uint8_t* bytes, size_t size, bool* truncated)
{
    std::vector<KxDlgInitRecord> records;
    bool cut = false;
    size_t at = 0;
    while (bytes && at + 2 <= size) {
        uint16_t id = static_cast<uint16_t>(Read(bytes + at, 2));
        if (id == 0) {
            break;
        }
        if (size - at < kHeader) {
            cut = true;
            break;
        }
        uint16_t message = static_cast<uint16_t>(Read(bytes + at + 2, 2));
        uint32_t length = Read(bytes + at + 4, 4);
        at += kHeader;
        // Compared with the bytes left, because at + length could wrap where size_t has 32 bits.
        if (length > size - at) {
            cut = true;
            break;
        }
        records.push_back({id, message, std::string(reinterpret_cast<const char*>(bytes + at), length)});
        at += length;
    }
    if (truncated) {
        *truncated = cut;
    }
    return records;
}
