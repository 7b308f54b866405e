/*
 * Tests the ring that collects SysEx bytes and gives them back as whole messages. Bytes enter
 * through Add: F0 opens a message, F7 completes it, and TakeMessage removes complete messages
 * oldest first. The tests feed in broken, overlong or excess input, then check what can still be
 * taken and which counter recorded the loss. Several also check the write index and the start of
 * the open message, since a dropped message must give its space back.
 */
#include "midi/SysexAssembler.h"

#include <gtest/gtest.h>
#include <ksim/Faults.h>

#include <cstdint>
#include <vector>

#include "kernel/PoolBalanceFixture.h"
#include "midi/MidiStreams.h"

namespace {

using kxmidi::Bytes;
using kxmidi::MakeSysex;

class SysexAssemblerTest : public PoolBalanceTest {
  protected:
    // The base class is set up first and torn down last, so the ring is created and freed while
    // the base fixture is active.
    void SetUp() override {
        PoolBalanceTest::SetUp();
        ASSERT_TRUE(_sysex.Create(32768, 16384));
    }
    void TearDown() override {
        _sysex.Free();
        PoolBalanceTest::TearDown();
    }
    // Drops the result; tests that care whether a message was refused call the assembler directly.
    void Add(const Bytes& bytes) { _sysex.Add(bytes.data(), static_cast<uint32_t>(bytes.size())); }
    // Relies on TakeMessage returning 0 when no complete message is left. The buffer is as large
    // as the message limit, so no message from this ring is dropped for want of room.
    std::vector<Bytes> TakeAll() {
        std::vector<Bytes> out;
        Bytes buffer(16384);
        while (uint32_t n = _sysex.TakeMessage(buffer.data(), 16384)) {
            out.emplace_back(buffer.begin(), buffer.begin() + n);
        }
        return out;
    }

    SysexAssembler _sysex;
};

// The first message ends at index 3 and the partial one moves the index to 6. The status byte
// takes it back to 3, and the complete message before it survives.
TEST_F(SysexAssemblerTest, StatusByteDropsThePartialMessageBackToItsStart) {
    Add({0xF0, 0x01, 0xF7});
    const uint32_t start = _sysex.WriteIndex();
    Add({0xF0, 0x01, 0x02});
    EXPECT_EQ(_sysex.MessageStart(), static_cast<int32_t>(start));
    Add({0x90});
    EXPECT_EQ(_sysex.WriteIndex(), start);
    EXPECT_EQ(_sysex.MessageStart(), -1);
    EXPECT_EQ(_sysex.Counters().abortedMessages, 1u);
    EXPECT_EQ(TakeAll(), (std::vector<Bytes>{{0xF0, 0x01, 0xF7}}));
}

// An F7 with no open message is as stray as a data byte, hence a count of 3.
TEST_F(SysexAssemblerTest, BytesOutsideAMessageAreNotStored) {
    Add({0x01, 0x02, 0xF7});
    EXPECT_EQ(_sysex.WriteIndex(), 0u);
    EXPECT_EQ(_sysex.Counters().strayBytes, 3u);
    EXPECT_FALSE(_sysex.IsCollecting());
    EXPECT_TRUE(TakeAll().empty());
}

TEST_F(SysexAssemblerTest, NewStartDropsThePartialMessage) {
    Add({0xF0, 0x01, 0x02, 0xF0, 0x03, 0xF7});
    EXPECT_EQ(_sysex.Counters().abortedMessages, 1u);
    EXPECT_EQ(TakeAll(), (std::vector<Bytes>{{0xF0, 0x03, 0xF7}}));
}

// The return value is the full message length even with no buffer or a short one, so a caller can
// ask for the size first. Copying does not consume the message: the second call at index 0 finds
// it again.
TEST_F(SysexAssemblerTest, CopyMessageMeasuresFromTheStart) {
    const Bytes message = {0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7};
    Add(message);
    EXPECT_EQ(_sysex.CopyMessage(0, nullptr, 0), 6u);
    uint8_t part[3] = {};
    EXPECT_EQ(_sysex.CopyMessage(0, part, 3), 6u); // length, though only 3 copied
    EXPECT_EQ(Bytes(part, part + 3), Bytes(message.begin(), message.begin() + 3));
    EXPECT_EQ(_sysex.CopyMessage(6, nullptr, 0), 0u);     // nothing complete there
    EXPECT_EQ(_sysex.CopyMessage(40000, nullptr, 0), 0u); // outside the ring
    Add({0xF0, 0x01});                                    // open, not complete
    EXPECT_EQ(_sysex.CopyMessage(6, nullptr, 0), 0u);
}

// Each message starts where the previous one ended, so the lengths are also tried at changing ring
// positions.
TEST_F(SysexAssemblerTest, EveryLengthUpToFortyComesOutWhole) {
    for (size_t length = 2; length <= 40; ++length) {
        const Bytes message = MakeSysex(length, static_cast<uint32_t>(length));
        Add(message);
        EXPECT_EQ(TakeAll(), std::vector<Bytes>{message}) << length;
    }
    Add(MakeSysex(1, 0)); // a lone F0 stays open
    EXPECT_TRUE(_sysex.IsCollecting());
    EXPECT_TRUE(TakeAll().empty());
}

TEST_F(SysexAssemblerTest, LimitKeepsMessagesUpToItAndDropsLongerOnesWhole) {
    struct Row {
        size_t length;
        bool kept;
    };
    const Row rows[] = {{16383, true}, {16384, true}, {16385, false}, {40000, false}};
    for (const Row& r : rows) {
        const Bytes message = MakeSysex(r.length, 7);
        const Bytes after = {0xF0, 0x11, 0x22, 0xF7};
        // The assembler and its counters carry over from row to row, so each row checks the
        // increase and not the total.
        const uint32_t overlong = _sysex.Counters().overlongMessages;
        const bool added = _sysex.Add(message.data(), static_cast<uint32_t>(message.size()));
        EXPECT_EQ(added, r.kept) << r.length;
        // A short message sent right after shows that a refused one leaves the assembler ready for
        // the next F0.
        Add(after);
        const std::vector<Bytes> expected =
            r.kept ? std::vector<Bytes>{message, after} : std::vector<Bytes>{after};
        EXPECT_EQ(TakeAll(), expected) << r.length;
        EXPECT_EQ(_sysex.Counters().overlongMessages - overlong, r.kept ? 0u : 1u);
    }
}

TEST_F(SysexAssemblerTest, OverlongMessageLeavesNothingThatALaterEndCompletes) {
    // The rest of a dropped message, arriving later, must not become a message.
    Bytes head = MakeSysex(20000, 3);
    head.pop_back(); // no F7 yet
    Add(head);
    // The message is past the 16384 limit but still counts as open, so its remaining bytes are
    // swallowed up to their F7.
    EXPECT_TRUE(_sysex.IsCollecting());
    Add({0x01, 0x02, 0xF7});
    EXPECT_FALSE(_sysex.IsCollecting());
    Add({0x05, 0xF7});
    EXPECT_TRUE(TakeAll().empty());
    EXPECT_EQ(_sysex.CompleteBytes() + _sysex.OpenBytes(), 0u);
}

// With a limit of 0 the ring's size is the bound, and a message of exactly 32768 bytes may fill it
// completely.
TEST_F(SysexAssemblerTest, RingThatCatchesUpWithItsOwnStartRefusesTheMessage) {
    SysexAssembler small;
    ASSERT_TRUE(small.Create(32768, 0)); // no limit below the ring's size
    const Bytes message = MakeSysex(40000, 1);
    EXPECT_FALSE(small.Add(message.data(), static_cast<uint32_t>(message.size())));
    EXPECT_EQ(small.Counters().overlongMessages, 1u);
    const Bytes fits = MakeSysex(32768, 2);
    EXPECT_TRUE(small.Add(fits.data(), static_cast<uint32_t>(fits.size())));
    Bytes out(32768);
    EXPECT_EQ(small.TakeMessage(out.data(), 32768), 32768u);
    EXPECT_EQ(out, fits);
}

// Three messages take 30000 bytes. The fourth pushes out the first and the fifth the second, in
// each case as a whole message.
TEST_F(SysexAssemblerTest, FullRingDropsTheOldestUntakenMessagesForNewOnes) {
    std::vector<Bytes> sent;
    for (uint32_t i = 0; i < 5; ++i) { // 5 x 10000 bytes into 32768
        sent.push_back(MakeSysex(10000, i));
        Add(sent.back());
    }
    EXPECT_EQ(_sysex.Counters().evictedMessages, 2u);
    EXPECT_EQ(TakeAll(), (std::vector<Bytes>{sent[2], sent[3], sent[4]}));
}

// 5001 does not divide 32768, so the ring's end falls inside a message: the seventh starts at
// 30006 and continues at the front.
TEST_F(SysexAssemblerTest, MessagesAcrossTheRingsEndComeOutWhole) {
    Bytes buffer(16384);
    for (uint32_t i = 0; i < 20; ++i) { // 20 x 5001 bytes: the indexes wrap three times
        const Bytes message = MakeSysex(5001, i);
        Add(message);
        ASSERT_EQ(_sysex.TakeMessage(buffer.data(), 16384), 5001u);
        EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 5001), message) << i;
    }
    EXPECT_EQ(_sysex.ReadIndex(), _sysex.WriteIndex());
}

// One call skips the 100-byte message and returns the next one, so a reader with a small buffer
// does not get stuck. The skipped message is counted as overlong.
TEST_F(SysexAssemblerTest, MessageTooLongForTheReaderIsDroppedNotCut) {
    const Bytes longer = MakeSysex(100, 1);
    const Bytes shorter = MakeSysex(10, 2);
    Add(longer);
    Add(shorter);
    Bytes buffer(64);
    EXPECT_EQ(_sysex.TakeMessage(buffer.data(), 64), 10u);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 10), shorter);
    EXPECT_EQ(_sysex.Counters().overlongMessages, 1u);
}

// Dropping the open message keeps the complete one before it, while Reset discards both and starts
// again at index 0.
TEST_F(SysexAssemblerTest, ResetDropsEverythingAndDropOpenOnlyThePartial) {
    Add({0xF0, 0x01, 0xF7, 0xF0, 0x02});
    _sysex.DropOpenMessage();
    EXPECT_FALSE(_sysex.IsCollecting());
    EXPECT_EQ(_sysex.Counters().abortedMessages, 1u);
    Add({0x03, 0xF7}); // the dropped message's rest
    EXPECT_EQ(TakeAll(), (std::vector<Bytes>{{0xF0, 0x01, 0xF7}}));
    Add({0xF0, 0x01, 0xF7, 0xF0, 0x02});
    _sysex.Reset();
    EXPECT_EQ(_sysex.WriteIndex(), 0u);
    EXPECT_EQ(_sysex.MessageStart(), -1);
    EXPECT_TRUE(TakeAll().empty());
}

// Add returns true here although nothing is stored, so its result alone does not prove that a
// message can be taken.
TEST_F(SysexAssemblerTest, WithoutABufferNothingIsHeld) {
    SysexAssembler none;
    const uint8_t bytes[] = {0xF0, 0xF7};
    EXPECT_TRUE(none.Add(bytes, 2));
    EXPECT_EQ(none.CopyMessage(0, nullptr, 0), 0u);
    uint8_t out[2];
    EXPECT_EQ(none.TakeMessage(out, 2), 0u);
    EXPECT_TRUE(_sysex.Add(nullptr, 5));
    EXPECT_FALSE(none.Create(0, 0));
}

TEST_F(SysexAssemblerTest, CreateFailsWithoutPoolAndTwice) {
    EXPECT_FALSE(_sysex.Create(1024, 0)); // already created
    SysexAssembler other;
    // Makes the pool allocation in the next Create fail, after which the object must still report
    // that it is not created.
    ksim::SimFaults::FailNth(0, "ExAllocatePool2");
    EXPECT_FALSE(other.Create(1024, 0));
    EXPECT_FALSE(other.IsCreated());
}

} // namespace
