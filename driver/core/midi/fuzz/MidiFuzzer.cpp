// Fuzzes the MIDI paths with one script of operations: received transfers
// through the parser, render requests through the packer (whose packets are
// parsed again), and bytes straight into a small assembler that wraps and
// evicts often. Whatever comes out must be whole messages.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "midi/MidiInParse.h"
#include "midi/MidiOutPacker.h"
#include "midi/MidiPackets.h"
#include "midi/SysexAssembler.h"
#include "rings/MidiRingBuffer.h"

namespace {

// Aborts instead of using assert, so the checks stay active in builds with NDEBUG, and the fuzzer
// records the failing input as a crash.
void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

struct Receiver {
    MidiRingBuffer ring;
    SysexAssembler sysex;
    // As large as the largest maxMessage passed in, so the longest permitted message fits.
    std::vector<uint8_t> buffer = std::vector<uint8_t>(16384);

    Receiver(uint32_t ringSize, uint32_t sysexSize, uint32_t maxMessage) {
        Check(ring.Create(ringSize));
        Check(sysex.Create(sysexSize, maxMessage));
    }
    void Drain(uint32_t maxMessage) {
        uint8_t packet[4];
        while (ring.ReadPacket(packet)) {
            const uint8_t cin = packet[0] & 0x0F;
            // Packets of these two kinds carry no message, so the parser must have dropped them
            // before the ring.
            Check(cin != kCinMiscellaneous && cin != kCinCableEvent);
            Check(CinDataLength(cin) >= 1 && CinDataLength(cin) <= 3);
        }
        TakeSysex(sysex, maxMessage);
    }
    // Takes the assembler as a parameter so that the small one gets the same checks with its own
    // limit, 24 instead of 16384. A length of 0 means no complete message is left.
    void TakeSysex(SysexAssembler& from, uint32_t maxMessage) {
        while (uint32_t n = from.TakeMessage(buffer.data(), static_cast<uint32_t>(buffer.size()))) {
            Check(n <= maxMessage);
            Check(IsCompleteSysex(buffer.data(), static_cast<int32_t>(n)));
        }
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Receiver in(1024, 32768, 16384);
    Receiver fromPacker(1u << 16, 32768, 16384);
    MidiOutPacker packer;
    Check(packer.Create());
    SysexAssembler small;
    Check(small.Create(64, 24));

    size_t at = 0;
    // Each operation is an op byte, a length byte and that many data bytes. A length past the end
    // is cut to what is left: 02 FF followed by five bytes gives 5. A lone last byte is ignored.
    while (at + 2 <= size) {
        const uint8_t op = data[at];
        size_t length = data[at + 1];
        at += 2;
        if (length > size - at) {
            length = size - at;
        }
        const uint8_t* bytes = data + at;
        const uint32_t count = static_cast<uint32_t>(length);
        at += length;
        switch (op % 4) {
        case 0:
            MidiInParse(bytes, count, in.ring, in.sysex);
            Check(in.sysex.CompleteBytes() + in.sysex.OpenBytes() <= 32768);
            break;
        case 1: {
            std::vector<uint8_t> packets(packer.PacketBound(count));
            const MidiOutPackResult r =
                packer.Pack(bytes, count, packets.data(), static_cast<uint32_t>(packets.size()));
            Check(r.packetBytes <= packets.size() && r.packetBytes % kMidiPacketSize == 0);
            // The counter runs on over the whole input, so only the difference across this one
            // parse says anything.
            const uint32_t before = fromPacker.sysex.Counters().strayBytes;
            const MidiInParseResult parsed =
                MidiInParse(packets.data(), r.packetBytes, fromPacker.ring, fromPacker.sysex);
            // Packed output is well formed: nothing stray, nothing ignored.
            Check(parsed.ignored == 0 && fromPacker.sysex.Counters().strayBytes == before);
            fromPacker.Drain(16384);
            break;
        }
        case 2:
            small.Add(bytes, count);
            Check(small.CompleteBytes() + small.OpenBytes() <= 64 && small.OpenBytes() <= 24);
            // Bit 7 does not affect op % 4: 0x02 only adds, 0x82 adds and then takes. Untaken
            // messages pile up in the 64 bytes and force evictions.
            if (op & 0x80) {
                in.TakeSysex(small, 24);
            }
            break;
        default:
            in.Drain(16384);
            break;
        }
    }
    // Checks what the script left untaken.
    in.Drain(16384);
    in.TakeSysex(small, 24);
    return 0;
}
