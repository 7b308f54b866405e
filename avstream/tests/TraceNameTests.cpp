// Names of states, statuses and formats in traces, and a smoke run of the descriptor dumps.
#include <gtest/gtest.h>

#include <string>

#include "descriptors/Descriptors.h"
#include "ksim/Trace.h"
#include "trace/DescriptorDump.h"
#include "trace/TraceNames.h"

namespace {

TEST(TraceNames, StatusNames) {
    const std::pair<uint32_t, const char*> cases[] = {
        {0x00000000, "STATUS_SUCCESS"},
        {0x00000103, "STATUS_PENDING"},
        {0x80000005, "*** STATUS_BUFFER_OVERFLOW ***"},
        {0xC0000010, "STATUS_INVALID_DEVICE_REQUEST"},
        {0xC0000011, "STATUS_END_OF_FILE"},
        {0xC0000023, "*** STATUS_BUFFER_TOO_SMALL ***"},
        {0xC0000034, "*** STATUS_OBJECT_NAME_NOT_FOUND ***"},
        {0xC00000A3, "STATUS_DEVICE_NOT_READY"},
        {0xC0000225, "*** STATUS_NOT_FOUND ***"},
        {0xC0000230, "*** STATUS_PROPSET_NOT_FOUND ***"},
        {0xC0000272, "*** STATUS_NO_MATCH ***"},
        {0xC00002D3, "STATUS_POWER_STATE_INVALID"},
        {0xC0000001, "*** Unknown status ***"},
        {0x00000102, "*** Unknown status ***"},
    };
    for (const auto& [status, name] : cases)
        EXPECT_STREQ(KsStatusName(static_cast<NTSTATUS>(status)), name) << std::hex << status;
}

TEST(TraceNames, StateNames) {
    EXPECT_STREQ(KsStateName(0), "KSSTATE_STOP");
    EXPECT_STREQ(KsStateName(1), "KSSTATE_ACQUIRE");
    EXPECT_STREQ(KsStateName(2), "KSSTATE_PAUSE");
    EXPECT_STREQ(KsStateName(3), "KSSTATE_RUN");
    EXPECT_STREQ(KsStateName(4), "Unknown");
    EXPECT_STREQ(KsStateName(0xFFFFFFFF), "Unknown");
}

TEST(TraceNames, FormatNames) {
    KxGuidText text;
    EXPECT_STREQ(KxGuidName(KSDATAFORMAT_TYPE_AUDIO, &text), "KSDATAFORMAT_TYPE_AUDIO");
    EXPECT_STREQ(KxGuidName(KSDATAFORMAT_TYPE_MUSIC, &text), "KSDATAFORMAT_TYPE_MUSIC");
    EXPECT_STREQ(KxGuidName(KSDATAFORMAT_SUBTYPE_PCM, &text), "KSDATAFORMAT_SUBTYPE_PCM");
    EXPECT_STREQ(KxGuidName(KSDATAFORMAT_SUBTYPE_MIDI, &text), "KSDATAFORMAT_SUBTYPE_MIDI");
    EXPECT_STREQ(KxGuidName(KSDATAFORMAT_SUBTYPE_MIDI_BUS, &text), "KSDATAFORMAT_SUBTYPE_MIDI_BUS");
    EXPECT_STREQ(KxGuidName(KSDATAFORMAT_SUBTYPE_ANALOG, &text), "KSDATAFORMAT_SUBTYPE_ANALOG");
    EXPECT_STREQ(KxGuidName(KSDATAFORMAT_SPECIFIER_WAVEFORMATEX, &text),
                 "KSDATAFORMAT_SPECIFIER_WAVEFORMATEX");
    EXPECT_STREQ(KxGuidName(KSDATAFORMAT_SPECIFIER_DSOUND, &text), "KSDATAFORMAT_SPECIFIER_DSOUND");
    EXPECT_STREQ(KxGuidName(KSDATAFORMAT_SPECIFIER_NONE, &text), "KSDATAFORMAT_SPECIFIER_NONE");
    EXPECT_STREQ(KxGuidName(GUID_NULL, &text), "GUID_NULL");
    const GUID unknown = {0x01234567, 0x89ab, 0xcdef, {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef}};
    EXPECT_STREQ(KxGuidName(unknown, &text), "{01234567-89ab-cdef-0123-456789abcdef}");
}

TEST(DescriptorDump, DumpsTheDeviceAndFilterTables) {
    ksim::SimTraceCapture capture(5);
    TraceDeviceDescriptor("DriverEntry() about to call KsInitializeDriver()", &KxDeviceDescriptor);
    TraceFilterDescriptor("KxAvstreamAudioDevice::PnpStart() KsCreateFilterFactory(Audio Capture)",
                          &KxAudioCaptureFilterDescriptor);
    EXPECT_TRUE(capture.Contains("DriverEntry() about to call KsInitializeDriver()"));
    EXPECT_TRUE(capture.Contains("KsCreateFilterFactory(Audio Capture)"));
    EXPECT_TRUE(capture.Contains("KSDATAFORMAT_SPECIFIER_DSOUND"));
    EXPECT_TRUE(capture.Contains("KSNODETYPE_VOLUME"));
    EXPECT_TRUE(capture.Contains("KSPROPSETID_Pin"));
    EXPECT_TRUE(capture.Contains("connection -1 1 -> 0 1"));
}

TEST(DescriptorDump, SilentWhenTracingIsOff) {
    ksim::SimTraceCapture capture(0);
    TraceFilterDescriptor("dump", &KxAudioRenderFilterDescriptor);
    EXPECT_TRUE(capture.Lines().empty());
}

} // namespace
