/*
 * Checks the functions that turn protocol numbers into printable names. Each kind of value has a
 * list of number and name pairs, and kTables joins each list with the function under test, its
 * text for unknown values and some numbers without a name. The two parameterized tests run over
 * kTables, one for the named values and one for the unnamed. A separate test starts from the
 * constants instead of from numbers.
 */
#include <kx/KxProtocolNames.h>

#include <gtest/gtest.h>

#include <string>

namespace {

// The number is written out, not taken from the constant, so renumbering a constant makes a test
// fail.
struct NameCase {
    uint32_t value;
    const char* name;
};

// Every named value, by number, as the protocol lists it.
const NameCase kMessageNames[] = {
    {0, "IM_CALLBACK_KXGDXI"},
    {1, "IM_CALLBACK_TERMINATE"},
    {2, "IM_CALLBACK_DEBUG"},
    {3, "IM_ASIO_CALLBACK"},
    {4, "IM_CALLBACK_FROM_QUELLON"},
    {5, "IM_CALLBACK_KXGLX"},
    {6, "IM_CALLBACK_CONNECT_RECONNECT"},
    {7, "IM_CALLBACK_HEARTBEAT"},
    {511, "IM_CALLBACK_UNKNOWN"},
    {512, "IM_ZEPHRA_MMREAD"},
    {513, "IM_ZEPHRA_MMWRITE"},
    {514, "IM_ZEPHRA_GETSTATUS"},
    {515, "IM_ZEPHRA_GETVERSION"},
    {516, "IM_ZEPHRA_GETDECRYPTKEY"},
    {517, "IM_ZEPHRA_GETSHARCFWVERSION"},
    {518, "IM_ZEPHRA_RAWUSB"},
    {519, "IM_USB_CONTROL_PACKET"},
    {576, "IM_GET_DRIVER_VERSION"},
    {577, "IM_AUDIO_GET_FORMAT"},
    {578, "IM_AUDIO_GET_PPQ"},
    {579, "IM_AUDIO_SET_PPQ"},
    {580, "IM_AUDIO_SET_DEFAULT_FORMAT"},
    {581, "IM_AUDIO_GET_DEFAULT_FORMAT"},
    {582, "IM_AUDIO_SET_FORCE_FORMAT"},
    {583, "IM_AUDIO_GET_FORCE_FORMAT"},
    {584, "IM_ASIO_GET_CLIENT"},
    {585, "IM_ASIO_GET_FORMAT"},
    {586, "IM_ASIO_SET_FORMAT"},
    {587, "IM_ASIO_GET_BUFFER_BOUNDS"},
    {588, "IM_ASIO_GET_LATENCIES"},
    {589, "IM_ASIO_SET_PREFERRED_BUFFER_SIZE"},
    {590, "IM_ASIO_GET_SHARED_BUFFER"},
    {591, "IM_ASIO_SHARED_BUFFER_READY"},
    {592, "IM_ASIO_START"},
    {593, "IM_ASIO_STOP"},
    {594, "IM_DEBUG_LOOPBACK"},
    {595, "IM_SIMULATE_CALLBACK"},
    {596, "IM_GENERIC_DEBUG"},
    {597, "IM_GET_DRIVER_DASHBOARD"},
    {598, "IM_BLOCK_AUDIO"},
    {640, "IM_HWCFG_SET_ON_BOARD_MONITOR_GAIN"},
    {641, "IM_HWCFG_GET_ON_BOARD_MONITOR_GAIN"},
    {642, "IM_HID_SET_ReadWrite_TIMEOUT"},
    {643, "IM_HID_SEND_REPORT"},
    {644, "IM_HID_GET_REPORT"},
    {645, "IM_HID_EXCHANGE_REPORT"},
    {646, "IM_HWCFG_GET_BSP_MTU"},
    {1152, "IM_KX_GDXI"},
    {1153, "IM_KX_QUELLON"},
    {1154, "IM_KX_GLX"},
    {1155, "IM_KX_BSP_RAW"},
    {0xF0000000, "IM_KX_COMPLETELY_UNKNOWN"},
    {0x90000000, "AVSM_SET_FORMAT"},
    {0x90000001, "AVSM_GET_SHARED_BUFFER"},
    {0x90000002, "AVSM_SHARED_BUFFER_READY"},
    {0x90000003, "AVSM_START"},
    {0x90000004, "AVSM_STOP"},
    {0x90000005, "AVSM_GET_PID"},
};

// The codes do not run in even steps: 0x80002430 is followed by 0x80002436, and 0x80002434 between
// them must stay unnamed. A new code needs a row here to be checked.
const NameCase kControlCodeNames[] = {
    {0x80002000, "KX_IOCTL_MESSAGE"},
    {0x80002004, "KX_IOCTL_DEV_CAPS"},
    {0x80002008, "KX_IOCTL_CALLBACK"},
    {0x8000200C, "KX_IOCTL_GET_APP_CONTEXT"},
    {0x80002400, "KX_INTERNAL_IOCTL_MIDI_ACTIVATE"},
    {0x80002404, "KX_INTERNAL_IOCTL_MIDI_DEACTIVATE"},
    {0x80002410, "KX_INTERNAL_IOCTL_AVSTREAM_AUDIO_CAPTURE_THRESHOLD"},
    {0x80002418, "KX_INTERNAL_IOCTL_AVSTREAM_AUDIO_RENDER_STREAMPOINTER"},
    {0x8000241C, "KX_INTERNAL_IOCTL_AVSTREAM_AUDIO_RENDER_GET_CHANNEL_PARAMETERS"},
    {0x80002420, "KX_INTERNAL_IOCTL_AVSTREAM_AUDIO_RENDER_SET_CHANNEL_PARAMETERS"},
    {0x80002424, "KX_INTERNAL_IOCTL_AVSTREAM_AUDIO_CAPTURE_GET_CHANNEL_PARAMETERS"},
    {0x80002428, "KX_INTERNAL_IOCTL_AVSTREAM_AUDIO_CAPTURE_SET_CHANNEL_PARAMETERS"},
    {0x8000242C, "KX_INTERNAL_IOCTL_NO_OPERATION"},
    {0x80002430, "KX_INTERNAL_IOCTL_MIDI_RENDER_STREAMPOINTER"},
    {0x80002436, "KX_INTERNAL_IOCTL_MIDI_RETRIEVE"},
    {0x80002800, "KX_USBLIB_IOCTL_GET_DEVICE_DESCRIPTOR"},
    {0x80002804, "KX_USBLIB_IOCTL_GET_DEVICE_STATUS"},
};

// Covers the four entries of KX_STREAM_STATE_LIST.
const NameCase kStreamStateNames[] = {
    {0, "StreamIdle"},
    {1, "StreamStarting"},
    {2, "StreamStreaming"},
    {3, "StreamFailure"},
};

const NameCase kClientKindNames[] = {
    {0, "AUDIO_CLIENT_ASIO"},
    {1, "AUDIO_CLIENT_AVSTREAM"},
    {2, "AUDIO_CLIENT_FAUX"},
};

using NameFunction = const char* (*)(uint32_t);

// One name function with its expected results. The lists differ in length, so a row points at the
// start and end of a static array instead of holding it. Give all eight entries of unnamed:
// omitted ones become 0, which is a named value for messages, stream states and client kinds, and
// the unknown-value test would then fail.
struct Table {
    const char* what;
    NameFunction name;
    const NameCase* begin;
    const NameCase* end;
    // What the function returns from its default case.
    const char* unknown;
    // Values next to named ones, and the extremes, that have no name.
    uint32_t unnamed[8];
};

// The messages row tests MessageIdName, which names 517, 518 and 598 too; UserModeMessageName
// hides those three. Its unnamed numbers sit at the edges of the gaps: 8 and 510 bound the one
// between 7 and 511, and 520 and 575 the one between 519 and 576.
const Table kTables[] = {
    {"messages",
     MessageIdName,
     std::begin(kMessageNames),
     std::end(kMessageNames),
     "Unknown message",
     {8, 510, 520, 575, 599, 1156, 0x90000006, 0xFFFFFFFF}},
    {"control codes",
     ControlCodeName,
     std::begin(kControlCodeNames),
     std::end(kControlCodeNames),
     "Unknown DeviceControl",
     {0, 0x80002001, 0x80002002, 0x80002010, 0x80002434, 0x8000240C, 0x00002000, 0xFFFFFFFF}},
    {"stream states",
     StreamStateName,
     std::begin(kStreamStateNames),
     std::end(kStreamStateNames),
     "Unknown state",
     {4, 5, 0x100, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFE, 0xFFFFFFFF, 100}},
    {"client kinds",
     AudioClientKindName,
     std::begin(kClientKindNames),
     std::end(kClientKindNames),
     "Unknown client",
     {3, 4, 0x10, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFE, 0xFFFFFFFF, 100}},
};

// Each row of kTables becomes one instance of both TEST_P bodies below.
class NameTable : public ::testing::TestWithParam<Table> {};

TEST_P(NameTable, NamesEveryKnownValueByItsConstant) {
    const Table& t = GetParam();
    for (const NameCase* c = t.begin; c != t.end; ++c) {
        // Wrapped in std::string so that the text is compared, not the two pointers. The value is
        // printed in hex because control codes and AVStream ids are easier to find that way.
        EXPECT_EQ(std::string(t.name(c->value)), c->name)
            << t.what << " 0x" << std::hex << c->value;
    }
}

// Guards against a name function that matches too loosely, for example one that ignores low bits
// and takes 0x80002001 for 0x80002000.
TEST_P(NameTable, UnknownValuesGetTheUnknownText) {
    const Table& t = GetParam();
    for (uint32_t v : t.unnamed) {
        EXPECT_EQ(std::string(t.name(v)), t.unknown) << t.what << " 0x" << std::hex << v;
    }
}

INSTANTIATE_TEST_SUITE_P(All, NameTable, ::testing::ValuesIn(kTables),
                         [](const ::testing::TestParamInfo<Table>& info) {
                             // Names each instance after its row, so the texts in what must differ
                             // from one another.
                             std::string n = info.param.what;
                             for (char& ch : n) {
                                 // GoogleTest accepts only letters, digits and underscores in
                                 // these names, so "control codes" becomes "control_codes".
                                 if (ch == ' ')
                                     ch = '_';
                             }
                             return n;
                         });

// Passes the constants themselves, which ties the numbers in the lists above to the identifiers
// that callers use. It takes one or two samples per function. As a plain TEST it runs once,
// outside the "All" instances.
TEST(NameTable, ConstantsAgreeWithTheirNames) {
    EXPECT_STREQ(MessageIdName(IM_ASIO_START), "IM_ASIO_START");
    EXPECT_STREQ(MessageIdName(AVSM_STOP), "AVSM_STOP");
    EXPECT_STREQ(ControlCodeName(KX_INTERNAL_IOCTL_MIDI_RETRIEVE),
                 "KX_INTERNAL_IOCTL_MIDI_RETRIEVE");
    EXPECT_STREQ(StreamStateName(StreamStreaming), "StreamStreaming");
    EXPECT_STREQ(AudioClientKindName(AUDIO_CLIENT_FAUX), "AUDIO_CLIENT_FAUX");
}

} // namespace
