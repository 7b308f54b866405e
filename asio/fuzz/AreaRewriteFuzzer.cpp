// Another process rewrites the shared ASIO area between timer ticks while the
// device streams: the driver must touch nothing outside its own buffers.
//
// Input: a list of operations, each a byte followed by its operands:
//   0          one timer tick
//   1 n        one device quantum of n + 1 frames
//   2 o4 v4    a u32 written at offset o (modulo the area) of the area
//   3 o1 v4    a u32 written at offset o (modulo the header) of the header
//   4          stop, then start again
#include <cstddef>
#include <cstdint>
#include <cstring>

#include <kx/KxAsioBuffer.h>

#include "AsioDriverFixture.h"
#include "AsioSharedWords.h"

namespace {

struct Reader {
    const uint8_t* data;
    size_t size;
    bool Byte(uint8_t* out) {
        if (size == 0) {
            return false;
        }
        *out = *data++;
        --size;
        return true;
    }
    bool Word(uint32_t* out) {
        if (size < 4) {
            return false;
        }
        std::memcpy(out, data, 4);
        data += 4;
        size -= 4;
        return true;
    }
};

AsioDriverFixture& Fixture() {
    static AsioDriverFixture* fixture = [] {
        auto* f = new AsioDriverFixture;
        f->MakeHost();
        f->host->recordInputs = false;
        if (!f->Ready(AsioDriverFixture::TwoByTwo(), 64)) {
            __builtin_trap();
        }
        return f;
    }();
    return *fixture;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    AsioDriverFixture& f = Fixture();
    uint8_t* area = f.device.Area();
    StoreSharedWord(area, offsetof(AsioBufferHeader, ack), kAsioBufferAck);
    if (f.host->Start() != ASE_OK) {
        __builtin_trap();
    }
    Reader in{data, size};
    uint8_t op = 0;
    while (in.Byte(&op)) {
        uint8_t n = 0;
        uint32_t offset = 0, value = 0;
        switch (op % 5) {
        case 0:
            f.timer.Fire();
            break;
        case 1:
            if (in.Byte(&n)) {
                f.device.Step(n + 1u);
            }
            break;
        case 2:
            if (in.Word(&offset) && in.Word(&value)) {
                std::memcpy(area + (offset % (kAsioAreaSize - 3)), &value, 4);
            }
            break;
        case 3:
            if (in.Byte(&n) && in.Word(&value)) {
                std::memcpy(area + (n % (kAsioHeaderSize - 3)), &value, 4);
            }
            break;
        case 4:
            f.host->Stop();
            StoreSharedWord(area, offsetof(AsioBufferHeader, ack), kAsioBufferAck);
            f.host->Start();
            break;
        }
    }
    f.host->Stop();
    return 0;
}
