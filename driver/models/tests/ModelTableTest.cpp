// The product-id table against the models' description: every served id, each class's
// values, and the ids no model serves.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "ModelRecord.h"

namespace {

// One class as its description gives it.
struct ClassText {
    // Compared as text with what ModelClassName returns; the string "DeviceA361" also decides the
    // packsFramesWhenEmpty expectation, so renaming a row changes that check too.
    const char* name;
    std::vector<uint16_t> ids;
    ULONG inputChannels, outputChannels, bitDepth, busBytes;
    LONG packetsPerQuantum;
    SampleRateControl rateControl;
    // Compared only for ClockRead and ClockSetAndRead rows; the 0 in other rows is a filler that
    // no test reads.
    UCHAR clockInterface;
    UCHAR interfaceCount, midiOnlyInterfaces;
    StreamingSelection streaming;
    UCHAR streamingA, streamingB;
    EndpointSearch search;
    UCHAR searchFirst, searchSecond;
    bool feedbackEndpoint, feedbackRequests, interfaceNumbers;
    // Non-zero lengths in the record's own order, since the vectors are compared element by
    // element.
    std::vector<USHORT> accepted;
    // Bytes per packet at full and at high speed. DeviceA361: 4 bytes x 48 frames x 2 channels =
    // 384, and an eighth of that, 48, per microframe.
    ULONG defaultOutFull, defaultOutHigh;
    ULONG ringFull, ringHigh;
    bool onePacketPerFrame;
    ULONG idleTransfersFixed; // 0: the root's rule
    ULONG workerTimeout;
    bool savesAfterStop, defeatsReposition;
    ULONG midiRing;
    ULONG rateTerms[3];
    float extraLatency;
    ULONG bufferBytes;
    bool dashboard;
    LONG outputLevel;
};

using SRC = SampleRateControl;
using SS = StreamingSelection;
using ES = EndpointSearch;

// One class a row, in the order of the fields above.
// clang-format off
const std::vector<ClassText>& Classes() {
    // Rows are filled by position, so a field added to ClassText needs its value at the same place
    // in every row. The vector is built on the first call and then shared, which keeps the indexes
    // in ServedId valid for the test bodies.
    static const std::vector<ClassText> classes = {
        {"DeviceA361", {0xA361, 0xA362, 0xA363, 0xA364, 0xA365, 0xA366}, 2, 2, 24, 4, 2,
         SRC::None, 0, 5, 0, SS::ByConfiguration, 3, 4, ES::ByInterfaceNumber, 3, 4, false,
         false, false, {40, 48}, 384, 48, 28, 196, false, 0, 10, false, false, 0, {7, 23, 10},
         0.0f, 3552, true, 0},
        {"Device964E", {0x964E, 0x964F, 0x9651}, 4, 4, 24, 4, 2, SRC::ClockSetAndRead, 0, 3, 0,
         SS::ByInterfaceIndexes, 2, 1, ES::ByInterfaceNumber, 1, 2, true, true, false,
         {752, 768, 784}, 768, 768, 28, 28, true, 4, 5, true, true, 0, {4, 23, 10}, 0.0f, 3120,
         false, 0},
        {"Device9656", {0x9656, 0x9657, 0xA374}, 4, 4, 24, 4, 2, SRC::ClockRead, 0, 3, 0,
         SS::ByInterfaceIndexes, 2, 1, ES::ByInterfaceNumber, 1, 2, true, false, false,
         {752, 768, 784}, 768, 768, 28, 28, true, 4, 5, true, true, 0, {4, 23, 10}, 262.0f,
         3120, false, 0},
        {"Device9646", {0x9646, 0x9648, 0x9649, 0x964A, 0x9653}, 8, 8, 24, 4, 2, SRC::ClockRead,
         1, 4, 0, SS::ByInterfaceIndexes, 2, 1, ES::ByInterfaceNumber, 2, 3, false, false, false,
         {160, 192, 224}, 1536, 192, 28, 196, false, 0, 5, true, true, 2048, {4, 23, 10}, 0.0f,
         3552, true, 0},
        {"Device9647", {0x9647, 0x964B}, 4, 4, 24, 4, 2, SRC::ClockRead, 1, 4, 0,
         SS::ByInterfaceIndexes, 2, 1, ES::ByInterfaceNumber, 2, 3, false, false, false,
         {80, 96, 112}, 768, 96, 28, 196, false, 0, 5, true, true, 2048, {4, 23, 10}, 0.0f, 3552,
         true, 0},
        {"DeviceA368",
         {0xA368, 0xA369, 0xA36A, 0xA36B, 0xA36C, 0xA36D, 0xA36E, 0xA36F, 0xA370},
         2, 2, 16, 2, 1, SRC::EndpointAtStart, 0, 5, 2, SS::ByInterfaceIndexes, 3, 4,
         ES::ByInterfaceNumbers, 3, 4, true, false, true, {188, 192, 196}, 192, 24, 28, 196,
         false, 0, 5, true, true, 1024, {0, 0, 0}, 0.0f, 6264, true, 0},
        {"DeviceC581", {0xC581, 0xC582, 0xC583, 0xC584}, 2, 2, 16, 2, 1, SRC::EndpointAtStart, 0,
         5, 2, SS::ByInterfaceIndexes, 3, 4, ES::ByInterfaceNumbers, 3, 4, true, false, true,
         {188, 192, 196}, 192, 24, 28, 196, false, 0, 5, true, true, 1024, {0, 0, 0}, 0.0f, 1176,
         true, -900000},
    };
    return classes;
}
// clang-format on

struct ServedId {
    uint16_t id;
    // Position of the id's row in Classes(), so a test parameter stays small and the row is looked
    // up when the test runs.
    size_t classIndex;
};

// Flattens the rows into one entry per id, in row order. Duplicates are kept here;
// NoOtherIdIsServed notices them because its set would then hold fewer than 32 ids.
std::vector<ServedId> ServedIds() {
    std::vector<ServedId> ids;
    for (size_t c = 0; c < Classes().size(); ++c)
        for (uint16_t id : Classes()[c].ids)
            ids.push_back({id, c});
    return ids;
}

// Four upper-case digits with leading zeros, so 0 gives "0000". A 16-bit id never needs more than
// four digits plus the terminator, which fits the 8 bytes.
std::string Hex(uint16_t id) {
    char text[8];
    snprintf(text, sizeof text, "%04X", id);
    return text;
}

class EveryServedId : public ::testing::TestWithParam<ServedId> {};

// Runs once per served id, so ids that share a row must all have records with the same values
// apart from productId.
TEST_P(EveryServedId, HasTheRecordOfItsClass) {
    const ClassText& c = Classes()[GetParam().classIndex];
    const ModelRecord* r = FindModelRecord(GetParam().id);
    // ASSERT rather than EXPECT: the test has to end here on a null record, because every check
    // below dereferences it.
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->productId, GetParam().id);
    EXPECT_STREQ(ModelClassName(r->modelClass), c.name);

    EXPECT_EQ(r->inputChannels, c.inputChannels);
    EXPECT_EQ(r->outputChannels, c.outputChannels);
    EXPECT_EQ(r->bitDepth, c.bitDepth);
    EXPECT_EQ(r->busBytesPerSample, c.busBytes);
    EXPECT_EQ(r->deviceRate, 48000.0f);
    EXPECT_EQ(r->packetsPerQuantum, c.packetsPerQuantum);
    EXPECT_EQ(r->outputLevel, c.outputLevel);

    EXPECT_EQ(r->rateControl, c.rateControl);
    // The clock fields matter only to classes whose rate goes through a clock; for None and
    // EndpointAtStart their contents are left unchecked.
    if (c.rateControl == SRC::ClockRead || c.rateControl == SRC::ClockSetAndRead) {
        EXPECT_EQ(r->clockId, 0x10);
        EXPECT_EQ(r->clockInterface, c.clockInterface);
    }
    EXPECT_EQ(r->interfaceCount, c.interfaceCount);
    EXPECT_EQ(r->midiOnlyInterfaceCount, c.midiOnlyInterfaces);
    EXPECT_EQ(r->streamingSelection, c.streaming);
    EXPECT_EQ(r->streamingInterfaces[0], c.streamingA);
    EXPECT_EQ(r->streamingInterfaces[1], c.streamingB);
    // This setting and searchSetting are 1 for every class, so they have no column in ClassText.
    EXPECT_EQ(r->streamingSetting, 1);
    EXPECT_EQ(r->endpointSearch, c.search);
    EXPECT_EQ(r->searchInterfaces[0], c.searchFirst);
    EXPECT_EQ(r->searchInterfaces[1], c.searchSecond);
    EXPECT_EQ(r->searchSetting, 1);
    EXPECT_EQ(r->feedbackEndpoint, c.feedbackEndpoint);
    EXPECT_EQ(r->feedbackRequests, c.feedbackRequests);
    EXPECT_EQ(r->interfaceNumbers, c.interfaceNumbers);

    // Zero entries are unused slots and are dropped before comparing: DeviceA361 accepts two
    // lengths, 40 and 48 (5 and 6 frames of 8 bytes), while the other classes accept three.
    std::vector<USHORT> accepted;
    for (USHORT length : r->acceptedInLengths)
        if (length != 0)
            accepted.push_back(length);
    EXPECT_EQ(accepted, c.accepted);
    EXPECT_EQ(r->defaultOutLength[kFullSpeed], c.defaultOutFull);
    EXPECT_EQ(r->defaultOutLength[kHighSpeed], c.defaultOutHigh);
    EXPECT_EQ(r->packetLengthRingBytes[kFullSpeed], c.ringFull);
    EXPECT_EQ(r->packetLengthRingBytes[kHighSpeed], c.ringHigh);
    EXPECT_EQ(r->onePacketPerFrame, c.onePacketPerFrame);
    EXPECT_EQ(r->idleTransfersFixed, c.idleTransfersFixed);

    EXPECT_EQ(r->workerTimeoutSeconds, c.workerTimeout);
    EXPECT_EQ(r->savesParametersAfterStop, c.savesAfterStop);
    EXPECT_EQ(r->defeats2ChannelReposition, c.defeatsReposition);
    EXPECT_EQ(r->midiRingBytes, c.midiRing);
    for (int band = 0; band < 3; ++band)
        EXPECT_EQ(r->latencyRateTerms[band], c.rateTerms[band]) << "band " << band;
    // Exact float comparison is fine here, as 0 and 262 are both represented exactly.
    EXPECT_EQ(r->latencyExtraFrames, c.extraLatency);
    EXPECT_EQ(r->channelBufferBytes, c.bufferBytes);
    EXPECT_EQ(r->dashboardEntries, c.dashboard);
    // Expected true for DeviceA361 alone; a further class that packs this way needs this condition
    // changed, not a new table value.
    EXPECT_EQ(r->packsFramesWhenEmpty, std::string(c.name) == "DeviceA361");
}

INSTANTIATE_TEST_SUITE_P(ProductIds, EveryServedId, ::testing::ValuesIn(ServedIds()),
                         [](const ::testing::TestParamInfo<ServedId>& info) {
                             // Names each case by its id, for example A361. GoogleTest requires
                             // these names to be unique, and plain hex digits are valid in them.
                             return Hex(info.param.id);
                         });

TEST(ModelTable, NoOtherIdIsServed) {
    std::set<uint16_t> served;
    for (const ServedId& s : ServedIds())
        served.insert(s.id);
    // 6 + 3 + 3 + 5 + 2 + 9 + 4 ids over the seven rows. An id listed in two rows would make the
    // set smaller; adding a model means raising this number and the count below.
    ASSERT_EQ(served.size(), 32u);
    // The counter is 32 bits wide because a 16-bit one would wrap from 0xFFFF to 0 and the loop
    // would never end.
    for (uint32_t id = 0; id <= 0xFFFF; ++id) {
        const bool found = FindModelRecord(static_cast<USHORT>(id)) != nullptr;
        // Checks both directions: a listed id without a record fails, and so does a record for an
        // unlisted id.
        EXPECT_EQ(found, served.count(static_cast<uint16_t>(id)) == 1)
            << Hex(static_cast<uint16_t>(id));
    }
    // The lookup loop cannot see a second record for an id already served, so the table's length
    // is checked as well.
    ULONG count = 0;
    ModelRecords(&count);
    EXPECT_EQ(count, 32u);
}

TEST(ModelTable, NeighboursOfTheServedRangesAreNotServed) {
    // 0xA367 lies between two groups; 0xA374 belongs to the 9656 group, not to its
    // neighbours' ranges.
    for (uint16_t id : {0xA367, 0xA371, 0xA373, 0xA375, 0x9645, 0x964C, 0x9650, 0x9652, 0x9654,
                        0x9655, 0x9658, 0xC580, 0xC585, 0x0000, 0xFFFF})
        EXPECT_EQ(FindModelRecord(id), nullptr) << Hex(id);
    EXPECT_EQ(FindModelRecord(0xA374)->modelClass, ModelClass::Device9656);
    // 0xA366 and 0xA368 are the ids on either side of the unserved 0xA367, and they belong to
    // different classes.
    EXPECT_EQ(FindModelRecord(0xA366)->modelClass, ModelClass::DeviceA361);
    EXPECT_EQ(FindModelRecord(0xA368)->modelClass, ModelClass::DeviceA368);
}

TEST(ModelTable, ClassNames) {
    EXPECT_STREQ(ModelClassName(ModelClass::DeviceA361), "DeviceA361");
    EXPECT_STREQ(ModelClassName(ModelClass::DeviceC581), "DeviceC581");
    // A value without a name must give an empty string, not null; EXPECT_STREQ tells the two
    // apart.
    EXPECT_STREQ(ModelClassName(static_cast<ModelClass>(7)), "");
}

} // namespace
