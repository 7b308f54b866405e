// The device level over PnP and power, on a scripted lower device.
#include <kx/KxAvStreamMessages.h>

#include "ksim/Faults.h"
#include "support/AvStreamFixture.h"

namespace {

using Kind = simm::LowerDeviceDouble::Kind;

struct StartCase {
    uint16_t productId;
    std::vector<std::u16string> factories;
    ULONG captureChannels[4];
    ULONG renderChannels[4];
    ULONG maximumRate;
};

const std::vector<std::u16string> kAudio = {u"GLOBAL", u"AudioRender"};
const std::vector<std::u16string> kAll = {u"GLOBAL", u"AudioRender", u"MidiCapture", u"MidiRender"};

const StartCase kStartCases[] = {
    {0xA359, kAudio, {20, 20, 2, 2}, {2, 2, 2, 2}, 96000},
    {0xA36D, kAll, {2, 2, 2, 2}, {2, 2, 2, 2}, 96000},
    {0xA467, kAudio, {2, 2, 2, 2}, {2, 2, 2, 2}, 48000},
    {0x9646, kAll, {8, 8, 2, 2}, {8, 8, 2, 2}, 96000},
    {0x964E, kAudio, {4, 4, 2, 2}, {4, 4, 2, 2}, 96000},
    {0x9647, kAll, {4, 4, 2, 2}, {4, 4, 2, 2}, 96000},
    {0x9541, kAudio, {0, 0, 0, 0}, {0, 0, 0, 0}, 96000},
    {0xA367, kAudio, {0, 0, 0, 0}, {0, 0, 0, 0}, 96000},
};

class StartByProduct : public AvStreamTest, public ::testing::WithParamInterface<StartCase> {};

TEST_P(StartByProduct, FactoriesAndTheirRanges) {
    const StartCase& c = GetParam();
    simm::AvStreamStack* s = OnDouble(c.productId);
    ASSERT_EQ(s->Start(), STATUS_SUCCESS);
    EXPECT_EQ(FactoryNames(*s), c.factories);
    auto factories = s->Factories();
    for (ULONG i = 0; i < 4; ++i) {
        EXPECT_EQ(Range(factories[0], i).MaximumChannels, c.captureChannels[i]) << i;
        EXPECT_EQ(Range(factories[1], i).MaximumChannels, c.renderChannels[i]) << i;
        EXPECT_EQ(Range(factories[0], i).MaximumSampleFrequency, c.maximumRate);
        EXPECT_EQ(Range(factories[1], i).MaximumSampleFrequency, c.maximumRate);
    }
    for (const auto& f : factories)
        EXPECT_EQ(f.createItemFlags, static_cast<ULONG>(KSCREATE_ITEM_FREEONSTOP));
}

INSTANTIATE_TEST_SUITE_P(ProductIds, StartByProduct, ::testing::ValuesIn(kStartCases),
                         [](const auto& info) {
                             char name[16];
                             snprintf(name, sizeof(name), "Pid%04X", info.param.productId);
                             return std::string(name);
                         });

TEST_F(AvStreamTest, TwoDevicesOfDifferentGroupsKeepTheirOwnRanges) {
    simm::AvStreamStack* twenty = OnDouble(0xA359);
    simm::AvStreamStack* capped = OnDouble(0xA467);
    ASSERT_EQ(twenty->Start(), STATUS_SUCCESS);
    ASSERT_EQ(capped->Start(), STATUS_SUCCESS);
    EXPECT_EQ(Range(twenty->Factories()[0], 0).MaximumChannels, 20u);
    EXPECT_EQ(Range(twenty->Factories()[0], 0).MaximumSampleFrequency, 96000u);
    EXPECT_EQ(Range(capped->Factories()[0], 0).MaximumChannels, 2u);
    EXPECT_EQ(Range(capped->Factories()[0], 0).MaximumSampleFrequency, 48000u);
}

TEST_F(AvStreamTest, StartStopRestartSleepWakeSurpriseRemoval) {
    simm::AvStreamStack* s = OnDouble(0xA359);
    ASSERT_EQ(s->Start(), STATUS_SUCCESS);
    KxAvstreamAudioDevice* record = Record(*s);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->productId, 0xA359u);
    EXPECT_NE(record->captureHeader, nullptr);
    const size_t factories = s->Factories().size();

    // A second start of a started device creates nothing and asks nothing.
    ASSERT_EQ(s->Start(), STATUS_SUCCESS);
    EXPECT_EQ(s->Factories().size(), factories);
    EXPECT_EQ(s->Double()->Received(AVSM_GET_PID), 1u);

    ASSERT_EQ(s->Stop(), STATUS_SUCCESS);
    EXPECT_TRUE(s->Factories().empty());
    EXPECT_EQ(record->captureHeader, nullptr);
    EXPECT_EQ(record->renderHeader, nullptr);
    ASSERT_EQ(s->Start(), STATUS_SUCCESS);
    EXPECT_EQ(s->Factories().size(), factories);
    EXPECT_EQ(s->Double()->Received(AVSM_GET_PID), 1u);
    EXPECT_EQ(record->captureHeader, nullptr); // forgotten for good

    EXPECT_EQ(s->Sleep(), STATUS_SUCCESS);
    EXPECT_EQ(s->KsDevice()->DevicePowerState, PowerDeviceD3);
    EXPECT_EQ(s->Wake(), STATUS_SUCCESS);
    EXPECT_EQ(s->KsDevice()->DevicePowerState, PowerDeviceD0);

    s->SurpriseRemove();
    EXPECT_EQ(record->present, 0);
    EXPECT_EQ(KxDeviceCount(), 1u); // the slot stays until the removal
    s->Remove();
    EXPECT_EQ(KxDeviceCount(), 0u);
}

TEST_F(AvStreamTest, EleventhAddFailsAndASlotFreedByRemovalIsTakenAgain) {
    for (int i = 0; i < 10; ++i) {
        NTSTATUS status;
        OnDouble(0xA361, &status);
        ASSERT_EQ(status, STATUS_SUCCESS) << i;
    }
    EXPECT_EQ(KxDeviceCount(), 10u);
    NTSTATUS status;
    OnDouble(0xA361, &status);
    EXPECT_EQ(status, STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(KxDeviceCount(), 10u);
    stacks.pop_back();
    stacks.front()->Remove();
    EXPECT_EQ(KxDeviceCount(), 9u);
    OnDouble(0xA361, &status);
    EXPECT_EQ(status, STATUS_SUCCESS);
    EXPECT_EQ(KxDeviceCount(), 10u);
}

TEST_F(AvStreamTest, TwentyCyclesLeaveTheTableEmpty) {
    for (int i = 0; i < 20; ++i) {
        simm::AvStreamStack* s = OnDouble(0x9646);
        ASSERT_EQ(s->Start(), STATUS_SUCCESS);
        if (i % 2)
            s->SurpriseRemove();
        s->Remove();
        stacks.clear();
    }
    EXPECT_EQ(KxDeviceCount(), 0u);
}

TEST_F(AvStreamTest, HeadersOfTheTwentyInGroupInTheDeviceDriversBuffer) {
    simm::AvStreamStack* s = OnDouble(0xA359);
    ASSERT_EQ(s->Start(), STATUS_SUCCESS);
    auto* capture = reinterpret_cast<AvStreamBufferHeader*>(s->Double()->Buffer());
    auto* render = reinterpret_cast<AvStreamBufferHeader*>(s->Double()->Buffer() + kAvStreamBufferSize / 2);
    EXPECT_EQ(capture->reservedOffset, 300u);
    EXPECT_EQ(capture->ringOffset, 33068u);
    EXPECT_EQ(capture->acknowledgement, 0u);
    EXPECT_EQ(render->captureChannels, 20u);
    EXPECT_EQ(render->channels, 2u);
    EXPECT_EQ(render->reservedOffset, 84u);
    EXPECT_EQ(render->ringOffset, 32852u);
    EXPECT_EQ(render->acknowledgement, 0u);
}

TEST_F(AvStreamTest, UnknownProductStartsWithTwoAudioFiltersAndWritesNoHeader) {
    simm::AvStreamStack* s = OnDouble(0xA367);
    ASSERT_EQ(s->Start(), STATUS_SUCCESS);
    EXPECT_EQ(FactoryNames(*s), kAudio);
    auto* capture = reinterpret_cast<AvStreamBufferHeader*>(s->Double()->Buffer());
    EXPECT_EQ(capture->magic, 0u);
    EXPECT_EQ(Record(*s)->captureHeader, nullptr);
}

TEST_F(AvStreamTest, ProductIdTimingOutGivesTwoAudioFiltersAfterFiveSeconds) {
    simm::AvStreamStack* s = OnDouble(0x9646);
    s->Double()->SetMessageAnswer(AVSM_GET_PID, simm::LowerDeviceDouble::Reply(Kind::UntilCancel));
    const int64_t before = ksim::SimClock::Now();
    ASSERT_EQ(s->Start(), STATUS_SUCCESS);
    EXPECT_EQ(ksim::SimClock::Now() - before, 5 * ksim::kSimTicksPerSecond);
    EXPECT_EQ(FactoryNames(*s), kAudio);
    EXPECT_EQ(Record(*s)->productId, 0u);
    EXPECT_EQ(s->Double()->Received(AVSM_GET_SHARED_BUFFER), 0u);
}

struct ShortReplyCase {
    uint32_t message;
    ULONG_PTR information;
};

class ShortReply : public AvStreamTest, public ::testing::WithParamInterface<ShortReplyCase> {};

TEST_P(ShortReply, LeavesTheFieldsUnset) {
    simm::AvStreamStack* s = OnDouble(0xA359);
    const ShortReplyCase& c = GetParam();
    // Rebuild the double's answer with the same bytes but a shorter reported length.
    simm::LowerDeviceDouble::Answer answer;
    answer.reply.assign(24, 0x11);
    answer.information = c.information;
    s->Double()->SetMessageAnswer(c.message, answer);
    ASSERT_EQ(s->Start(), STATUS_SUCCESS);
    KxAvstreamAudioDevice* record = Record(*s);
    if (c.message == AVSM_GET_PID) {
        EXPECT_EQ(record->productId, 0u);
    } else {
        EXPECT_EQ(record->productId, 0xA359u);
    }
    EXPECT_EQ(record->sharedBuffer, 0u);
    EXPECT_EQ(record->captureHeader, nullptr);
    EXPECT_EQ(reinterpret_cast<AvStreamBufferHeader*>(s->Double()->Buffer())->magic, 0u);
}

INSTANTIATE_TEST_SUITE_P(Replies, ShortReply,
                         ::testing::Values(ShortReplyCase{AVSM_GET_PID, 12},
                                           ShortReplyCase{AVSM_GET_PID, 15},
                                           ShortReplyCase{AVSM_GET_SHARED_BUFFER, 16},
                                           ShortReplyCase{AVSM_GET_SHARED_BUFFER, 23}));

TEST_F(AvStreamTest, SharedBufferWithoutAddressOrRoomIsNotUsed) {
    for (auto [address, size] : {std::pair<uint64_t, uint32_t>{0, kAvStreamBufferSize},
                                 std::pair<uint64_t, uint32_t>{1, 0x100000}}) {
        simm::AvStreamStack* s = OnDouble(0xA359);
        AvsmSharedBufferReply reply{};
        reply.header = MessageHeader{sizeof(reply), AVSM_GET_SHARED_BUFFER, 0};
        reply.size = size;
        reply.address = address ? reinterpret_cast<uintptr_t>(s->Double()->Buffer()) : 0;
        simm::LowerDeviceDouble::Answer answer;
        answer.reply.resize(sizeof(reply));
        memcpy(answer.reply.data(), &reply, sizeof(reply));
        s->Double()->SetMessageAnswer(AVSM_GET_SHARED_BUFFER, answer);
        ASSERT_EQ(s->Start(), STATUS_SUCCESS);
        EXPECT_EQ(Record(*s)->sharedBuffer, 0u);
        EXPECT_EQ(Record(*s)->captureHeader, nullptr);
        EXPECT_EQ(reinterpret_cast<AvStreamBufferHeader*>(s->Double()->Buffer())->magic, 0u);
    }
}

} // namespace
