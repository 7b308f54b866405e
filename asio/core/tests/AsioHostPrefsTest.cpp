// Host preferences read at createBuffers, and the debug dumps and markers
// they turn on.
#include <gtest/gtest.h>

#include "AsioDriverFixture.h"

namespace {

// Puts preference values into a fake registry, takes a host through createBuffers and compares the
// dump files that the fake file layer recorded. The flags must be in the registry before Ready,
// since that is when they take effect. From there the files live with the buffers: they are opened
// with them, grow at each buffer switch, stay open across Stop and close at Dispose.
const std::u16string kKey = u"SOFTWARE\\ASIO\\ASIO TORVIX\\HostPrefs";
const char* const kOut1 = "c:\\olvek\\channel1out.dat";
const char* const kOut2 = "c:\\olvek\\channel2out.dat";
const char* const kIn1 = "c:\\olvek\\channel1in.dat";
const char* const kIn2 = "c:\\olvek\\channel2in.dat";

TEST(AsioHostPrefs, ReadsTheThreeValuesFromTheDriversKey) {
    AsioDriverFixture f;
    f.MakeHost();
    ASSERT_TRUE(f.Ready(AsioDriverFixture::TwoByTwo(), 256));
    // The comparison is on the full list, so it fixes the order and also shows that each value is
    // read once and nothing else is.
    EXPECT_EQ(f.registry.Reads(), (std::vector<std::u16string>{kKey + u"|debugFlags",
                                                               kKey + u"|inputLatency",
                                                               kKey + u"|outputLatency"}));
    EXPECT_TRUE(f.dumps.Paths().empty()); // no flags, no dumps
}

TEST(AsioHostPrefs, DumpFilesFollowTheirBits) {
    // Bit 0 selects the outputs and bit 1 the inputs. 3 sets both, with the outputs opened first,
    // and 4 sets neither and opens nothing.
    const struct {
        uint32_t flags;
        std::vector<std::string> paths;
    } cases[] = {
        {0, {}},
        {1, {kOut1, kOut2}},
        {2, {kIn1, kIn2}},
        {3, {kOut1, kOut2, kIn1, kIn2}},
        {4, {}},
    };
    for (const auto& c : cases) {
        AsioDriverFixture f;
        f.registry.Set(kKey, u"debugFlags", c.flags);
        f.MakeHost();
        ASSERT_TRUE(f.Ready(AsioDriverFixture::TwoByTwo(), 256));
        EXPECT_EQ(f.dumps.Paths(), c.paths) << c.flags;
    }
}

TEST(AsioHostPrefs, OnlyChannelsTheHostGaveAreDumped) {
    AsioDriverFixture f;
    f.registry.Set(kKey, u"debugFlags", 3);
    f.MakeHost();
    // With outputs only, the layout adds an input of its own; the input bit is set, yet that
    // channel must not get a file.
    ASSERT_TRUE(f.Ready({{false, 0}}, 256)); // the spare input is not the host's
    EXPECT_EQ(f.dumps.Paths(), std::vector<std::string>{kOut1});
}

TEST(AsioHostPrefs, EachSwitchAppendsItsHalfAndDisposeClosesTheFiles) {
    AsioDriverFixture f;
    f.registry.Set(kKey, u"debugFlags", 3);
    f.MakeHost();
    ASSERT_TRUE(f.Ready(AsioDriverFixture::TwoByTwo(), 64));
    ASSERT_EQ(f.host->Start(), ASE_OK);
    // Eight steps of 32 frames make 256 frames, or four halves of 64, which leaves room for the
    // three switches required below.
    for (int i = 0; i < 8; ++i) {
        f.device.Step(32);
        f.timer.Fire();
    }
    ASSERT_EQ(f.host->Stop(), ASE_OK);
    const auto switches = f.host->Switches();
    const auto outputs = f.host->OutputsWritten();
    ASSERT_GE(switches.size(), 3u);
    const uint32_t bytes = f.host->BytesPerHalf();
    // Output 1: the half the host filled at each switch; input 1: the half handed over.
    std::vector<uint8_t> out1, in1;
    for (size_t k = 0; k < switches.size(); ++k) {
        out1.insert(out1.end(), outputs[0][k].begin(), outputs[0][k].end());
        // The first input half is left out of the expected data, just as the first half of the
        // file is skipped below; the size check still counts it.
        if (k > 0) {
            in1.insert(in1.end(), switches[k].inputs[0].begin(), switches[k].inputs[0].end());
        }
    }
    EXPECT_EQ(f.dumps.Contents(kOut1), out1);
    const auto dumpedIn = f.dumps.Contents(kIn1);
    ASSERT_EQ(dumpedIn.size(), switches.size() * bytes);
    EXPECT_EQ(std::vector<uint8_t>(dumpedIn.begin() + bytes, dumpedIn.end()), in1);
    // Stop has already run, so stopping alone does not close the files.
    EXPECT_TRUE(f.dumps.IsOpen(kOut1));
    ASSERT_EQ(f.host->Dispose(), ASE_OK);
    for (const char* path : {kOut1, kOut2, kIn1, kIn2}) {
        EXPECT_FALSE(f.dumps.IsOpen(path)) << path;
    }
}

TEST(AsioHostPrefs, FilesThatCannotBeOpenedAreNotWritten) {
    AsioDriverFixture f;
    f.registry.Set(kKey, u"debugFlags", 3);
    f.dumps.refuse = true;
    f.MakeHost();
    ASSERT_TRUE(f.Ready(AsioDriverFixture::TwoByTwo(), 64));
    ASSERT_EQ(f.host->Start(), ASE_OK);
    // One full half of 64 frames, enough for a switch that would write to the files if they had
    // opened.
    f.device.Step(64);
    f.timer.Fire();
    EXPECT_EQ(f.host->Stop(), ASE_OK);
    EXPECT_TRUE(f.dumps.Paths().empty());
}

} // namespace
