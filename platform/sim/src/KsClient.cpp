// The system audio stack's side of kernel streaming: pin connect requests, property
// requests, intersection, states and frames, sent through the I/O manager.
#include <cstring>

// GCC 12 at -O3 takes the byte appends to fresh vectors below for overflows.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Warray-bounds"
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#endif

#include "kplat/KsMedia.h"
#include "ksim/KsHost.h"

namespace ksim {

namespace {

// Builds the raw byte buffers that kernel streaming requests are made of and sends them on
// simulated files. Pins are opened by a file name that carries the connect structure. Property
// calls meet in Property, which sends the buffer and trims the answer to what the driver reported.
// Frames go out asynchronously with a stream header in front, and HeaderOf and DataOf split a
// finished result again.
constexpr char16_t kPinName[] = u"\\{146F1A80-4791-11D0-A5D6-28DB04C10000}";

// Copies the object's memory as it stands, padding included, so T must be trivially copyable and
// hold no owning pointers.
template <typename T> void Append(std::vector<uint8_t>& out, const T& value) {
    const auto* p = reinterpret_cast<const uint8_t*>(&value);
    out.insert(out.end(), p, p + sizeof(T));
}

// The driver finds the extra bytes directly behind KSPROPERTY, so they must already have the
// layout that the property expects after it.
std::vector<uint8_t> PropertyRequest(const GUID& set, ULONG id, ULONG flags,
                                     const std::vector<uint8_t>& extra) {
    KSPROPERTY p{};
    p.Set = set;
    p.Id = id;
    p.Flags = flags;
    std::vector<uint8_t> out;
    Append(out, p);
    out.insert(out.end(), extra.begin(), extra.end());
    return out;
}

} // namespace

std::unique_ptr<SimWdmFile> SimAudioClient::OpenPin(SimWdmFile& filter, ULONG pinId,
                                                    const std::vector<uint8_t>& format,
                                                    NTSTATUS* status) {
    KSPIN_CONNECT connect{};
    connect.Interface.Set = KSINTERFACESETID_Standard;
    connect.Medium.Set = KSMEDIUMSETID_Standard;
    connect.PinId = pinId;
    connect.Priority = {0x40000000, 1};
    std::vector<uint8_t> bytes;
    Append(bytes, connect);
    bytes.insert(bytes.end(), format.begin(), format.end());
    // The name is counted in 16-bit units, so an odd byte count gets one zero byte: 113 bytes
    // become 114, which are 57 characters.
    if (bytes.size() % 2)
        bytes.push_back(0);
    std::u16string name(kPinName);
    size_t at = name.size();
    name.resize(at + bytes.size() / 2);
    // The copied bytes may contain zero characters, so from here on only the string's length tells
    // where the name ends.
    memcpy(&name[at], bytes.data(), bytes.size());
    return stack_.OpenRelative(filter, name, status);
}

IoResult SimAudioClient::Property(SimWdmFile& file, const std::vector<uint8_t>& request,
                                  std::vector<uint8_t>& data) {
    IoResult r = file.DeviceIoControlNeither(IOCTL_KS_PROPERTY, request, data);
    // The reported size may exceed the buffer, for instance when the driver answers with the size
    // it needs. With 40 reported and 8 bytes given, n is 8, which keeps the copy inside data.
    size_t n = std::min<size_t>(r.information, data.size());
    if (NT_SUCCESS(r.status) && r.status != STATUS_BUFFER_OVERFLOW)
        r.output.assign(data.begin(), data.begin() + n);
    return r;
}

IoResult SimAudioClient::Get(SimWdmFile& file, const GUID& set, ULONG id, size_t dataLength,
                             const std::vector<uint8_t>& extra) {
    std::vector<uint8_t> data(dataLength);
    return Property(file, PropertyRequest(set, id, KSPROPERTY_TYPE_GET, extra), data);
}

IoResult SimAudioClient::Set(SimWdmFile& file, const GUID& set, ULONG id,
                             const std::vector<uint8_t>& value, const std::vector<uint8_t>& extra) {
    // Property takes a buffer the driver may write to, so the caller's constant value is copied
    // first.
    std::vector<uint8_t> data = value;
    return Property(file, PropertyRequest(set, id, KSPROPERTY_TYPE_SET, extra), data);
}

// The caller's data serves both directions: it holds the value for a set and receives the driver's
// bytes on a get, beside the trimmed copy in the result.
IoResult SimAudioClient::Node(SimWdmFile& filter, ULONG node, ULONG id, ULONG type, LONG channel,
                              std::vector<uint8_t>& data) {
    KSNODEPROPERTY_AUDIO_CHANNEL request{};
    request.NodeProperty.Property.Set = KSPROPSETID_Audio;
    request.NodeProperty.Property.Id = id;
    request.NodeProperty.Property.Flags = type | KSPROPERTY_TYPE_TOPOLOGY;
    request.NodeProperty.NodeId = node;
    request.Channel = channel;
    std::vector<uint8_t> bytes;
    Append(bytes, request);
    return Property(filter, bytes, data);
}

IoResult SimAudioClient::Intersect(SimWdmFile& filter, ULONG pinId,
                                   const std::vector<std::vector<uint8_t>>& ranges,
                                   size_t dataLength) {
    KSP_PIN pin{};
    pin.Property.Set = KSPROPSETID_Pin;
    pin.Property.Id = KSPROPERTY_PIN_DATAINTERSECTION;
    pin.Property.Flags = KSPROPERTY_TYPE_GET;
    pin.PinId = pinId;
    std::vector<uint8_t> items;
    for (const auto& r : ranges) {
        items.insert(items.end(), r.begin(), r.end());
        // Each range starts on an 8-byte boundary, counted from the first one. A 66-byte range
        // gives (66 + 7) & ~7 = 72, so six zero bytes follow it.
        items.resize((items.size() + 7) & ~size_t(7));
    }
    // The size covers the header itself and the padding between ranges, while the count is the
    // number of ranges.
    KSMULTIPLE_ITEM_HEADER header{static_cast<ULONG>(sizeof(KSMULTIPLE_ITEM_HEADER) + items.size()),
                                  static_cast<ULONG>(ranges.size())};
    std::vector<uint8_t> request;
    Append(request, pin);
    Append(request, header);
    request.insert(request.end(), items.begin(), items.end());
    std::vector<uint8_t> data(dataLength);
    return Property(filter, request, data);
}

NTSTATUS SimAudioClient::SetState(SimWdmFile& pin, KSSTATE state) {
    std::vector<uint8_t> value(sizeof(KSSTATE));
    memcpy(value.data(), &state, sizeof(state));
    return Set(pin, KSPROPSETID_Connection, KSPROPERTY_CONNECTION_STATE, value).status;
}

KSSTATE SimAudioClient::State(SimWdmFile& pin) {
    IoResult r = Get(pin, KSPROPSETID_Connection, KSPROPERTY_CONNECTION_STATE, sizeof(KSSTATE));
    // A failed or short answer leaves this value in place, so a returned KSSTATE_STOP does not
    // prove that the query succeeded.
    KSSTATE state = KSSTATE_STOP;
    if (r.output.size() >= sizeof(state))
        memcpy(&state, r.output.data(), sizeof(state));
    return state;
}

// The frame travels in the input behind its header, and only a header is expected back.
// FrameExtent is the buffer's size, while dataUsed is passed on unchecked, so a caller can
// describe a partly filled frame.
std::shared_ptr<SimIrp> SimAudioClient::Write(SimWdmFile& pin, const std::vector<uint8_t>& bytes,
                                              ULONG dataUsed) {
    KSSTREAM_HEADER header{};
    header.Size = sizeof(header);
    header.FrameExtent = static_cast<ULONG>(bytes.size());
    header.DataUsed = dataUsed;
    std::vector<uint8_t> input;
    Append(input, header);
    input.insert(input.end(), bytes.begin(), bytes.end());
    return pin.DeviceIoControlAsync(IOCTL_KS_WRITE_STREAM, input, sizeof(header));
}

std::shared_ptr<SimIrp> SimAudioClient::Read(SimWdmFile& pin, ULONG extent) {
    KSSTREAM_HEADER header{};
    header.Size = sizeof(header);
    header.FrameExtent = extent;
    std::vector<uint8_t> input;
    Append(input, header);
    // Only the header goes in. The output has room for the header plus the frame, so an extent of
    // 960 asks for sizeof(header) + 960 bytes.
    return pin.DeviceIoControlAsync(IOCTL_KS_READ_STREAM, input, sizeof(header) + extent);
}

// A result too short for a header yields an all-zero one, whose Size of 0 tells it from a header
// that Write or Read filled in.
KSSTREAM_HEADER SimAudioClient::HeaderOf(const IoResult& result) {
    KSSTREAM_HEADER header{};
    if (result.output.size() >= sizeof(header))
        memcpy(&header, result.output.data(), sizeof(header));
    return header;
}

std::vector<uint8_t> SimAudioClient::DataOf(const IoResult& result) {
    // A result with just the header, such as that of a write, counts as having no data.
    if (result.output.size() <= sizeof(KSSTREAM_HEADER))
        return {};
    return std::vector<uint8_t>(result.output.begin() + sizeof(KSSTREAM_HEADER), result.output.end());
}

} // namespace ksim
