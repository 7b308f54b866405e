/*
 * Describes a set of USB audio devices as data and turns such a description into device and
 * configuration descriptors. A product id selects a group, the group selects a layout, and
 * BuildDescriptors walks the layout's interfaces in order while one function per role appends
 * bytes to a shared Writer. A descriptor's length byte is filled in once its content has been
 * written. Other functions derive variants from a copy of a layout, or damage the lengths in a
 * finished set.
 */
#include "simmachine/usb/DeviceLayouts.h"

#include <algorithm>
#include <initializer_list>

#include "kplat/WdfUsb.h"

namespace simm {
namespace {

constexpr uint8_t kCsInterface = 0x24;
constexpr uint8_t kCsEndpoint = 0x25;
constexpr uint8_t kAudioClass = 0x01;
constexpr uint8_t kHidClass = 0x03;
constexpr uint8_t kVendorClass = 0xFF;
constexpr uint8_t kSubclassControl = 0x01, kSubclassStreaming = 0x02, kSubclassMidi = 0x03;
constexpr uint8_t kProtocolUac2 = 0x20;

// Field values are cut to one byte, so a wider value has to go through U16 or be split by the
// caller. A single descriptor is limited to 255 bytes by its one-byte length.
class Writer {
public:
    std::vector<uint8_t> bytes;
    // One descriptor: its length is filled in.
    void Descriptor(std::initializer_list<uint32_t> fields) {
        // The length includes its own byte: three fields give a length of 4.
        size_t start = bytes.size();
        bytes.push_back(0);
        for (uint32_t f : fields)
            bytes.push_back(static_cast<uint8_t>(f));
        bytes[start] = static_cast<uint8_t>(bytes.size() - start);
    }
    // Low byte first, as USB descriptors require: 0x0200 is stored as 00 02.
    void U16(uint16_t v) {
        bytes.push_back(static_cast<uint8_t>(v));
        bytes.push_back(static_cast<uint8_t>(v >> 8));
    }
    // A descriptor assembled by hand: starts it, then Close() fills its length.
    size_t Open() {
        // Returns an index and not a pointer, because the vector may move its storage as it grows
        // before Close.
        bytes.push_back(0);
        return bytes.size() - 1;
    }
    void Close(size_t start) { bytes[start] = static_cast<uint8_t>(bytes.size() - start); }
    void Put(std::initializer_list<uint32_t> fields) {
        for (uint32_t f : fields)
            bytes.push_back(static_cast<uint8_t>(f));
    }
};

// Eight fields plus the length make the standard 9 bytes; the last field, the string index, is 0
// for no name.
void Interface(Writer& w, uint8_t number, uint8_t alternate, uint8_t endpoints, uint8_t cls,
               uint8_t subclass, uint8_t protocol) {
    w.Descriptor({USB_INTERFACE_DESCRIPTOR_TYPE, number, alternate, endpoints, cls, subclass,
                  protocol, 0});
}

// Standard endpoint: 7 bytes, or the audio class 1.0 form of 9 (bRefresh, bSynchAddress).
void Endpoint(Writer& w, uint8_t address, uint8_t attributes, uint16_t maxPacket, uint8_t interval,
              bool audio1) {
    size_t s = w.Open();
    w.Put({USB_ENDPOINT_DESCRIPTOR_TYPE, address, attributes});
    w.U16(maxPacket);
    w.Put({interval});
    if (audio1)
        w.Put({0, 0});
    w.Close(s);
}

// Sets one bit for each channel: 2 gives 0x03 and 4 gives 0x0F. From 8 channels on the result
// stays 0xFF, as it has to fit one byte.
uint8_t ChannelMask(uint8_t channels) {
    return static_cast<uint8_t>(channels >= 8 ? 0xFF : (1u << channels) - 1);
}

// Audio class 2.0 terminals: id, terminal type, channels or source, clock.
void InputTerminal2(Writer& w, uint8_t id, uint16_t type, uint8_t clock, uint8_t channels) {
    // Comes to 17 bytes in all. The channel mask is a 4-byte field of which only the low byte is
    // used.
    size_t t = w.Open();
    w.Put({kCsInterface, 0x02, id});
    w.U16(type);
    w.Put({0x00, clock, channels, ChannelMask(channels), 0, 0, 0, 0x00});
    w.U16(0);
    w.Put({0x00});
    w.Close(t);
}

void OutputTerminal2(Writer& w, uint8_t id, uint16_t type, uint8_t source, uint8_t clock) {
    size_t t = w.Open();
    w.Put({kCsInterface, 0x03, id});
    w.U16(type);
    w.Put({0x00, source, clock});
    w.U16(0);
    w.Put({0x00});
    w.Close(t);
}

// Audio control interface with its class-specific descriptors.
void AudioControl(Writer& w, const DeviceLayout& l, uint8_t number) {
    const uint8_t protocol = l.uac2 ? kProtocolUac2 : 0;
    Interface(w, number, 0, 0, kAudioClass, kSubclassControl, protocol);
    size_t header = w.bytes.size();
    // Used by the class 1.0 header alone, which lists the streaming interfaces: for numbers 3 and
    // 4 it holds a count of 2, then 3 and 4.
    std::vector<uint8_t> streaming;
    for (const auto& i : l.interfaces)
        if (i.role == InterfaceRole::AudioStreamingIn || i.role == InterfaceRole::AudioStreamingOut)
            streaming.push_back(i.number);
    if (l.uac2) {
        size_t s = w.Open();
        w.Put({kCsInterface, 0x01}); // HEADER
        w.U16(0x0200);
        w.Put({0x08}); // category: I/O box
        size_t total = w.bytes.size();
        w.U16(0);
        w.Put({0x00});
        w.Close(s);
        // Clock source: internal, frequency control read-only (1) or programmable (3).
        uint8_t controls = l.rateControl == RateControl::ClockReadWrite  ? 0x07
                           : l.rateControl == RateControl::ClockReadOnly ? 0x05
                                                                          : 0x00;
        // The low two bits of controls describe the frequency control and the next two the
        // validity control. So 0x07 is a programmable frequency with read-only validity, and 0x05
        // is read-only for both.
        w.Descriptor({kCsInterface, 0x0A, l.clockId, 0x01, controls, 0x00, 0x00});
        // USB streaming into an output terminal; an input terminal to USB streaming.
        InputTerminal2(w, 0x01, 0x0101, l.clockId, l.outFormat.channels);
        // Terminal 0x02 takes its signal from 0x01 for playback, and 0x04 takes it from 0x03 for
        // capture. AudioStreaming refers to 0x01 and 0x04, so these ids must change together.
        OutputTerminal2(w, 0x02, 0x0301, 0x01, l.clockId);
        InputTerminal2(w, 0x03, 0x0201, l.clockId, l.inFormat.channels);
        OutputTerminal2(w, 0x04, 0x0101, 0x03, l.clockId);
        uint16_t length = static_cast<uint16_t>(w.bytes.size() - header - sizeof(USB_INTERFACE_DESCRIPTOR));
        w.bytes[total] = static_cast<uint8_t>(length);
        w.bytes[total + 1] = static_cast<uint8_t>(length >> 8);
    } else {
        size_t s = w.Open();
        w.Put({kCsInterface, 0x01});
        w.U16(0x0100);
        size_t total = w.bytes.size();
        w.U16(0);
        w.Put({static_cast<uint32_t>(streaming.size())});
        for (uint8_t n : streaming)
            w.Put({n});
        w.Close(s);
        // Uses the same four terminal ids as the class 2.0 branch, so AudioStreaming can link to
        // them in either case. The terminal types are split by hand, low byte first: 0x01, 0x03 in
        // the next descriptor is type 0x0301.
        w.Descriptor({kCsInterface, 0x02, 0x01, 0x01, 0x01, 0x00, l.outFormat.channels, 0x03, 0x00,
                      0x00, 0x00});
        w.Descriptor({kCsInterface, 0x03, 0x02, 0x01, 0x03, 0x00, 0x01, 0x00});
        w.Descriptor({kCsInterface, 0x02, 0x03, 0x01, 0x02, 0x00, l.inFormat.channels, 0x03, 0x00,
                      0x00, 0x00});
        w.Descriptor({kCsInterface, 0x03, 0x04, 0x01, 0x01, 0x00, 0x03, 0x00});
        uint16_t length = static_cast<uint16_t>(w.bytes.size() - header - sizeof(USB_INTERFACE_DESCRIPTOR));
        w.bytes[total] = static_cast<uint8_t>(length);
        w.bytes[total + 1] = static_cast<uint8_t>(length >> 8);
    }
}

void AudioStreaming(Writer& w, const DeviceLayout& l, uint8_t number, bool in) {
    const uint8_t protocol = l.uac2 ? kProtocolUac2 : 0;
    const StreamFormat& f = in ? l.inFormat : l.outFormat;
    const IsochEndpoint& e = in ? l.in : l.out;
    // Feedback belongs to playback, so an IN stream ignores l.feedback.
    const bool feedback = !in && l.feedback.has_value();
    // Alternate 0 has no endpoints and is the idle setting; alternate 1 carries the stream and
    // counts the feedback endpoint if there is one.
    Interface(w, number, 0, 0, kAudioClass, kSubclassStreaming, protocol);
    Interface(w, number, 1, feedback ? 2 : 1, kAudioClass, kSubclassStreaming, protocol);
    // The terminal on the USB side: 0x04 delivers capture data to the host, 0x01 receives playback
    // data.
    const uint8_t terminal = in ? 0x04 : 0x01;
    if (l.uac2) {
        size_t s = w.Open();
        w.Put({kCsInterface, 0x01, terminal, 0x00, 0x01, 0x01, 0x00, 0x00, 0x00, f.channels,
               ChannelMask(f.channels), 0, 0, 0, 0x00});
        w.Close(s);
        w.Descriptor({kCsInterface, 0x02, 0x01, f.subslotBytes, f.bitDepth});
    } else {
        w.Descriptor({kCsInterface, 0x01, terminal, 0x01, 0x01, 0x00});
        // Lists a single rate as three bytes, low byte first: 48000 is 0xBB80 and becomes 80 BB
        // 00.
        w.Descriptor({kCsInterface, 0x02, 0x01, f.channels, f.subslotBytes, f.bitDepth, 0x01,
                      l.sampleRate & 0xFF, (l.sampleRate >> 8) & 0xFF, (l.sampleRate >> 16) & 0xFF});
    }
    // Asynchronous OUT with explicit feedback; otherwise adaptive OUT and asynchronous IN.
    const uint8_t sync = in ? 0x04 : (feedback ? 0x04 : 0x08);
    // With the isochronous type bits, the attributes come to 0x05 for IN or for OUT with feedback,
    // and 0x09 for OUT without it.
    Endpoint(w, e.address, USB_ENDPOINT_TYPE_ISOCHRONOUS | sync, e.maxPacket, e.interval, !l.uac2);
    // The class endpoint descriptor has 8 bytes in class 2.0 and 7 in class 1.0. In the 1.0 form,
    // the 0x01 after the subtype announces a sampling frequency control on the endpoint.
    if (l.uac2)
        w.Descriptor({kCsEndpoint, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00});
    else
        w.Descriptor({kCsEndpoint, 0x01, 0x01, 0x00, 0x00, 0x00});
    // Emitted after the data endpoint. The 0x10 marks its usage as feedback, giving attributes of
    // 0x11.
    if (feedback)
        Endpoint(w, l.feedback->address, USB_ENDPOINT_TYPE_ISOCHRONOUS | 0x10, l.feedback->maxPacket,
                 l.feedback->interval, !l.uac2);
}

void Midi(Writer& w, const DeviceLayout& l, uint8_t number) {
    Interface(w, number, 0, 2, kAudioClass, kSubclassMidi, 0);
    size_t s = w.Open();
    w.Put({kCsInterface, 0x01});
    w.U16(0x0100);
    size_t total = w.bytes.size();
    w.U16(0);
    w.Close(s);
    size_t body = w.bytes.size() - (s);
    // One embedded and one external jack each way.
    w.Descriptor({kCsInterface, 0x02, 0x01, 0x01, 0x00});
    w.Descriptor({kCsInterface, 0x02, 0x02, 0x02, 0x00});
    // The jacks are cross-connected: embedded OUT jack 3 is fed by external IN jack 2, and
    // external OUT jack 4 by embedded IN jack 1.
    w.Descriptor({kCsInterface, 0x03, 0x01, 0x03, 0x01, 0x02, 0x01, 0x00});
    w.Descriptor({kCsInterface, 0x03, 0x02, 0x04, 0x01, 0x01, 0x01, 0x00});
    // Taken before the endpoints are added, so it covers the header and the jacks: 7 + 2 * 6 + 2 *
    // 9 = 37 bytes.
    uint16_t length = static_cast<uint16_t>(w.bytes.size() - s);
    (void)body;
    w.bytes[total] = static_cast<uint8_t>(length);
    w.bytes[total + 1] = static_cast<uint8_t>(length >> 8);
    // Bulk endpoints must use 512-byte packets at high speed, and 64 is the largest size at full
    // speed.
    const uint16_t bulk = l.highSpeed ? 512 : 64;
    Endpoint(w, l.midiOut, USB_ENDPOINT_TYPE_BULK, bulk, 0, true);
    // Ties the OUT endpoint to embedded jack 1; the IN endpoint below is tied to embedded jack 3.
    // The ids must match the jack descriptors above.
    w.Descriptor({kCsEndpoint, 0x01, 0x01, 0x01});
    Endpoint(w, l.midiIn, USB_ENDPOINT_TYPE_BULK, bulk, 0, true);
    w.Descriptor({kCsEndpoint, 0x01, 0x01, 0x03});
}

void Hid(Writer& w, const DeviceLayout& l, uint8_t number) {
    Interface(w, number, 0, 1, kHidClass, 0, 0);
    // Declares HID version 1.11 and one report descriptor (type 0x22) of 0x20, or 32, bytes.
    w.Descriptor({0x21, 0x11, 0x01, 0x00, 0x01, 0x22, 0x20, 0x00});
    Endpoint(w, l.hidIn, USB_ENDPOINT_TYPE_INTERRUPT, 16, 10, false);
}

// The bulk addresses are fixed, so withBulk may be true for just one interface of a device, or the
// addresses would clash.
void Vendor(Writer& w, uint8_t number, bool withBulk) {
    Interface(w, number, 0, withBulk ? 2 : 0, kVendorClass, 0, 0);
    if (withBulk) {
        Endpoint(w, 0x03, USB_ENDPOINT_TYPE_BULK, 512, 0, false);
        Endpoint(w, 0x84, USB_ENDPOINT_TYPE_BULK, 512, 0, false);
    }
}

DeviceLayout A361() {
    DeviceLayout l;
    l.group = DeviceGroup::A361;
    l.productId = 0xA361;
    l.interfaces = {{0, InterfaceRole::AudioControl}, {1, InterfaceRole::Vendor},
                    {2, InterfaceRole::Vendor}, {3, InterfaceRole::AudioStreamingOut},
                    {4, InterfaceRole::AudioStreamingIn}};
    // A frame is 2 channels of 4-byte slots, or 8 bytes, so a 64-byte packet holds 8 frames.
    // Fields not set here keep the defaults of DeviceLayout.
    l.in = {0x82, 64, 1};
    l.out = {0x01, 64, 1};
    l.inFormat = l.outFormat = {2, 4, 24};
    l.rateControl = RateControl::None;
    return l;
}

DeviceLayout G964E() {
    DeviceLayout l;
    l.group = DeviceGroup::G964E;
    l.productId = 0x964E;
    l.interfaces = {{0, InterfaceRole::AudioControl}, {1, InterfaceRole::AudioStreamingIn},
                    {2, InterfaceRole::AudioStreamingOut}};
    // At high speed an interval of 4 means 2^3 = 8 microframes, so there is one packet per
    // millisecond.
    l.in = {0x83, 800, 4};
    l.out = {0x02, 800, 4};
    l.feedback = IsochEndpoint{0x81, 4, 4};
    l.inFormat = l.outFormat = {4, 4, 24};
    l.rateControl = RateControl::ClockReadWrite;
    l.clockRates = {44100, 48000, 88200, 96000};
    return l;
}

DeviceLayout G9646(DeviceGroup group, uint16_t productId, uint8_t channels, uint16_t maxPacket) {
    DeviceLayout l;
    l.group = group;
    l.productId = productId;
    // Interface numbers start at 1 here, so code that uses a layout must take the number from its
    // entry and not from its position.
    l.interfaces = {{1, InterfaceRole::AudioControl}, {2, InterfaceRole::AudioStreamingOut},
                    {3, InterfaceRole::AudioStreamingIn}, {4, InterfaceRole::Midi}};
    // Packets are scaled to the channel count: 8 channels with 256 bytes and 4 channels with 128
    // bytes both hold 8 frames.
    l.in = {0x82, maxPacket, 1};
    l.out = {0x01, maxPacket, 1};
    l.inFormat = l.outFormat = {channels, 4, 24};
    l.rateControl = RateControl::ClockReadOnly;
    l.midiIn = 0x83;
    l.midiOut = 0x03;
    return l;
}

DeviceLayout FullSpeed(DeviceGroup group, uint16_t productId) {
    DeviceLayout l;
    l.group = group;
    l.productId = productId;
    l.highSpeed = false;
    l.uac2 = false;
    l.interfaces = {{0, InterfaceRole::AudioControl}, {1, InterfaceRole::Midi},
                    {2, InterfaceRole::Hid}, {3, InterfaceRole::AudioStreamingOut},
                    {4, InterfaceRole::AudioStreamingIn}};
    // A frame is 2 channels of 2 bytes, so 200 bytes hold 50 frames; one millisecond at 48 kHz
    // needs 48.
    l.in = {0x82, 200, 1};
    l.out = {0x01, 200, 1};
    l.inFormat = l.outFormat = {2, 2, 16};
    l.rateControl = RateControl::EndpointSetCur;
    l.midiIn = 0x83;
    l.midiOut = 0x04;
    return l;
}

template <class T> bool Contains(std::initializer_list<T> list, T value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

} // namespace

// Returns the first match or null. The pointer leads into this layout's own vector, so it must not
// be used after the layout is destroyed or its interfaces are replaced.
const InterfaceLayout* DeviceLayout::Find(InterfaceRole role) const {
    for (const auto& i : interfaces)
        if (i.role == role)
            return &i;
    return nullptr;
}

DeviceLayout LayoutForGroup(DeviceGroup group) {
    switch (group) {
    case DeviceGroup::A361: return A361();
    case DeviceGroup::G964E: return G964E();
    case DeviceGroup::G9656: {
        // Starts from the G964E layout and so shares its endpoints, feedback and clock rates; the
        // group, the product id and the read-only clock differ.
        DeviceLayout l = G964E();
        l.group = DeviceGroup::G9656;
        l.productId = 0x9656;
        l.rateControl = RateControl::ClockReadOnly;
        return l;
    }
    case DeviceGroup::G9646: return G9646(DeviceGroup::G9646, 0x9646, 8, 256);
    case DeviceGroup::G9647: return G9646(DeviceGroup::G9647, 0x9647, 4, 128);
    case DeviceGroup::A368: return FullSpeed(DeviceGroup::A368, 0xA368);
    case DeviceGroup::C581: return FullSpeed(DeviceGroup::C581, 0xC581);
    }
    // Reached only with a value that is none of the enumerators handled above.
    return A361();
}

// Gives nothing for an unlisted id, which callers treat as a request for the generic device. Gaps
// between ranges count as unlisted: 0xA366 and 0xA368 are found, 0xA367 is not.
std::optional<DeviceLayout> LayoutForProduct(uint16_t id) {
    std::optional<DeviceGroup> group;
    if (id >= 0xA361 && id <= 0xA366)
        group = DeviceGroup::A361;
    else if (Contains<uint16_t>({0x964E, 0x964F, 0x9651}, id))
        group = DeviceGroup::G964E;
    else if (Contains<uint16_t>({0x9656, 0x9657, 0xA374}, id))
        group = DeviceGroup::G9656;
    else if (Contains<uint16_t>({0x9646, 0x9648, 0x9649, 0x964A, 0x9653}, id))
        group = DeviceGroup::G9646;
    else if (Contains<uint16_t>({0x9647, 0x964B}, id))
        group = DeviceGroup::G9647;
    else if (id >= 0xA368 && id <= 0xA370)
        group = DeviceGroup::A368;
    else if (id >= 0xC581 && id <= 0xC584)
        group = DeviceGroup::C581;
    if (!group)
        return std::nullopt;
    DeviceLayout l = LayoutForGroup(*group);
    // The group layout carries the id of the group itself. For 0xA363 the layout of group A361 is
    // used, but the device must report 0xA363.
    l.productId = id;
    return l;
}

// Works on a copy and adds 1 to each number, so 0, 1, 2 become 1, 2, 3. Roles, order and endpoint
// addresses stay the same.
DeviceLayout NumberedFromOne(DeviceLayout l) {
    for (auto& i : l.interfaces)
        i.number = static_cast<uint8_t>(i.number + 1);
    return l;
}

// The kept interfaces retain their order and numbers. The stream formats also remain, so
// AudioControl still describes its terminals, but a class 1.0 header then lists no streaming
// interfaces.
DeviceLayout MidiOnly(DeviceLayout l) {
    std::vector<InterfaceLayout> kept;
    for (const auto& i : l.interfaces)
        if (i.role == InterfaceRole::AudioControl || i.role == InterfaceRole::Midi)
            kept.push_back(i);
    l.interfaces = kept;
    return l;
}

// Playback then has one endpoint instead of two, and AudioStreaming marks it adaptive.
DeviceLayout WithoutFeedback(DeviceLayout l) {
    l.feedback.reset();
    return l;
}

UsbDescriptorSet BuildDescriptors(const DeviceLayout& l) {
    UsbDescriptorSet set;
    USB_DEVICE_DESCRIPTOR& d = set.device;
    d.bLength = sizeof(USB_DEVICE_DESCRIPTOR);
    d.bDescriptorType = USB_DEVICE_DESCRIPTOR_TYPE;
    d.bcdUSB = 0x0200;
    // Interface association (miscellaneous class) for the audio class 2.0 devices.
    d.bDeviceClass = l.uac2 ? 0xEF : 0x00;
    d.bDeviceSubClass = l.uac2 ? 0x02 : 0x00;
    d.bDeviceProtocol = l.uac2 ? 0x01 : 0x00;
    d.bMaxPacketSize0 = 64;
    d.idVendor = kVendorId;
    d.idProduct = l.productId;
    d.bcdDevice = 0x0100;
    d.iManufacturer = 1;
    d.iProduct = 2;
    d.iSerialNumber = 3;
    d.bNumConfigurations = 1;
    set.highSpeed = l.highSpeed;

    Writer w;
    if (l.uac2) {
        // The layout must have at least one interface, since front() is read without a test.
        uint8_t first = l.interfaces.front().number;
        uint8_t count = 0;
        for (const auto& i : l.interfaces)
            if (i.role == InterfaceRole::AudioControl || i.role == InterfaceRole::AudioStreamingIn ||
                i.role == InterfaceRole::AudioStreamingOut)
                ++count;
        w.Descriptor({0x0B, first, count, kAudioClass, 0x00, kProtocolUac2, 0x00});
    }
    // The order of the list becomes the order of the descriptors, whatever the interface numbers
    // are.
    for (const auto& i : l.interfaces) {
        switch (i.role) {
        case InterfaceRole::AudioControl: AudioControl(w, l, i.number); break;
        case InterfaceRole::AudioStreamingOut: AudioStreaming(w, l, i.number, false); break;
        case InterfaceRole::AudioStreamingIn: AudioStreaming(w, l, i.number, true); break;
        case InterfaceRole::Midi: Midi(w, l, i.number); break;
        case InterfaceRole::Hid: Hid(w, l, i.number); break;
        // Of the vendor interfaces, the one listed second in the layout gets the bulk endpoints.
        // In the A361 layout that is interface 1, while interface 2 has none.
        case InterfaceRole::Vendor: Vendor(w, i.number, i.number == l.interfaces[1].number); break;
        }
    }
    USB_CONFIGURATION_DESCRIPTOR c{};
    c.bLength = sizeof c;
    c.bDescriptorType = USB_CONFIGURATION_DESCRIPTOR_TYPE;
    // Filled in after the interfaces have been written, as it counts this header as well as their
    // bytes.
    c.wTotalLength = static_cast<USHORT>(sizeof c + w.bytes.size());
    // Counts the layout entries, so the alternate settings of a streaming interface do not add to
    // it.
    c.bNumInterfaces = static_cast<UCHAR>(l.interfaces.size());
    c.bConfigurationValue = 1;
    c.bmAttributes = 0x80;
    c.MaxPower = 250;
    const auto* p = reinterpret_cast<const uint8_t*>(&c);
    set.configuration.assign(p, p + sizeof c);
    set.configuration.insert(set.configuration.end(), w.bytes.begin(), w.bytes.end());
    return set;
}

// The offset should be that of a length byte; one past the end is ignored. A parser that steps by
// length cannot advance over a zero.
void MalformZeroLength(UsbDescriptorSet& set, size_t offset) {
    if (offset < set.configuration.size())
        set.configuration[offset] = 0;
}

// The set must hold at least one descriptor after the configuration header, because c[last] is
// written without a size test.
void MalformPastTotalLength(UsbDescriptorSet& set) {
    // The last descriptor claims more bytes than the set holds.
    auto& c = set.configuration;
    size_t last = sizeof(USB_CONFIGURATION_DESCRIPTOR);
    // Steps from length to length and remembers the last start. It stops at a zero length, which
    // would otherwise keep the loop in place.
    for (size_t o = last; o + 1 < c.size() && c[o] != 0; o += c[o])
        last = o;
    // A final 7-byte endpoint now claims 23 bytes, 16 more than remain, while wTotalLength is
    // unchanged.
    c[last] = static_cast<uint8_t>(c[last] + 16);
}

} // namespace simm
