// The audio filters as the system's audio stack sees them: node properties with their
// cache and the channel-parameter requests they send, basic support, instance counts and
// the data intersection through the class driver.
#include <kx/KxInternalRequests.h>
#include <kx/KxIoctl.h>

#include <string>

#include "filters/AudioFilter.h"
#include "ksim/KsHost.h"
#include "support/AudioFormats.h"
#include "support/AvStreamFixture.h"

namespace {

// The mute and volume nodes as the filters number them. The ids are not interchangeable: a volume
// request sent to node 1 ends in STATUS_NOT_FOUND, so a change in the filters' node order has to
// be followed here.
constexpr ULONG kMuteNode = 1;
constexpr ULONG kVolumeNode = 2;

// The four bytes of a LONG as they lie in memory, used as the value buffer of a property set: on a
// little-endian machine -65536 becomes 00 00 FF FF. The full width matters, since a two-byte
// volume is refused as too small.
std::vector<uint8_t> Long(LONG v) {
    std::vector<uint8_t> out(sizeof(v));
    memcpy(out.data(), &v, sizeof(v));
    return out;
}

class AudioFilterTest : public AvStreamTest {
protected:
    // A started stack for the product whose double answers the channel parameters.
    simm::AvStreamStack* Started(uint16_t productId, LONG level = -65536, UCHAR mute = 1) {
        simm::AvStreamStack* s = OnDouble(productId);
        ChannelParameters reply{};
        reply.mute = mute;
        reply.level = level;
        std::vector<uint8_t> bytes(sizeof(reply));
        memcpy(bytes.data(), &reply, sizeof(reply));
        using D = simm::LowerDeviceDouble;
        // One fixed reply serves this code, whichever channel is asked for and whether mute or
        // level is wanted, so it carries both fields and a render filter ends up with equal values
        // in its channels. Without a successful reply the render filter does not open at all.
        s->Double()->SetCodeAnswer(KX_INTERNAL_IOCTL_AVSTREAM_AUDIO_RENDER_GET_CHANNEL_PARAMETERS,
                                   D::Reply(D::Kind::Immediate, STATUS_SUCCESS, bytes));
        for (ULONG code : {KX_INTERNAL_IOCTL_AVSTREAM_AUDIO_RENDER_SET_CHANNEL_PARAMETERS,
                           KX_INTERNAL_IOCTL_AVSTREAM_AUDIO_CAPTURE_SET_CHANNEL_PARAMETERS})
            s->Double()->SetCodeAnswer(code, D::Reply(D::Kind::Immediate, STATUS_SUCCESS));
        // EXPECT, not ASSERT: googletest's fatal assertions need a function that returns void.
        // After a failed start the failure is recorded and the caller still gets the stack.
        EXPECT_EQ(s->Start(), STATUS_SUCCESS);
        return s;
    }
    static AudioFilterContext* Context(ksim::SimWdmFile& filter) {
        // Goes from the client's file to the driver's own filter context, so a test can compare
        // the cache itself with what a property get returns. The cast is unchecked: pass only a
        // file opened on one of the audio filters, not a pin.
        return static_cast<AudioFilterContext*>(ksim::SimKs::FilterOf(filter)->Context);
    }
    static ChannelParameters LastSet(simm::AvStreamStack* s, bool render) {
        // Render and capture sets travel under different codes, so the direction picks the request
        // to look at. Ask only after a set has been received, as NodeSet does by asserting the
        // count first.
        return avtest::As<ChannelParameters>(
            s->Double()->LastInput(render ? KX_INTERNAL_IOCTL_AVSTREAM_AUDIO_RENDER_SET_CHANNEL_PARAMETERS
                                          : KX_INTERNAL_IOCTL_AVSTREAM_AUDIO_CAPTURE_SET_CHANNEL_PARAMETERS));
    }
};

TEST_F(AudioFilterTest, RenderFilterReadsEveryChannelAndAnswersGetsFromItsCache) {
    simm::AvStreamStack* s = Started(0x9646, -65536, 1);
    ksim::SimAudioClient os(s->Stack());
    auto filter = os.OpenFilter(u"AudioRender");
    ASSERT_NE(filter, nullptr);
    AudioFilterContext* context = Context(*filter);
    EXPECT_EQ(context->channelCount, 8);
    // Mute, then level, per channel.
    EXPECT_EQ(s->Double()->Received(KX_INTERNAL_IOCTL_AVSTREAM_AUDIO_RENDER_GET_CHANNEL_PARAMETERS), 16u);
    for (LONG c = 0; c < 8; ++c) {
        std::vector<uint8_t> value(4);
        ksim::IoResult r = ksim::SimAudioClient::Node(*filter, kVolumeNode, KSPROPERTY_AUDIO_VOLUMELEVEL,
                                                      KSPROPERTY_TYPE_GET, c, value);
        ASSERT_EQ(r.status, STATUS_SUCCESS);
        EXPECT_EQ(r.information, 4u);
        EXPECT_EQ(avtest::As<LONG>(r.output), -65536);
        r = ksim::SimAudioClient::Node(*filter, kMuteNode, KSPROPERTY_AUDIO_MUTE, KSPROPERTY_TYPE_GET, c, value);
        EXPECT_EQ(avtest::As<LONG>(r.output), 1);
    }
    // Gets send nothing.
    EXPECT_EQ(s->Double()->Received(KX_INTERNAL_IOCTL_AVSTREAM_AUDIO_RENDER_SET_CHANNEL_PARAMETERS), 0u);
    auto capture = os.OpenFilter(u"GLOBAL");
    ASSERT_NE(capture, nullptr);
    EXPECT_EQ(Context(*capture)->channelCount, 8);
    // Still the 16 reads of the render filter's open, 8 channels times mute and level: neither the
    // 16 gets in the loop nor the capture filter's open has added one.
    EXPECT_EQ(s->Double()->Received(KX_INTERNAL_IOCTL_AVSTREAM_AUDIO_RENDER_GET_CHANNEL_PARAMETERS), 16u);
}

TEST_F(AudioFilterTest, RenderFilterFailsWhenTheLastLevelCannotBeRead) {
    // OnDouble instead of Started leaves the channel-parameter read without a scripted answer. The
    // open then fails with the status of the read, so a client gets no filter rather than one
    // whose cache was never filled.
    simm::AvStreamStack* s = OnDouble(0xA361);
    // The device start has to succeed without those answers: the channels are read when a render
    // filter is opened, not when the device starts.
    ASSERT_EQ(s->Start(), STATUS_SUCCESS);
    ksim::SimAudioClient os(s->Stack());
    NTSTATUS status;
    EXPECT_EQ(os.OpenFilter(u"AudioRender", &status), nullptr);
    EXPECT_EQ(status, STATUS_INVALID_DEVICE_REQUEST);
    // A capture filter reads nothing.
    EXPECT_NE(os.OpenFilter(u"GLOBAL", &status), nullptr);
}

struct NodeSetCase {
    const char* name;
    bool render;
    ULONG node;
    LONG channel;
    // As the client sends it: for the volume node in steps of 1/65536 dB, so 327680 is +5 dB and
    // -65536 is -1 dB; for the mute node a plain number.
    LONG value;
    NTSTATUS expected;
    LONG cached;     // of the channels set
    LONG sentLevel;  // in the request (levels)
};

// The product used has two channels, which makes channel 2 the first one refused; -1 means all
// channels, while -2 is an error. Render levels are limited at both ends: above 0 becomes 0, and
// -2000000 or less becomes kRenderVolumeSilence, while -1999999 passes unchanged. Capture levels
// are stored and sent as given. For mute only 1 counts as muted: 7 is stored as 0.
const NodeSetCase kNodeSets[] = {
    {"RenderPlusFiveDb", true, kVolumeNode, 0, 327680, STATUS_SUCCESS, 0, 0},
    {"RenderAtMinimum", true, kVolumeNode, 1, -2000000, STATUS_SUCCESS, kRenderVolumeSilence, kRenderVolumeSilence},
    {"RenderBelowMinimum", true, kVolumeNode, 1, -3000000, STATUS_SUCCESS, kRenderVolumeSilence,
     kRenderVolumeSilence},
    {"RenderJustAboveMinimum", true, kVolumeNode, 0, -1999999, STATUS_SUCCESS, -1999999, -1999999},
    {"CaptureUnclamped", false, kVolumeNode, 0, 327680, STATUS_SUCCESS, 327680, 327680},
    {"CaptureVeryLow", false, kVolumeNode, 1, -3000000, STATUS_SUCCESS, -3000000, -3000000},
    {"RenderAllChannels", true, kVolumeNode, -1, -65536, STATUS_SUCCESS, -65536, -65536},
    {"ChannelBeyondCount", true, kVolumeNode, 2, 0, STATUS_INVALID_PARAMETER, 0, 0},
    {"NegativeChannel", false, kVolumeNode, -2, 0, STATUS_INVALID_PARAMETER, 0, 0},
    {"MuteOne", true, kMuteNode, 1, 1, STATUS_SUCCESS, 1, 0},
    {"MuteOtherValueUnmutes", false, kMuteNode, 0, 7, STATUS_SUCCESS, 0, 0},
    {"MuteAllChannels", false, kMuteNode, -1, 1, STATUS_SUCCESS, 1, 0},
};

class NodeSet : public AudioFilterTest, public ::testing::WithParamInterface<NodeSetCase> {};

TEST_P(NodeSet, CachesAndSends) {
    const NodeSetCase& c = GetParam();
    // Starts from level 0 and no mute, so an entry that the set should have left alone can be told
    // from a changed one by being nonzero.
    simm::AvStreamStack* s = Started(0xA361, 0, 0);
    ksim::SimAudioClient os(s->Stack());
    auto filter = os.OpenFilter(c.render ? u"AudioRender" : u"GLOBAL");
    ASSERT_NE(filter, nullptr);
    const bool mute = c.node == kMuteNode;
    std::vector<uint8_t> value = Long(c.value);
    ksim::IoResult r = ksim::SimAudioClient::Node(*filter, c.node, mute ? KSPROPERTY_AUDIO_MUTE : KSPROPERTY_AUDIO_VOLUMELEVEL,
                                                  KSPROPERTY_TYPE_SET, c.channel, value);
    EXPECT_EQ(r.status, c.expected);
    AudioFilterContext* context = Context(*filter);
    const size_t sets = s->Double()->Received(c.render ? KX_INTERNAL_IOCTL_AVSTREAM_AUDIO_RENDER_SET_CHANNEL_PARAMETERS
                                                       : KX_INTERNAL_IOCTL_AVSTREAM_AUDIO_CAPTURE_SET_CHANNEL_PARAMETERS);
    // A refused channel must leave no trace: the check comes before the cache is written and
    // before anything is sent, so the device and the cache cannot drift apart.
    if (c.expected != STATUS_SUCCESS) {
        EXPECT_EQ(sets, 0u);
        for (const auto& e : context->channelCache)
            EXPECT_EQ(e.level, 0);
        return;
    }
    // One request even for channel -1, which is passed down as -1 and not spread over one request
    // per channel.
    ASSERT_EQ(sets, 1u);
    const ChannelParameters sent = LastSet(s, c.render);
    EXPECT_EQ(sent.channel, c.channel);
    // The request has room for both mute and level, and valid names the one that was set. With
    // both flags up, a volume change would also carry a mute value that the client did not touch.
    EXPECT_EQ(sent.valid, mute ? kChannelMuteValid : kChannelLevelValid);
    if (mute)
        EXPECT_EQ(sent.mute, c.cached);
    else
        EXPECT_EQ(sent.level, c.sentLevel);
    // Channel -1 sets all 20 entries, also those above the filter's channels.
    for (LONG ch = 0; ch < LONG(kFilterChannelCacheSize); ++ch) {
        // For channel 1 only entry 1 may differ from the starting 0; for -1 the expected value has
        // to be in each of the entries.
        const bool set = c.channel == -1 || ch == c.channel;
        const LONG cached = mute ? context->channelCache[ch].mute : context->channelCache[ch].level;
        EXPECT_EQ(cached, set ? c.cached : 0) << "channel " << ch;
    }
    // With channel -1 there is no single channel to read back, and the loop has already checked
    // its entries. For the others the get must return the limited value, not the one sent: 0 after
    // a set of 327680 on render.
    if (c.channel >= 0) {
        std::vector<uint8_t> back(4);
        r = ksim::SimAudioClient::Node(*filter, c.node, mute ? KSPROPERTY_AUDIO_MUTE : KSPROPERTY_AUDIO_VOLUMELEVEL,
                                       KSPROPERTY_TYPE_GET, c.channel, back);
        EXPECT_EQ(avtest::As<LONG>(r.output), c.cached);
    }
}

// The case name becomes part of the test name, so names in the table must be unique and hold only
// letters, digits and underscores; googletest rejects others.
INSTANTIATE_TEST_SUITE_P(Nodes, NodeSet, ::testing::ValuesIn(kNodeSets),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AudioFilterTest, NodeRequestsWithShortValuesOrBadNodesAreRefused) {
    simm::AvStreamStack* s = Started(0xA361);
    ksim::SimAudioClient os(s->Stack());
    auto filter = os.OpenFilter(u"AudioRender");
    ASSERT_NE(filter, nullptr);
    std::vector<uint8_t> none;
    // An empty buffer on a get is a size query and ends in the warning STATUS_BUFFER_OVERFLOW,
    // while a set with too few bytes is the error STATUS_BUFFER_TOO_SMALL. Clients tell the two
    // apart, so the codes must not be merged.
    EXPECT_EQ(ksim::SimAudioClient::Node(*filter, kVolumeNode, KSPROPERTY_AUDIO_VOLUMELEVEL, KSPROPERTY_TYPE_GET,
                                         0, none).status,
              STATUS_BUFFER_OVERFLOW);
    std::vector<uint8_t> two(2);
    EXPECT_EQ(ksim::SimAudioClient::Node(*filter, kVolumeNode, KSPROPERTY_AUDIO_VOLUMELEVEL, KSPROPERTY_TYPE_SET,
                                         0, two).status,
              STATUS_BUFFER_TOO_SMALL);
    std::vector<uint8_t> four(4);
    // The status tells how far the lookup came: node 0 does not offer the property set, node 7 is
    // not accepted as a node, and the mute node knows the set but not the volume property in it.
    EXPECT_EQ(ksim::SimAudioClient::Node(*filter, 0, KSPROPERTY_AUDIO_VOLUMELEVEL, KSPROPERTY_TYPE_GET, 0, four).status,
              STATUS_PROPSET_NOT_FOUND);
    EXPECT_EQ(ksim::SimAudioClient::Node(*filter, 7, KSPROPERTY_AUDIO_VOLUMELEVEL, KSPROPERTY_TYPE_GET, 0, four).status,
              STATUS_INVALID_DEVICE_REQUEST);
    EXPECT_EQ(ksim::SimAudioClient::Node(*filter, kMuteNode, KSPROPERTY_AUDIO_VOLUMELEVEL, KSPROPERTY_TYPE_GET, 0,
                                         four).status,
              STATUS_NOT_FOUND);
}

struct BasicSupportCase {
    const char* name;
    ULONG productId;
    ULONG node;
    size_t length;
    NTSTATUS expected;
    ULONG information;
};

// The reply grows in three stages, and a buffer gets the largest stage that fits: 4 bytes of
// access flags, the 40-byte description, or the whole of 40 + 16 bytes of headers plus 16 for each
// channel. Stereo needs 56 + 32 = 88 bytes, so 87 still yields only 40, and 39 yields only 4.
// Eight channels need 184, four 120 and one 72. Below 4 bytes nothing is returned.
const BasicSupportCase kBasicSupport[] = {
    {"TooShort", 0xA361, kVolumeNode, 3, STATUS_INVALID_PARAMETER, 0},
    {"AccessOnly", 0xA361, kVolumeNode, 4, STATUS_SUCCESS, 4},
    {"AccessBelowDescription", 0xA361, kMuteNode, 39, STATUS_SUCCESS, 4},
    {"Description", 0xA361, kVolumeNode, 40, STATUS_SUCCESS, 40},
    {"DescriptionShortOfMembers", 0xA361, kVolumeNode, 56 + 16 * 2 - 1, STATUS_SUCCESS, 40},
    {"StereoVolume", 0xA361, kVolumeNode, 56 + 16 * 2, STATUS_SUCCESS, 56 + 16 * 2},
    {"StereoMute", 0xA361, kMuteNode, 56 + 16 * 2, STATUS_SUCCESS, 56 + 16 * 2},
    {"EightChannelVolume", 0x9646, kVolumeNode, 56 + 16 * 8, STATUS_SUCCESS, 56 + 16 * 8},
    {"FourChannelMute", 0x9647, kMuteNode, 200, STATUS_SUCCESS, 56 + 16 * 4},
    {"TwentyInRenderIsStereo", 0xA359, kVolumeNode, 200, STATUS_SUCCESS, 56 + 16 * 2},
    {"MonoId", 0x9541, kVolumeNode, 200, STATUS_SUCCESS, 56 + 16 * 1},
};

class BasicSupport : public AudioFilterTest, public ::testing::WithParamInterface<BasicSupportCase> {};

TEST_P(BasicSupport, ByOutputSize) {
    const BasicSupportCase& c = GetParam();
    simm::AvStreamStack* s = Started(static_cast<uint16_t>(c.productId));
    ksim::SimAudioClient os(s->Stack());
    auto filter = os.OpenFilter(u"AudioRender");
    ASSERT_NE(filter, nullptr);
    std::vector<uint8_t> data(c.length);
    const bool mute = c.node == kMuteNode;
    ksim::IoResult r = ksim::SimAudioClient::Node(*filter, c.node, mute ? KSPROPERTY_AUDIO_MUTE : KSPROPERTY_AUDIO_VOLUMELEVEL,
                                                  KSPROPERTY_TYPE_BASICSUPPORT, 0, data);
    ASSERT_EQ(r.status, c.expected);
    EXPECT_EQ(r.information, c.information);
    if (c.expected != STATUS_SUCCESS)
        return;
    EXPECT_EQ(avtest::As<ULONG>(r.output), 0x203u);
    if (c.information < 40)
        return;
    // The number of stepping entries behind the two headers: an 88-byte reply gives (88 - 56) / 16
    // = 2. It is used only after the check for a 40-byte reply, which has no entries.
    const ULONG channels = (c.information - 56) / 16;
    auto d = avtest::As<KSPROPERTY_DESCRIPTION>(r.output);
    // Already announced in the 40-byte reply, although the member list itself is not there: the
    // description tells the client that a larger buffer would bring more.
    EXPECT_EQ(d.MembersListCount, 1u);
    EXPECT_EQ(d.PropTypeSet.Id, ULONG(VT_I4));
    EXPECT_EQ(memcmp(&d.PropTypeSet.Set, &KSPROPTYPESETID_General, sizeof(GUID)), 0);
    if (c.information == 40)
        return;
    EXPECT_EQ(d.DescriptionSize, c.information);
    auto m = avtest::As<KSPROPERTY_MEMBERSHEADER>(r.output, 40);
    EXPECT_EQ(m.MembersFlags, ULONG(KSPROPERTY_MEMBER_STEPPEDRANGES));
    EXPECT_EQ(m.MembersSize, 16u);
    EXPECT_EQ(m.MembersCount, channels);
    EXPECT_EQ(m.Flags, ULONG(KSPROPERTY_MEMBER_FLAG_BASICSUPPORT_MULTICHANNEL));
    for (ULONG ch = 0; ch < channels; ++ch) {
        // Entry by channel, behind the 40-byte description and the 16-byte members header: channel
        // 0 at 56, channel 1 at 72. The volume bounds are the limits that a render set is held to,
        // so what is advertised and what is enforced must change together.
        auto step = avtest::As<KSPROPERTY_STEPPING_LONG>(r.output, 56 + 16 * ch);
        EXPECT_EQ(step.SteppingDelta, 1u);
        EXPECT_EQ(step.Bounds.SignedMinimum, mute ? 0 : -2000000);
        EXPECT_EQ(step.Bounds.SignedMaximum, mute ? 1 : 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Nodes, BasicSupport, ::testing::ValuesIn(kBasicSupport),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(AudioFilterTest, GlobalInstanceCountsAnswerPerPinId) {
    simm::AvStreamStack* s = Started(0xA361);
    ksim::SimAudioClient os(s->Stack());
    auto filter = os.OpenFilter(u"GLOBAL");
    ASSERT_NE(filter, nullptr);
    KSP_PIN pin{};
    struct Case {
        ULONG pinId;
        size_t length;
        NTSTATUS expected;
    };
    // The filter has pins 0 and 1, so 2 is the first id refused. No pin has been opened, hence a
    // current count of 0 against one possible instance. The 8 bytes are the two ULONGs of
    // KSPIN_CINSTANCES.
    for (Case c : {Case{0, 8, STATUS_SUCCESS}, Case{1, 8, STATUS_SUCCESS}, Case{2, 8, STATUS_INVALID_PARAMETER}}) {
        std::vector<uint8_t> extra(8);
        // The bytes that follow the KSPROPERTY in a KSP_PIN: the pin id in the first four, the
        // reserved field left zero in the last four.
        memcpy(extra.data(), &c.pinId, 4);
        ksim::IoResult r = ksim::SimAudioClient::Get(*filter, KSPROPSETID_Pin, KSPROPERTY_PIN_GLOBALCINSTANCES,
                                                     c.length, extra);
        EXPECT_EQ(r.status, c.expected) << c.pinId;
        if (c.expected == STATUS_SUCCESS) {
            auto counts = avtest::As<KSPIN_CINSTANCES>(r.output);
            EXPECT_EQ(counts.PossibleCount, 1u);
            EXPECT_EQ(counts.CurrentCount, 0u);
        }
    }
    (void)pin;
}

TEST_F(AudioFilterTest, IntersectionThroughTheClassDriverTriesEachRange) {
    simm::AvStreamStack* s = Started(0xA359);
    ksim::SimAudioClient os(s->Stack());
    auto filter = os.OpenFilter(u"GLOBAL");
    ASSERT_NE(filter, nullptr);
    // Any channel count: 20 has no mask, the stereo ranges answer.
    auto any = avtest::AudioRange(0xFFFFFFFF, 16, 24, 44100, 96000);
    // The handler is asked about one pair of ranges at a time and the class driver moves on after
    // STATUS_NO_MATCH. The 20-channel ranges must therefore answer exactly that status, or the
    // stereo ranges behind them would not be reached.
    ksim::IoResult r = ksim::SimAudioClient::Intersect(*filter, 0, {any}, 200);
    ASSERT_EQ(r.status, STATUS_SUCCESS);
    // 64 bytes of KSDATAFORMAT and 40 of WAVEFORMATEXTENSIBLE. The DirectSound result further down
    // is 112, as 8 bytes of buffer description stand between the two.
    EXPECT_EQ(r.information, 104u);
    EXPECT_EQ(avtest::As<WAVEFORMATEXTENSIBLE>(r.output, 64).Format.nChannels, 2);
    // The size query.
    r = ksim::SimAudioClient::Intersect(*filter, 0, {any}, 0);
    EXPECT_EQ(r.status, STATUS_BUFFER_OVERFLOW);
    EXPECT_EQ(r.information, 104u);
    // DirectSound first when asked for it.
    auto dsound = avtest::AudioRange(2, 16, 24, 44100, 48000, KSDATAFORMAT_SPECIFIER_DSOUND);
    r = ksim::SimAudioClient::Intersect(*filter, 0, {dsound}, 200);
    EXPECT_EQ(r.status, STATUS_SUCCESS);
    EXPECT_EQ(r.information, 112u);
    // A bridge pin has no intersection handler: its range as a format.
    r = ksim::SimAudioClient::Intersect(*filter, 1, {avtest::WildcardRange()}, 200);
    EXPECT_EQ(r.status, STATUS_SUCCESS);
    EXPECT_EQ(r.information, 64u);
    // Nothing in common.
    r = ksim::SimAudioClient::Intersect(*filter, 0, {avtest::AudioRange(2, 8, 8, 44100, 48000)}, 200);
    EXPECT_EQ(r.status, STATUS_NO_MATCH);
}

} // namespace
