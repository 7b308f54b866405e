/*
 * Checks how capability bits are set, tested and cleared in a record of 19 words of 64 bits, one
 * bit per id from 0 to 1215. Two parameterized suites share a fixture that puts a fresh record
 * between guard bytes: one walks ids at word edges, the other ids past the end. A last test checks
 * that a new record has no bit set.
 */
#include <kx/KxCapabilities.h>
#include <kx/KxMessageIds.h>

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Packed words are read by value: a reference to one would be misaligned.
uint64_t Word(const CapabilitiesRecord& r, uint32_t w) {
    return r.words[w];
}

// A record placed between guard bytes, so a read or write past the 19 words
// shows up in the guards (and under AddressSanitizer).
struct Guarded {
    uint8_t before[16];
    CapabilitiesRecord record;
    uint8_t after[16];
};

class Capabilities : public ::testing::TestWithParam<uint32_t> {
  protected:
    void SetUp() override {
        // The fill comes first: it covers the guards and the record, and the next line then
        // replaces the record alone.
        std::memset(&g, 0xA5, sizeof(g));
        g.record = MakeCapabilitiesRecord();
    }
    bool GuardsIntact() const {
        for (size_t i = 0; i < 16; ++i) {
            if (g.before[i] != 0xA5 || g.after[i] != 0xA5) {
                return false;
            }
        }
        return true;
    }
    Guarded g;
};

// Two empty subclasses, so that each group of ids gets its own tests on the same fixture.
class CapabilitiesInRange : public Capabilities {};
class CapabilitiesOutOfRange : public Capabilities {};

TEST_P(CapabilitiesInRange, SetTestAndClearTouchOnlyTheirOwnBit) {
    const uint32_t id = GetParam();
    EXPECT_FALSE(HasCapability(g.record, id));
    ASSERT_TRUE(SetCapability(g.record, id));
    EXPECT_TRUE(HasCapability(g.record, id));
    for (uint32_t w = 0; w < kCapabilitiesWordCount; ++w) {
        // For id 519, 519 / 64 = 8 and 519 % 64 = 7, so word 8 must be 0x80 and the others 0.
        const uint64_t expected = (w == id / 64) ? (uint64_t{1} << (id % 64)) : 0;
        EXPECT_EQ(Word(g.record, w), expected) << "word " << w;
    }
    if (id > 0) {
        EXPECT_FALSE(HasCapability(g.record, id - 1));
    }
    // For id 1215, the last one, this asks about 1216, which is out of range and must also read as
    // false.
    EXPECT_FALSE(HasCapability(g.record, id + 1));
    ASSERT_TRUE(ClearCapability(g.record, id));
    EXPECT_FALSE(HasCapability(g.record, id));
    // The size is 4 bytes for itself plus 19 * 8 for the words.
    EXPECT_EQ(uint32_t{g.record.size}, 156u);
    EXPECT_TRUE(GuardsIntact());
}

INSTANTIATE_TEST_SUITE_P(Edges, CapabilitiesInRange,
                         ::testing::Values(0u, 1u, 63u, 64u, 519u, 1151u, 1215u));

TEST_P(CapabilitiesOutOfRange, AreNeverSupportedAndNeverWritten) {
    const uint32_t id = GetParam();
    // With every bit set, a masked or wrapped index would read as true, and a stray clear would
    // leave a hole.
    std::memset(g.record.words, 0xFF, sizeof(g.record.words)); // every in-range bit set
    EXPECT_FALSE(HasCapability(g.record, id));
    EXPECT_FALSE(SetCapability(g.record, id));
    EXPECT_FALSE(ClearCapability(g.record, id));
    for (uint32_t w = 0; w < kCapabilitiesWordCount; ++w) {
        EXPECT_EQ(Word(g.record, w), ~uint64_t{0}) << "word " << w;
    }
    EXPECT_TRUE(GuardsIntact());
}

INSTANTIATE_TEST_SUITE_P(Edges, CapabilitiesOutOfRange,
                         ::testing::Values(1216u, 1217u, 1280u, IM_KX_COMPLETELY_UNKNOWN,
                                           0x90000000u, 0xFFFFFFFFu));

TEST(CapabilitiesRecordTest, StartsEmptyWithItsSize) {
    const CapabilitiesRecord r = MakeCapabilitiesRecord();
    EXPECT_EQ(uint32_t{r.size}, sizeof(CapabilitiesRecord));
    for (uint32_t id = 0; id < kCapabilitiesIdCount; ++id) {
        ASSERT_FALSE(HasCapability(r, id)) << id;
    }
}

} // namespace
