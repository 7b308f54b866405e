// The demo's command line: values, the link between buffer and packets per quantum, the
// model choice, and a clear error for each bad option.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "demo/DemoOptions.h"
#include "demo/ModelChoice.h"

namespace {

// For command lines that must parse. EXPECT is used because ASSERT cannot return from a function
// with a result; after a failure the caller still gets the options as they stand.
demo::DemoOptions Parse(std::vector<std::string> args) {
    demo::DemoOptions o;
    std::string error;
    EXPECT_TRUE(demo::ParseDemoOptions(args, &o, &error)) << error;
    return o;
}

TEST(DemoOptions, DefaultsAreTheDefault24BitModelForThreeSeconds) {
    const demo::DemoOptions o = Parse({});
    // Null stands for no choice: RunDemo then looks up kDefaultProductId, whose sample size is
    // checked at the end of this test.
    EXPECT_EQ(o.model, nullptr);
    EXPECT_EQ(o.seconds, 3.0);
    // Zero packets and zero frames mean that neither option was given. RunDemo passes both on to
    // the session unchanged.
    EXPECT_EQ(o.packetsPerQuantum, 0);
    EXPECT_EQ(o.bufferFrames, 0u);
    EXPECT_EQ(o.outputFolder, "demo-output");
    EXPECT_EQ(o.capture, simm::CaptureSource::Sine);
    EXPECT_EQ(FindModelRecord(demo::kDefaultProductId)->bitDepth, 24u);
}

// Giving one option sets the other: "--ppq 6" brings 2048 frames and "--buffer 512" brings 4
// packets. The last case gives both, which is accepted because 3 and 256 belong together.
TEST(DemoOptions, BufferAndPacketsPerQuantumFollowEachOther) {
    struct Case {
        std::vector<std::string> args;
        int ppq;
        uint32_t buffer;
    } cases[] = {
        {{"--ppq", "1"}, 1, 64},
        {{"--ppq", "6"}, 6, 2048},
        {{"--buffer", "512"}, 4, 512},
        {{"--buffer", "64"}, 1, 64},
        {{"--ppq", "3", "--buffer", "256"}, 3, 256},
    };
    for (const Case& c : cases) {
        const demo::DemoOptions o = Parse(c.args);
        EXPECT_EQ(o.packetsPerQuantum, c.ppq) << c.args[0];
        EXPECT_EQ(o.bufferFrames, c.buffer) << c.args[0];
    }
}

TEST(DemoOptions, TheOtherValuesAreTaken) {
    // The lower-case id without a prefix must still find its record, and "--list" must not keep
    // the values before it from being stored.
    const demo::DemoOptions o = Parse(
        {"--model", "964e", "--seconds", "0.5", "--out", "x/y", "--capture", "counter", "--list"});
    ASSERT_NE(o.model, nullptr);
    EXPECT_EQ(o.model->productId, 0x964E);
    EXPECT_EQ(o.seconds, 0.5);
    EXPECT_EQ(o.outputFolder, "x/y");
    EXPECT_EQ(o.capture, simm::CaptureSource::Counter);
    EXPECT_TRUE(o.list);
}

// Near misses stand beside plain nonsense: 601 is just over the limit, "2s" starts as a number,
// and "nan" parses as one in many number readers. 0xA367 is a well-formed id that no record has,
// so its message differs from that for "banana".
TEST(DemoOptions, BadOptionsGetAnErrorNamingThemAndChangeNothing) {
    struct Case {
        std::vector<std::string> args;
        const char* error;
    } cases[] = {
        {{"--frobnicate"}, "unknown option '--frobnicate'"},
        {{"--seconds"}, "--seconds needs a value"},
        {{"--seconds", "0"}, "--seconds: '0' is not a number of seconds above 0 and at most 600"},
        {{"--seconds", "601"},
         "--seconds: '601' is not a number of seconds above 0 and at most 600"},
        {{"--seconds", "2s"}, "--seconds: '2s' is not a number of seconds above 0 and at most 600"},
        {{"--seconds", "nan"},
         "--seconds: 'nan' is not a number of seconds above 0 and at most 600"},
        {{"--ppq", "7"}, "--ppq: '7' is not a whole number from 1 to 6"},
        {{"--ppq", "1.5"}, "--ppq: '1.5' is not a whole number from 1 to 6"},
        {{"--buffer", "500"}, "--buffer: '500' is not one of 64, 128, 256, 512, 1024, 2048"},
        {{"--buffer", "4096"}, "--buffer: '4096' is not one of 64, 128, 256, 512, 1024, 2048"},
        {{"--ppq", "2", "--buffer", "512"},
         "--buffer 512 streams at 4 packets per quantum, not 2: give one of the two"},
        {{"--capture", "noise"}, "--capture: 'noise' is neither sine nor counter"},
        {{"--out", ""}, "--out: an empty folder name"},
        {{"--model", "0xA367"}, "--model: no model serves product id 0xA367 (see --list)"},
        {{"--model", "banana"},
         "--model: unknown model 'banana': give a product id such as 0xA361 or a group name (see "
         "--list)"},
        {{"--model", "0x1A361"},
         "--model: unknown model '0x1A361': give a product id such as 0xA361 or a group name (see "
         "--list)"},
    };
    for (const Case& c : cases) {
        demo::DemoOptions o;
        // 42 is neither the default of 3 nor a value in the cases, so finding it afterwards shows
        // that the failed parse did not store or reset the seconds.
        o.seconds = 42;
        std::string error;
        EXPECT_FALSE(demo::ParseDemoOptions(c.args, &o, &error)) << c.args[0];
        // The whole text is compared, so a change of wording in the parser or in ChooseModel must
        // be made here too.
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(o.seconds, 42);
    }
}

TEST(ModelChoice, ProductIdsAndGroupNamesInAnySpelling) {
    std::string error;
    for (const char* text : {"0xA368", "a368", "A368", "DeviceA368", "devicea368"})
        EXPECT_EQ(demo::ChooseModel(text, &error)->productId, 0xA368) << text;
    EXPECT_EQ(demo::ChooseModel("0x9653", &error)->productId, 0x9653);
    EXPECT_EQ(demo::ChooseModel("9653", &error)->productId, 0x9653);
    // C584 is not its group's name. It matches no group, is read as a hexadecimal id, and leads to
    // a record of group C581.
    EXPECT_EQ(demo::GroupName(*demo::ChooseModel("C584", &error)), "C581");
}

TEST(ModelChoice, TheListHasOneLinePerGroupWithEveryProductId) {
    const std::string list = demo::ModelList();
    ULONG count = 0;
    const ModelRecord* records = ModelRecords(&count);
    // Looks for each table id in the text, so an id lost while records are merged into group lines
    // would be noticed.
    for (ULONG k = 0; k < count; ++k) {
        char id[8];
        std::snprintf(id, sizeof id, "0x%04X", records[k].productId);
        EXPECT_NE(list.find(id), std::string::npos) << id;
    }
    // One heading and seven groups, each ended by a line break. A new group in the table changes
    // this number.
    EXPECT_EQ(std::count(list.begin(), list.end(), '\n'), 1 + 7);
    // The name is padded to five characters and followed by two spaces, hence three spaces after
    // A361.
    EXPECT_NE(list.find("A361   2 in 2 out  24-bit"), std::string::npos) << list;
}

} // namespace
